#include "project/trust.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "project/config_read.hpp"
#include "project/error.hpp"
#include "util/hash.hpp"
#include "project/paths.hpp"
#include "platform/fs.hpp"
#include "util/utf8_text.hpp"

namespace zorv::project {

namespace fs = std::filesystem;

namespace {

using toml_read::Field;

constexpr std::array<Field<TrustEntry>, 3> kTrustEntryFields{{
    {"root", true, [](TrustEntry& r, const toml::node& v, const std::string& p) { r.root = toml_read::text(v, p); }},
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

fs::path trust_store_path() { return config_dir() / kTrustStoreFileName; }

TrustStore parse_trust_store(std::string_view text) {
    try {
        auto document = parse_toml_document(text);
        return toml_read::visit_record<TrustStore>(document, "", kTrustStoreFields, TrustStore{});
    } catch (const TomlReadError& e) {
        throw CoreError::toml_de(e.render(text));
    }
}

TrustStore load_trust_store() {
    try {
        auto text = platform::read_file_if_exists(trust_store_path());
        if (!text) return {};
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
    j["stdin"] = adapter.stdin;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string adapter_fingerprint(const AdapterConfig& adapter) { return util::hash_bytes(adapter_fingerprint_json(adapter)); }

bool is_builtin_adapter(const AdapterConfig& adapter) {
    auto fingerprint = adapter_fingerprint(adapter);
    for (auto& [name, builtin] : builtin_adapters()) {
        if (adapter_fingerprint(builtin) == fingerprint) return true;
        if (adapter.interactive_args.empty()) {
            builtin.interactive_args.clear();
            if (adapter_fingerprint(builtin) == fingerprint) return true;
        }
    }
    return false;
}

std::string trust_root_key(const fs::path& root) {
    std::string text;
    try {
        text = canonical_path(root).string();
    } catch (...) {
        text = root.string();
    }
    return util::utf8_lossy(text);
}

bool is_adapter_trusted(const fs::path& root, std::string_view name, const AdapterConfig& adapter) {
    if (adapter.mode == AdapterMode::Export) return true;
    if (is_builtin_adapter(adapter)) return true;
    auto key = trust_root_key(root);
    auto fingerprint = adapter_fingerprint(adapter);
    for (const auto& entry : load_trust_store().adapter) {
        if (entry.root == key && entry.name == name && entry.hash == fingerprint) return true;
    }
    return false;
}

}  // namespace zorv::project
