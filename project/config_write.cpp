// Writing the configuration file: one table per section, lists of two or more
// items one item per line, adapters as tables of their own.
#include <fmt/format.h>

#include <cstdint>
#include <limits>

#include "project/config.hpp"
#include "project/error.hpp"
#include "util/toml_text.hpp"
#include "platform/fs.hpp"

namespace zorv::project {

namespace {

using util::toml_key;

// Collects TOML text in one string. Callers emit a header, then key lines, and finally call
// take(), which moves the buffer out.
class TomlWriter {
public:
    // Puts a blank line before each table except at the very start, so the text never opens with
    // an empty line.
    void header(const std::string& name) {
        if (!out_.empty()) out_ += "\n";
        out_ += "[" + name + "]\n";
    }
    void text(std::string_view key, std::string_view value) { line(key, util::toml_string(value)); }
    void flag(std::string_view key, bool value) { line(key, value ? "true" : "false"); }
    // TOML integers are signed 64-bit, so values above 9223372036854775807 raise a TomlSer error
    // rather than being written.
    void integer(std::string_view key, std::uint64_t value) {
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw CoreError::toml_ser("out-of-range value for u64 type");
        }
        line(key, std::to_string(value));
    }
    // The layout depends on the count. Empty gives `key = []`, one item gives `key = ["a"]`, and
    // two or more give one quoted item per line with a four-space indent and a trailing comma, as
    // in `key = [\n    "a",\n    "b",\n]`.
    void list(std::string_view key, const std::vector<std::string>& items) {
        if (items.empty()) return line(key, "[]");
        if (items.size() == 1) {
            std::string v = "[";
            v += util::toml_string(items.front());
            v += "]";
            return line(key, v);
        }
        std::string v = "[\n";
        for (const auto& item : items) v += "    " + util::toml_string(item) + ",\n";
        line(key, v + "]");
    }
    // Appends a pre-rendered block with the same separating blank line as header but no newline of
    // its own, so the block must end with one.
    void raw(std::string_view text) {
        if (!out_.empty()) out_ += "\n";
        out_ += text;
    }
    std::string take() { return std::move(out_); }

private:
    // Keys go through toml_key; values arrive already rendered as TOML.
    void line(std::string_view key, const std::string& value) { out_ += toml_key(key) + " = " + value + "\n"; }
    std::string out_;
};

}  // namespace

// Builds one adapter's table under agent.adapters. Unset command, timeout and model are left out,
// and interactive_args is left out when empty, while args always appears, even as [].
std::string write_adapter_toml(std::string_view name, const AdapterConfig& a) {
    TomlWriter w;
    auto table = "agent.adapters." + toml_key(name);
    w.header(table);
    if (a.command) w.text("command", *a.command);
    w.list("args", a.args);
    w.text("mode", adapter_mode_name(a.mode));
    if (a.timeout_secs) w.integer("timeout_secs", *a.timeout_secs);
    w.flag("stdin", a.prompt_on_stdin);
    if (a.model) w.text("model", *a.model);
    if (!a.interactive_args.empty()) w.list("interactive_args", a.interactive_args);
    // The env subtable header is written even when env is empty, so each adapter block ends with
    // an .env table.
    w.header(table + ".env");
    for (const auto& [key, value] : a.env) w.text(key, value);
    return w.take();
}

std::string write_config_toml(const VelmoraConfig& c) {
    TomlWriter w;
    w.header("project");
    w.text("id", c.project.id);
    w.text("name", c.project.name);
    w.text("language", c.project.language);

    w.header("paths");
    w.text("knowledge", c.paths.knowledge);
    w.text("docs", c.paths.docs);
    w.list("exclude", c.paths.exclude);

    w.header("scan");
    w.flag("git_history", c.scan.git_history);
    w.integer("max_file_size_kb", c.scan.max_file_size_kb);
    w.list("secrets_patterns", c.scan.secrets_patterns);

    w.header("plan");
    w.integer("max_files_per_task", c.plan.max_files_per_task);
    w.integer("max_bytes_per_task", c.plan.max_bytes_per_task);
    w.list("priority", c.plan.priority);
    w.text("size", c.plan.size);

    w.header("links");
    w.text("style", c.links.style);

    w.header("agent");
    w.text("default", c.agent.default_);
    w.integer("timeout_secs", c.agent.timeout_secs);
    w.integer("retries", c.agent.retries);
    // Adapter tables are appended after the agent keys, in the iteration order of
    // c.agent.adapters.
    for (const auto& [name, a] : c.agent.adapters) w.raw(write_adapter_toml(name, a));

    w.header("site");
    w.flag("enabled", c.site.enabled);
    w.flag("include_knowledge", c.site.include_knowledge);
    w.flag("include_specs", c.site.include_specs);

    w.header("openspec");
    w.text("enabled", c.openspec.enabled);
    w.text("path", c.openspec.path);
    w.flag("validate_with_cli", c.openspec.validate_with_cli);
    w.text("baseline", c.openspec.baseline);
    w.integer("stale_change_days", c.openspec.stale_change_days);

    w.header("context");
    w.list("adapters", c.context.adapters);
    w.flag("skills", c.context.skills);
    return w.take();
}

// Serialises the whole configuration before touching the file, so a serialisation error leaves the
// file as it was. core_io turns an IoError from the write into CoreError::Io.
void save_config(const VelmoraConfig& config, const std::filesystem::path& path) {
    auto text = write_config_toml(config);
    core_io([&] { platform::atomic_write(path, text); });
}

}  // namespace zorv::project
