#pragma once
// The trust store: the per-user record of approved adapters
// (`trusted-adapters.toml` in the per-user directory), and the adapter
// fingerprint that approvals are bound to.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "project/adapter.hpp"

namespace zorv::project {

inline constexpr std::string_view kTrustStoreFileName = "trusted-adapters.toml";

// One approval: project root (as given by trust_root_key), adapter name and
// the adapter's fingerprint at approval time.
struct TrustEntry {
    std::string root;
    std::string name;
    std::string hash;
    bool operator==(const TrustEntry&) const = default;
};

struct TrustStore {
    std::vector<TrustEntry> adapter;  // in the order the approvals were added
    bool operator==(const TrustStore&) const = default;
};

// Reads the text of a store file. Throws CoreError::TomlDe for text that is not
// TOML or not of the store's shape (an entry without root, name or hash).
TrustStore parse_trust_store(std::string_view text);

// The store as it is on disk. Never fails: a missing, unreadable or damaged
// store, or an unknown per-user directory, gives an empty store.
TrustStore load_trust_store();

// The compact JSON text of the adapter's definition (args, command, env,
// interactive_args, mode, stdin; keys sorted) that the fingerprint hashes.
std::string adapter_fingerprint_json(const AdapterConfig& adapter);
// BLAKE3 of adapter_fingerprint_json, as 64 lowercase hexadecimal characters.
std::string adapter_fingerprint(const AdapterConfig& adapter);

// Whether the adapter's definition equals a predefined one (names are not
// compared; an adapter without interactive arguments also matches a
// predefined one with them removed).
bool is_builtin_adapter(const AdapterConfig& adapter);

// The text under which a project root is stored: its canonical path, or the
// path as given when it cannot be canonicalised.
std::string trust_root_key(const std::filesystem::path& root);

// Whether the adapter may run in the project at `root`: export mode, a
// predefined definition, or an approval in the store for this root, name and
// fingerprint. Never fails; reads the store anew on each call.
bool is_adapter_trusted(const std::filesystem::path& root, std::string_view name, const AdapterConfig& adapter);

// Whether the store holds an approval of exactly this root, name and
// fingerprint. Never fails; reads the store anew on each call.
bool has_stored_approval(const std::filesystem::path& root, std::string_view name, const AdapterConfig& adapter);

// The store as TOML: one `[[adapter]]` table per entry with `root`, `name` and
// `hash` in this order ("adapter = []" for an empty store).
std::string write_trust_store_toml(const TrustStore& store);

// Approves the adapter for the project at `root`: an earlier approval of the
// same root and name is replaced and the new one goes to the end. The
// per-user directory is created when missing. A store that exists but cannot
// be read is first renamed to `trusted-adapters.toml.bak` (with a notice on
// stderr), then approving starts from an empty store. The read, change and
// replacement happen under `trusted-adapters.lock` (update_locked_file), so
// concurrent approvals and withdrawals are all kept. Throws CoreError, or
// platform::Error when the lock stays held elsewhere beyond the time-out.
void trust_adapter(const std::filesystem::path& root, std::string_view name, const AdapterConfig& adapter);

// Withdraws the approvals of `name` for the project at `root`. Returns
// whether one was removed; the file is written only then. Locked as
// trust_adapter is. Throws CoreError or platform::Error.
bool untrust_adapter(const std::filesystem::path& root, std::string_view name);

}  // namespace zorv::project
