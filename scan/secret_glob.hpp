#pragma once
// Secret-file names: a small case-insensitive wildcard matcher that keeps files
// whose names look like secrets (".env", "*.pem", ...) out of the inventory.
//
// Only "*" (any run of bytes, the empty run included) and "?" (exactly one
// byte) are special; there are no escapes, classes or "**", and "/" is an
// ordinary byte.
#include <string>
#include <string_view>
#include <vector>

namespace zorv::scan {

// True when `text` matches `pattern`, both taken as byte strings, exactly as
// written (no case folding). Runs in O(|pattern| * |text|) at worst.
bool glob_match(std::string_view pattern, std::string_view text);

// True when the last component of `path` ("/" and "\" both separate
// components), lowercased with the full Unicode mapping, matches one of the
// `patterns`, each lowercased the same way. An empty path, or one ending in
// "..", has the empty text as its last component.
bool matches_any_glob(std::string_view path, const std::vector<std::string>& patterns);

// The same test with the patterns lowercased once, for checking many paths.
class SecretNameMatcher {
public:
    explicit SecretNameMatcher(const std::vector<std::string>& patterns);
    bool matches(std::string_view path) const;

private:
    std::vector<std::string> patterns_;
};

// The last component of a path as `matches_any_glob` takes it (exposed for tests).
std::string_view last_path_component(std::string_view path);

}  // namespace zorv::scan
