#include "scan/secret_glob.hpp"

#include "util/utf8_text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace zorv::scan {

bool glob_match(std::string_view pattern, std::string_view text) {
    // Two pointers with backtracking to the most recent "*": every other token
    // consumes exactly one byte, so retrying only the last star gives the same
    // answer as trying every split, without the exponential blow-up.
    std::size_t p = 0, t = 0;
    std::size_t star_p = std::string_view::npos, star_t = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star_p = p++;
            star_t = t;
            continue;
        }
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
            continue;
        }
        if (star_p != std::string_view::npos) {
            p = star_p + 1;
            t = ++star_t;
            continue;
        }
        return false;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::string_view last_path_component(std::string_view path) {
    std::size_t end = path.size();
    while (true) {
        while (end > 0 && (path[end - 1] == '/' || path[end - 1] == '\\')) --end;
        if (end == 0) return {};
        std::size_t start = end;
        while (start > 0 && path[start - 1] != '/' && path[start - 1] != '\\') --start;
        std::string_view part = path.substr(start, end - start);
        if (part == ".") {
            // "." components are no names; a leading "." leaves no name at all.
            end = start;
            continue;
        }
        if (part == "..") return {};
        return part;
    }
}

SecretNameMatcher::SecretNameMatcher(const std::vector<std::string>& patterns) {
    patterns_.reserve(patterns.size());
    for (const auto& p : patterns) patterns_.push_back(util::unicode_lower(p));
}

bool SecretNameMatcher::matches(std::string_view path) const {
    if (patterns_.empty()) return false;
    const std::string name = util::unicode_lower(last_path_component(path));
    for (const auto& p : patterns_) {
        if (glob_match(p, name)) return true;
    }
    return false;
}

bool matches_any_glob(std::string_view path, const std::vector<std::string>& patterns) {
    return SecretNameMatcher(patterns).matches(path);
}

}  // namespace zorv::scan
