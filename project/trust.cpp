#include "project/trust.hpp"

#include <array>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "project/config_read.hpp"
#include "project/error.hpp"
#include "util/hash.hpp"
#include "project/paths.hpp"
#include "project/recovery.hpp"
#include "project/registry.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"
#include "platform/file_status.hpp"
#include "platform/path_text.hpp"
#include "util/toml_text.hpp"
#include "util/utf8_text.hpp"

namespace zorv::project {

namespace fs = std::filesystem;

namespace {

using toml_read::Field;

constexpr std::array<Field<TrustEntry>, 3> kTrustEntryFields{{
    // A root written with "/" by an older version is the same root.
    {"root", true,
     [](TrustEntry& r, const toml::node& v, const std::string& p) {
         r.root = platform::native_separators(toml_read::text(v, p));
     }},
    {"name", true, [](TrustEntry& r, const toml::node& v, const std::string& p) { r.name = toml_read::text(v, p); }},
    {"hash", true, [](TrustEntry& r, const toml::node& v, const std::string& p) { r.hash = toml_read::text(v, p); }},
}};

TrustEntry read_trust_entry(const toml::node& value, const std::string& path) {
    return toml_read::read_record<TrustEntry>(value, path, "struct TrustEntry", kTrustEntryFields, TrustEntry{});
}

std::vector<TrustEntry> read_trust_entries(const toml::node& value, const std::string& path) {
    const auto* a = value.as_array();
    if (!a) toml_read::fail_invalid_type(value, path, "a sequence");
    std::vector<TrustEntry> out;
    for (std::size_t i = 0; i < a->size(); ++i)
        out.push_back(read_trust_entry(*a->get(i), toml_read::index_path(path, i)));
    return out;
}

constexpr std::array<Field<TrustStore>, 1> kTrustStoreFields{{
    {"adapter", false,
     [](TrustStore& r, const toml::node& v, const std::string& p) { r.adapter = read_trust_entries(v, p); }},
}};

}  // namespace

// The store file: the per-user directory joined with its name. Throws CoreError.
static fs::path trust_store_path() { return config_dir() / kTrustStoreFileName; }

TrustStore parse_trust_store(std::string_view text) {
    try {
        auto document = parse_toml_document(text);
        return toml_read::visit_record<TrustStore>(document, "", kTrustStoreFields, TrustStore{});
    } catch (const TomlReadError& e) {
        throw CoreError::toml_de(e.render(text));
    }
}

namespace {

bool is_whole_trust_store(std::string_view text) {
    try {
        parse_trust_store(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

TrustStore load_trust_store() {
    try {
        const fs::path store_file = trust_store_path();
        auto text = platform::read_file_if_exists(store_file);
        if (!text) {
            // A replace cut short where the system has no atomic one: the new
            // text is whole in its temporary file.
            auto recovered = recover_missing_file(store_file, is_whole_trust_store);
            if (!recovered) return {};
            warn_recovered(store_file, recovered->from);
            text = std::move(recovered->text);
        }
        return parse_trust_store(*text);
    } catch (...) {
        return {};
    }
}

std::string adapter_fingerprint_json(const AdapterConfig& adapter) {
    nlohmann::json j = nlohmann::json::object();
    j["args"] = adapter.args;
    j["command"] = adapter.command ? nlohmann::json(*adapter.command) : nlohmann::json(nullptr);
    j["env"] = nlohmann::json::object();
    for (const auto& [key, value] : adapter.env) j["env"][key] = value;
    j["interactive_args"] = adapter.interactive_args;
    j["mode"] = std::string(adapter_mode_name(adapter.mode));
    j["stdin"] = adapter.prompt_on_stdin;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string adapter_fingerprint(const AdapterConfig& adapter) {
    return util::hash_bytes(adapter_fingerprint_json(adapter));
}

bool is_builtin_adapter(const AdapterConfig& adapter) {
    // What each built-in adapter's fingerprint is made of, as defined and
    // without its interactive arguments: the same for the whole run.
    static const std::vector<std::pair<std::string, std::string>> kBuiltins = [] {
        std::vector<std::pair<std::string, std::string>> texts;
        for (auto& [name, builtin] : builtin_adapters()) {
            std::string full = adapter_fingerprint_json(builtin);
            builtin.interactive_args.clear();
            texts.emplace_back(std::move(full), adapter_fingerprint_json(builtin));
        }
        return texts;
    }();
    const std::string text = adapter_fingerprint_json(adapter);
    for (const auto& [full, without_interactive] : kBuiltins) {
        if (text == full || (adapter.interactive_args.empty() && text == without_interactive)) return true;
    }
    return false;
}

std::string trust_root_key(const fs::path& root) {
    std::string text;
    try {
        text = platform::utf8_of(canonical_path(root));
    } catch (...) {
        text = platform::utf8_of(root);
    }
    return util::utf8_lossy(text);
}

bool has_stored_approval(const fs::path& root, std::string_view name, const AdapterConfig& adapter) {
    auto key = trust_root_key(root);
    auto fingerprint = adapter_fingerprint(adapter);
    for (const auto& entry : load_trust_store().adapter) {
        if (entry.root == key && entry.name == name && entry.hash == fingerprint) return true;
    }
    return false;
}

bool is_adapter_trusted(const fs::path& root, std::string_view name, const AdapterConfig& adapter) {
    if (adapter.mode == AdapterMode::Export) return true;
    if (is_builtin_adapter(adapter)) return true;
    return has_stored_approval(root, name, adapter);
}

std::string write_trust_store_toml(const TrustStore& store) {
    if (store.adapter.empty()) return "adapter = []\n";
    std::string out;
    for (std::size_t i = 0; i < store.adapter.size(); ++i) {
        const auto& e = store.adapter[i];
        if (i > 0) out += '\n';
        out += "[[adapter]]\n";
        for (const auto& [key, value] : {std::pair{"root", &e.root}, {"name", &e.name}, {"hash", &e.hash}}) {
            // TOML text must be UTF-8; the root key is made valid when it is computed.
            if (!util::is_valid_utf8(*value)) throw CoreError::toml_ser("texto que no es UTF-8 válido");
            out += fmt::format("{} = {}\n", key, util::toml_string(*value));
        }
    }
    return out;
}

namespace {

// The store that an approval changes. A file that exists but does not read
// as a store would be lost by the rewrite (with every project's approvals),
// so it is first moved aside to `trusted-adapters.toml.bak`.
TrustStore load_trust_store_for_change(const fs::path& store_file) {
    if (!platform::file_status_or_missing(store_file, platform::Links::no_follow).exists()) return {};
    try {
        return parse_trust_store(platform::read_file(store_file));
    } catch (const std::exception&) {
    }
    fs::path backup = store_file;
    backup += ".bak";
    core_io([&] { platform::rename_replacing(store_file, backup); });
    platform::write_text(stderr, fmt::format("aviso: {} estaba dañado; se guardó una copia en {}\n",
                                             platform::utf8_of(store_file), platform::utf8_of(backup)));
    return {};
}

void remove_entries(TrustStore& store, const std::string& key, std::string_view name) {
    std::erase_if(store.adapter, [&](const TrustEntry& e) { return e.root == key && e.name == name; });
}

}  // namespace

// Every change of the store is one read-modify-write under `trusted-adapters.lock`
// (the registry's locked update), so that approvals and withdrawals made at the
// same moment by several processes are all kept.
void trust_adapter(const fs::path& root, std::string_view name, const AdapterConfig& adapter) {
    const fs::path store_file = config_dir() / kTrustStoreFileName;
    const std::string key = trust_root_key(root);
    const std::string fingerprint = adapter_fingerprint(adapter);
    update_locked_file(store_file, is_whole_trust_store, [&]() -> std::optional<std::string> {
        TrustStore store = load_trust_store_for_change(store_file);
        remove_entries(store, key, name);
        store.adapter.push_back(TrustEntry{key, std::string(name), fingerprint});
        return write_trust_store_toml(store);
    });
}

bool untrust_adapter(const fs::path& root, std::string_view name) {
    const fs::path dir = config_dir();
    const fs::path store_file = dir / kTrustStoreFileName;
    // Without the per-user directory there is no approval to withdraw (and no
    // folder to create for the lock).
    if (!platform::is_folder(dir)) return false;
    const std::string key = trust_root_key(root);
    bool removed = false;
    update_locked_file(store_file, is_whole_trust_store, [&]() -> std::optional<std::string> {
        TrustStore store = load_trust_store();
        const auto before = store.adapter.size();
        remove_entries(store, key, name);
        removed = store.adapter.size() != before;
        if (!removed) return std::nullopt;
        return write_trust_store_toml(store);
    });
    return removed;
}

}  // namespace zorv::project
