#include "scan/ignore.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>

#include "platform/error.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/system.hpp"

namespace zorv::scan {

namespace fs = std::filesystem;

namespace detail {

// One line of an ignore file, kept the way git keeps it: the pattern text and
// what its shape says about how it is matched.
struct CompiledRule {
    bool whitelist = false;  // "!" in front
    bool dir_only = false;   // trailing "/"
    bool name_only = false;  // no other "/": matched against the last component of a path
    bool ends_with = false;  // name_only, "*" then plain text: the name's ending is compared
    std::size_t plain = 0;   // length of the start of `pattern` that holds no wildcard character
    std::string pattern;     // without "!", the trailing "/" and, for paths, the leading "/"
};

}  // namespace detail

using detail::CompiledRule;

namespace {

// The characters that make a pattern more than plain text.
bool is_wildcard_char(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

std::size_t plain_length(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && !is_wildcard_char(s[n])) ++n;
    return n;
}

// What one attempt of the matcher found. Besides a match and a mismatch, two
// answers tell the attempts of the stars before it to give up: the text ran
// out (no later start can do better), or a lone "*" met a "/" that only a
// "**" further back could take.
enum class Wild : std::uint8_t { Match, NoMatch, AbortAll, AbortToDoubleStar };

// Membership of `c` in the named class "[:name:]", ASCII only and as git's
// own character table has them ("space" is tab, line feed, carriage return
// and space); nothing for a name that is no class, which makes the whole
// pattern match nothing.
std::optional<bool> in_named_class(std::string_view name, unsigned char c) {
    const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z', digit = c >= '0' && c <= '9';
    const bool graph = c >= 0x21 && c <= 0x7E;
    // clang-format off
    if (name == "alnum")  return upper || lower || digit;
    if (name == "alpha")  return upper || lower;
    if (name == "blank")  return c == ' ' || c == '\t';
    if (name == "cntrl")  return c < 0x20 || c == 0x7F;
    if (name == "digit")  return digit;
    if (name == "graph")  return graph;
    if (name == "lower")  return lower;
    if (name == "print")  return graph || c == ' ';
    if (name == "punct")  return graph && !upper && !lower && !digit;
    if (name == "space")  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (name == "upper")  return upper;
    if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    // clang-format on
    return std::nullopt;
}

// Matches `text` from `t` against `pat` from `p`, byte by byte, as git's
// wildmatch does: "?" and a bracket expression take one byte, "*" any run of
// bytes; with `pathname`, none of them takes a "/", and "**" that makes up a
// whole component ("**/", "/**/", "/**" at the end, or the whole pattern)
// takes any number of components, none included. A bracket expression holds
// members, ranges "a-z" (one written backwards holds nothing, while its
// first character was already a member) and named classes "[:alpha:]"; "!"
// or "^" first negates it, "]" first is a member, "\" escapes. An unclosed
// expression or an unknown class name matches nothing, and so does a "\" at
// the end of the pattern.
//
// The answer for a place (`p`, `t`) is the same whichever star asks for it:
// past the first few hundred attempts (a usual pattern needs fewer), their
// answers are kept, so that a pattern of many stars ("**/**/**/…/x") costs
// the product of the two lengths, not a power of it.
struct WildMemo {
    std::size_t attempts = 0;
    std::unordered_map<std::uint64_t, Wild> answers;
};

Wild wild_from(std::string_view pat, std::size_t p, std::string_view text, std::size_t t, bool pathname,
               WildMemo& memo);

Wild wild_attempt(std::string_view pat, std::size_t p, std::string_view text, std::size_t t, bool pathname,
                  WildMemo& memo) {
    if (++memo.attempts <= 256) return wild_from(pat, p, text, t, pathname, memo);
    const std::uint64_t key = (static_cast<std::uint64_t>(p) << 32) | static_cast<std::uint64_t>(t);
    if (const auto known = memo.answers.find(key); known != memo.answers.end()) return known->second;
    const Wild answer = wild_from(pat, p, text, t, pathname, memo);
    memo.answers.emplace(key, answer);
    return answer;
}

Wild wild_from(std::string_view pat, std::size_t p, std::string_view text, std::size_t t, bool pathname,
               WildMemo& memo) {
    const auto at = [&](std::size_t i) -> unsigned char {
        return i < pat.size() ? static_cast<unsigned char>(pat[i]) : 0;
    };
    const std::size_t begin = p;
    for (; p < pat.size(); ++p, ++t) {
        const unsigned char pc = at(p);
        if (t >= text.size() && pc != '*') return Wild::AbortAll;
        const unsigned char tc = t < text.size() ? static_cast<unsigned char>(text[t]) : 0;
        switch (pc) {
            case '\\':
                // The next character as it stands; nothing after it matches nothing.
                ++p;
                if (p >= pat.size() || at(p) != tc) return Wild::NoMatch;
                continue;
            default:
                if (pc != tc) return Wild::NoMatch;
                continue;
            case '?':
                if (pathname && tc == '/') return Wild::NoMatch;
                continue;
            case '*': {
                std::size_t q = p + 1;
                bool match_slash = !pathname;
                if (at(q) == '*') {
                    while (at(q) == '*') ++q;
                    const bool starts_component = p == begin || pat[p - 1] == '/';
                    const bool ends_component = q == pat.size() || at(q) == '/' || (at(q) == '\\' && at(q + 1) == '/');
                    if (!pathname) {
                        match_slash = true;
                    } else if (starts_component && ends_component) {
                        // "**/" may stand for no folder at all: try the rest right here first.
                        if (at(q) == '/' && wild_attempt(pat, q + 1, text, t, pathname, memo) == Wild::Match)
                            return Wild::Match;
                        match_slash = true;
                    } else {
                        match_slash = false;
                    }
                }
                p = q;
                if (p == pat.size()) {
                    // The stars end the pattern: they take the rest, up to a "/" for a lone one.
                    if (!match_slash && text.find('/', t) != std::string_view::npos) return Wild::NoMatch;
                    return Wild::Match;
                }
                if (!match_slash && at(p) == '/') {
                    // A lone star before "/" takes the rest of this component.
                    const std::size_t slash = text.find('/', t);
                    if (slash == std::string_view::npos) return Wild::NoMatch;
                    t = slash;  // the loop's step pairs this "/" with the pattern's
                    break;
                }
                // The star takes one more byte each time round.
                while (t < text.size()) {
                    if (!is_wildcard_char(pat[p])) {
                        // Plain text follows: skip to where its first byte is.
                        const char want = pat[p];
                        while (t < text.size() && (match_slash || text[t] != '/') && text[t] != want) ++t;
                        // Not before the end of the text: no later start of the star finds it either.
                        if (t >= text.size()) return Wild::AbortAll;
                        if (text[t] != want) return Wild::NoMatch;
                    }
                    const Wild rest = wild_attempt(pat, p, text, t, pathname, memo);
                    if (rest != Wild::NoMatch) {
                        if (!match_slash || rest != Wild::AbortToDoubleStar) return rest;
                    } else if (!match_slash && text[t] == '/') {
                        return Wild::AbortToDoubleStar;
                    }
                    ++t;
                }
                return Wild::AbortAll;
            }
            case '[': {
                unsigned char c = at(++p);
                if (c == '^') c = '!';
                const bool negated = c == '!';
                if (negated) c = at(++p);
                unsigned char prev = 0;
                bool matched = false;
                do {
                    if (c == 0) return Wild::AbortAll;
                    if (c == '\\') {
                        c = at(++p);
                        if (c == 0) return Wild::AbortAll;
                        if (tc == c) matched = true;
                    } else if (c == '-' && prev != 0 && at(p + 1) != 0 && at(p + 1) != ']') {
                        c = at(++p);
                        if (c == '\\') {
                            c = at(++p);
                            if (c == 0) return Wild::AbortAll;
                        }
                        if (tc <= c && tc >= prev) matched = true;
                        c = 0;  // a range is no start of another one
                    } else if (c == '[' && at(p + 1) == ':') {
                        const std::size_t name_start = p + 2;
                        std::size_t close = name_start;
                        while (at(close) != 0 && at(close) != ']') ++close;
                        if (at(close) == 0) return Wild::AbortAll;
                        if (close == name_start || pat[close - 1] != ':') {
                            // No ":]" before the "]": the "[" is a member like any other.
                            if (tc == '[') matched = true;
                            continue;
                        }
                        const auto in = in_named_class(pat.substr(name_start, close - 1 - name_start), tc);
                        if (!in) return Wild::AbortAll;
                        if (*in) matched = true;
                        p = close;
                        c = 0;
                    } else if (tc == c) {
                        matched = true;
                    }
                } while (prev = c, (c = at(++p)) != ']');
                if (matched == negated || (pathname && tc == '/')) return Wild::NoMatch;
                continue;
            }
        }
    }
    return t < text.size() ? Wild::NoMatch : Wild::Match;
}

bool wild_match(std::string_view pattern, std::string_view text, bool pathname) {
    WildMemo memo;
    return wild_from(pattern, 0, text, 0, pathname, memo) == Wild::Match;
}

// More star runs than this in one pattern would make the matcher's calls nest
// deeper than a thread's stack allows: such a pattern matches nothing.
constexpr std::size_t kMaxStarRuns = 4096;

std::size_t star_runs(std::string_view s) {
    std::size_t runs = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '*' && (i == 0 || s[i - 1] != '*')) ++runs;
    }
    return runs;
}

// Drops the trailing spaces of a line, as git does: a space after "\" stays
// (with the "\"), and a line that ends in a lone "\" keeps them all.
std::string_view trim_trailing_spaces(std::string_view line) {
    std::size_t keep = line.size();
    std::optional<std::size_t> first_space;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ') {
            if (!first_space) first_space = i;
            continue;
        }
        if (line[i] == '\\') {
            if (++i >= line.size()) return line;
        }
        first_space.reset();
    }
    if (first_space) keep = *first_space;
    return line.substr(0, keep);
}

// Compiles one ignore-file line as git reads it (every line is read: a
// pattern that cannot match, such as an unclosed bracket expression, simply
// matches nothing). False for blank lines, comments and lines that can match
// nothing at all.
bool compile_line(std::string_view line, CompiledRule& rule) {
    if (line.empty() || line.front() == '#') return false;
    if (line.back() == '\r') line.remove_suffix(1);
    // git reads a line as a C string: it ends at a NUL byte.
    if (const auto nul = line.find('\0'); nul != std::string_view::npos) line = line.substr(0, nul);
    line = trim_trailing_spaces(line);
    if (!line.empty() && line.front() == '!') {
        rule.whitelist = true;
        line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
        rule.dir_only = true;
        line.remove_suffix(1);
    }
    rule.name_only = line.find('/') == std::string_view::npos;
    // "**/x", x a name, finds x at any depth: the same as a bare "x".
    if (line.size() > 3 && line.substr(0, 3) == "**/" && line.find('/', 3) == std::string_view::npos) {
        line.remove_prefix(3);
        rule.name_only = true;
    }
    // A path pattern is anchored at the rules' folder; its leading "/" says no more.
    if (!rule.name_only && line.front() == '/') line.remove_prefix(1);
    if (line.empty() || star_runs(line) > kMaxStarRuns) return false;
    rule.pattern = std::string(line);
    rule.plain = plain_length(line);
    rule.ends_with = rule.name_only && line.front() == '*' && plain_length(line.substr(1)) == line.size() - 1;
    return true;
}

bool rule_matches(const CompiledRule& rule, std::string_view rel, bool is_dir) {
    if (rule.dir_only && !is_dir) return false;
    const std::string_view pat = rule.pattern;
    if (rule.name_only) {
        const std::size_t slash = rel.rfind('/');
        const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
        if (rule.plain == pat.size()) return name == pat;
        if (rule.ends_with)
            return name.size() >= pat.size() - 1 && name.substr(name.size() - (pat.size() - 1)) == pat.substr(1);
        return wild_match(pat, name, false);
    }
    // The plain start is compared as it stands, the rest matched from there.
    if (rule.plain > 0) {
        if (rule.plain > rel.size() || rel.substr(0, rule.plain) != pat.substr(0, rule.plain)) return false;
        if (rule.plain == pat.size() && rel.size() == rule.plain) return true;
    }
    return wild_match(pat.substr(rule.plain), rel.substr(rule.plain), true);
}

bool same_rule(const CompiledRule& a, const CompiledRule& b) {
    return a.whitelist == b.whitelist && a.dir_only == b.dir_only && a.name_only == b.name_only &&
           a.pattern == b.pattern;
}

// What makes a pattern of the scanner's own exclusion set malformed: an
// unclosed bracket expression, a range written backwards, an unknown named
// class, a "\" at the end. Nothing when it is well formed.
std::optional<std::string> exclusion_pattern_problem(std::string_view s) {
    static constexpr const char* kUnclosed = "clase de caracteres sin cerrar";
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\') {
            if (++i >= s.size()) return "barra invertida sin carácter que escapar al final";
            continue;
        }
        if (s[i] != '[') continue;
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '!' || s[j] == '^')) ++j;
        bool first = true;
        // One member, "\" escapes included; false at the end of the text.
        auto read_member = [&](unsigned char& c) {
            if (j < s.size() && s[j] == '\\') ++j;
            if (j >= s.size()) return false;
            c = static_cast<unsigned char>(s[j++]);
            return true;
        };
        while (true) {
            if (j >= s.size()) return kUnclosed;
            if (s[j] == ']' && !first) break;
            first = false;
            if (s[j] == '[' && j + 1 < s.size() && s[j + 1] == ':') {
                const std::size_t close = s.find(']', j + 2);
                if (close == std::string_view::npos) return kUnclosed;
                if (close >= j + 3 && s[close - 1] == ':') {
                    const std::string_view name = s.substr(j + 2, close - 1 - (j + 2));
                    if (!in_named_class(name, 0)) return fmt::format("clase de caracteres desconocida '[:{}:]'", name);
                    j = close + 1;
                    continue;
                }
            }
            unsigned char lo = 0;
            if (!read_member(lo)) return kUnclosed;
            if (j + 1 < s.size() && s[j] == '-' && s[j + 1] != ']') {
                ++j;
                unsigned char hi = 0;
                if (!read_member(hi)) return kUnclosed;
                if (hi < lo) return "rango inválido en una clase de caracteres";
            }
        }
        i = j;
    }
    return std::nullopt;
}

}  // namespace

IgnoreRules::IgnoreRules() = default;
IgnoreRules::~IgnoreRules() = default;
IgnoreRules::IgnoreRules(IgnoreRules&&) noexcept = default;
IgnoreRules& IgnoreRules::operator=(IgnoreRules&&) noexcept = default;

bool IgnoreRules::empty() const { return rules_.empty(); }
std::size_t IgnoreRules::size() const { return rules_.size(); }

void IgnoreRules::add_line(std::string_view line) {
    CompiledRule rule;
    if (compile_line(line, rule)) rules_.push_back(std::move(rule));
}

void IgnoreRules::add_text(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        add_line(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
}

IgnoreMatch IgnoreRules::match(std::string_view rel, bool is_dir) const {
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
        if (rule_matches(*it, rel, is_dir)) return it->whitelist ? IgnoreMatch::Whitelist : IgnoreMatch::Ignore;
    }
    return IgnoreMatch::None;
}

void ExclusionSet::add(std::string_view pattern) {
    // The pattern is compiled as the body of a "!" line: no comment or "!"
    // handling of its own, the same anchoring and folder rules.
    if (auto err = exclusion_pattern_problem(pattern)) {
        throw platform::Error(fmt::format("patrón de exclusión no válido '{}': {}", pattern, *err));
    }
    std::string line = "!";
    line.append(pattern);
    IgnoreRules one;
    one.add_line(line);
    // Any match excludes, so a rule that is already there ("x" and "**/x" alike) adds nothing.
    for (auto& rule : one.rules_) {
        const bool known = std::any_of(rules_.rules_.begin(), rules_.rules_.end(),
                                       [&](const CompiledRule& r) { return same_rule(r, rule); });
        if (!known) rules_.rules_.push_back(std::move(rule));
    }
}

bool ExclusionSet::excluded(std::string_view rel, bool is_dir) const {
    return rules_.match(rel, is_dir) != IgnoreMatch::None;
}

namespace {

// Whether git reads the environment value `value` as true: "true", "yes" or
// "on" in any case, or a number other than zero (with an optional unit k, m
// or g). Unset, empty or "false", "no", "off" are false, and so is anything
// else (on which git stops).
bool git_boolean_is_true(const std::optional<std::string>& value) {
    if (!value) return false;
    std::string v;
    for (char c : *value) v += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (v == "true" || v == "yes" || v == "on") return true;
    if (v.empty()) return false;
    char* end = nullptr;
    const long long number = std::strtoll(v.c_str(), &end, 0);
    if (end == v.c_str()) return false;
    const std::string_view rest(end);
    if (!rest.empty() && rest != "k" && rest != "m" && rest != "g") return false;
    return number != 0;
}

}  // namespace

GitUserEnv GitUserEnv::from_environment(const std::optional<fs::path>& start) {
    GitUserEnv env;
    env.home = platform::home_folder();
    if (auto x = platform::environment_path("XDG_CONFIG_HOME"); x && !x->empty()) env.xdg_config_home = std::move(*x);
    env.git_config_global = platform::environment_path("GIT_CONFIG_GLOBAL");
    if (!git_boolean_is_true(platform::environment_value("GIT_CONFIG_NOSYSTEM"))) {
        if (auto system = platform::environment_path("GIT_CONFIG_SYSTEM")) {
            env.system_config = std::move(*system);
        } else {
            env.program_data_config = platform::program_data_git_config();
            env.system_config = platform::system_git_config();
        }
    }
    if (start) {
        if (auto repo = enclosing_repository(*start)) {
            env.git_dir = std::move(repo->git_dir);
            env.work_tree = std::move(repo->work_tree);
        } else {
            env.work_tree = *start;
        }
    }
    return env;
}

namespace {

std::string_view trim(std::string_view s) {
    const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// A git configuration value: comments after an unquoted "#" or ";" dropped,
// double quotes removed, the usual backslash escapes resolved.
std::string config_value(std::string_view raw) {
    std::string out;
    bool quoted = false;
    std::size_t keep = 0;  // length of `out` up to the last character that is not trailing blank
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '"') {
            quoted = !quoted;
            keep = out.size();
            continue;
        }
        if (!quoted && (c == '#' || c == ';')) break;
        if (c == '\\' && i + 1 < raw.size()) {
            const char n = raw[++i];
            out.push_back(n == 'n' ? '\n' : n == 't' ? '\t' : n);
            keep = out.size();
            continue;
        }
        out.push_back(c);
        if (quoted || (c != ' ' && c != '\t')) keep = out.size();
    }
    out.resize(keep);
    return out;
}

bool is_config_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// One setting of a git configuration text.
struct ConfigSetting {
    std::string section;                    // lower case; "a.b" for the old form "[a.b]"
    std::optional<std::string> subsection;  // [section "subsection"], as written
    std::string key;                        // lower case
    std::optional<std::string> value;       // nothing for a key without "="
};

// Reads the header "[section]" or "[section "subsection"]" at the start of
// `line`; moves `line` past it. False for a malformed header.
bool read_section_header(std::string_view& line, ConfigSetting& into) {
    std::size_t i = 1;
    while (i < line.size() && (is_config_key_char(line[i]) || line[i] == '.')) ++i;
    into.section = ascii_lower(line.substr(1, i - 1));
    into.subsection.reset();
    if (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size() || line[i] != '"') return false;
        std::string sub;
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) ++i;
            sub.push_back(line[i]);
        }
        if (i >= line.size()) return false;
        ++i;
        into.subsection = std::move(sub);
    }
    if (i >= line.size() || line[i] != ']' || into.section.empty()) return false;
    line = trim(line.substr(i + 1));
    return true;
}

// Calls `on(setting)` for every setting of a git configuration text, in
// order. Lines that git would refuse are passed over, and so are the
// settings under a malformed header.
template <class On>
void scan_config_text(std::string_view text, On&& on) {
    ConfigSetting current;
    bool valid_section = false;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = trim(text.substr(pos, nl - pos));
        pos = nl + 1;
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            valid_section = read_section_header(line, current);
            if (!valid_section || line.empty() || line.front() == '#' || line.front() == ';') continue;
        }
        if (!valid_section) continue;
        std::size_t k = 0;
        while (k < line.size() && is_config_key_char(line[k])) ++k;
        if (k == 0 || !((line[0] >= 'a' && line[0] <= 'z') || (line[0] >= 'A' && line[0] <= 'Z'))) continue;
        current.key = ascii_lower(line.substr(0, k));
        std::string_view rest = trim(line.substr(k));
        if (rest.empty() || rest.front() == '#' || rest.front() == ';') {
            current.value.reset();
            on(std::as_const(current));
            continue;
        }
        if (rest.front() != '=') continue;
        // A value whose line ends in a lone "\" goes on on the next line.
        std::string raw(trim(rest.substr(1)));
        auto continued = [](const std::string& v) {
            std::size_t backslashes = 0;
            for (std::size_t i = v.size(); i > 0 && v[i - 1] == '\\'; --i) ++backslashes;
            return backslashes % 2 == 1;
        };
        while (continued(raw) && pos <= text.size()) {
            raw.pop_back();
            nl = text.find('\n', pos);
            if (nl == std::string_view::npos) nl = text.size();
            std::string_view next = text.substr(pos, nl - pos);
            if (!next.empty() && next.back() == '\r') next.remove_suffix(1);
            raw.append(next);
            pos = nl + 1;
        }
        current.value = config_value(raw);
        on(std::as_const(current));
    }
}

// git's own limit on nested includes.
constexpr int kMaxIncludeDepth = 10;

// "~" and "~/..." in a path that a configuration names, in the user's home.
std::optional<fs::path> config_path(const std::string& value, const GitUserEnv& env) {
    if (value == "~" || value.rfind("~/", 0) == 0) {
        if (!env.home) return std::nullopt;
        return value.size() <= 2 ? *env.home : *env.home / platform::path_from_utf8(value.substr(2));
    }
    return platform::path_from_utf8(value);
}

// Whether `text` matches the glob `pattern` as git matches a path ("*" and
// "?" within one component, "**" across any number of them); with
// `ignore_case`, ASCII letters of either case are alike.
bool config_glob_matches(std::string pattern, std::string text, bool ignore_case) {
    if (ignore_case) {
        pattern = ascii_lower(pattern);
        text = ascii_lower(text);
    }
    // Matched as an anchored ignore rule, "/"-separated, without the leading "/".
    while (!text.empty() && text.front() == '/') text.erase(0, 1);
    IgnoreRules rule;
    rule.add_line(pattern.front() == '/' ? pattern : "/" + pattern);
    if (rule.empty()) return false;
    return rule.match(text, true) == IgnoreMatch::Ignore;
}

// Whether the condition of an "[includeIf "<condition>"]" section holds for
// the repository whose git folder `env.git_dir` is: "gitdir:" and "gitdir/i:"
// (the git folder's path, as found or with links resolved, matches the
// pattern: "~/" is the home folder, "./" the including file's folder, a
// relative pattern may match at any depth, one ending in "/" matches what is
// under it) and "onbranch:" (the branch checked out matches). Any other
// condition ("hasconfig:" among them), and any condition outside a
// repository, does not hold.
bool include_condition_holds(std::string_view condition, const fs::path& file, const GitUserEnv& env) {
    if (!env.git_dir) return false;
    const auto starts = [&](std::string_view prefix) { return condition.rfind(prefix, 0) == 0; };
    if (starts("gitdir:") || starts("gitdir/i:")) {
        const bool ignore_case = starts("gitdir/i:");
        std::string pattern(condition.substr(ignore_case ? 9 : 7));
        if (pattern.empty()) return false;
        if (pattern.rfind("~/", 0) == 0) {
            if (!env.home) return false;
            pattern = platform::generic_utf8_of(*env.home) + pattern.substr(1);
        } else if (pattern.rfind("./", 0) == 0) {
            pattern = platform::generic_utf8_of(file.parent_path()) + pattern.substr(1);
        } else if (pattern.front() != '/' && !platform::path_from_utf8(pattern).is_absolute()) {
            pattern = "**/" + pattern;
        }
        if (pattern.back() == '/') pattern += "**";
        if (config_glob_matches(pattern, platform::generic_utf8_of(*env.git_dir), ignore_case)) return true;
        try {
            return config_glob_matches(pattern, platform::generic_utf8_of(platform::resolved_path(*env.git_dir)),
                                       ignore_case);
        } catch (const platform::IoError&) {
            return false;
        }
    }
    if (starts("onbranch:")) {
        std::string pattern(condition.substr(9));
        if (pattern.empty()) return false;
        if (pattern.back() == '/') pattern += "**";
        std::optional<std::string> head;
        try {
            head = platform::read_file_if_exists(*env.git_dir / "HEAD");
        } catch (const std::exception&) {
        }
        if (!head) return false;
        const std::string_view ref = trim(*head);
        constexpr std::string_view kBranch = "ref: refs/heads/";
        if (ref.rfind(kBranch, 0) != 0) return false;
        return config_glob_matches(pattern, std::string(ref.substr(kBranch.size())), false);
    }
    return false;
}

// Reads the configuration file `file` (nothing when it cannot be read) and
// the files that its "[include]" sections name, each at the point where it is
// included (a relative path from the including file's folder); "[includeIf]"
// sections are followed when their condition holds. Keeps the last
// `core.excludesFile` value in `found`.
void read_config_file(const fs::path& file, const GitUserEnv& env, int depth, std::optional<std::string>& found) {
    std::optional<std::string> text;
    try {
        text = platform::read_file_if_exists(file);
    } catch (const std::exception&) {
    }
    if (!text) return;
    scan_config_text(*text, [&](const ConfigSetting& setting) {
        if (setting.section == "core" && !setting.subsection && setting.key == "excludesfile") {
            if (setting.value) found = *setting.value;  // the last one wins, as in git
            return;
        }
        if (setting.key != "path" || !setting.value || setting.value->empty()) return;
        const bool include = setting.section == "include" && !setting.subsection;
        const bool include_if = setting.section == "includeif" && setting.subsection &&
                                include_condition_holds(*setting.subsection, file, env);
        if (!include && !include_if) return;
        if (depth + 1 >= kMaxIncludeDepth) return;
        auto target = config_path(*setting.value, env);
        if (!target) return;
        if (target->is_relative()) target = file.parent_path() / *target;
        read_config_file(*target, env, depth + 1, found);
    });
}

// The main git folder of `git_dir`: the one its `commondir` names (a linked
// worktree's), else itself.
fs::path common_git_folder(const fs::path& git_dir) {
    try {
        if (auto common = platform::read_file_if_exists(git_dir / "commondir")) {
            const fs::path c = platform::path_from_utf8(trim(*common));
            if (!c.empty()) return c.is_absolute() ? c : git_dir / c;
        }
    } catch (const std::exception&) {
    }
    return git_dir;
}

// Whether the repository settings in `file` turn `extensions.worktreeConfig`
// on (a boolean as git reads one; a key without "=" is true).
bool worktree_config_enabled(const fs::path& file) {
    std::optional<std::string> text;
    try {
        text = platform::read_file_if_exists(file);
    } catch (const std::exception&) {
    }
    if (!text) return false;
    bool on = false;
    scan_config_text(*text, [&](const ConfigSetting& setting) {
        if (setting.section != "extensions" || setting.subsection || setting.key != "worktreeconfig") return;
        const std::string value = setting.value ? ascii_lower(*setting.value) : "true";
        on = value == "true" || value == "yes" || value == "on" || value == "1";
    });
    return on;
}

}  // namespace

std::optional<std::string> parse_core_excludes_file(std::string_view text) {
    std::optional<std::string> found;
    scan_config_text(text, [&](const ConfigSetting& setting) {
        if (setting.section == "core" && !setting.subsection && setting.key == "excludesfile" && setting.value) {
            found = *setting.value;
        }
    });
    return found;
}

std::optional<fs::path> global_excludes_file(const GitUserEnv& env) {
    std::optional<fs::path> config_dir;
    if (env.xdg_config_home) config_dir = *env.xdg_config_home;
    else if (env.home) config_dir = *env.home / ".config";

    // The machine's settings, then the user's, then the repository's: the
    // last value wins.
    std::optional<std::string> value;
    if (env.program_data_config && !env.program_data_config->empty()) {
        read_config_file(*env.program_data_config, env, 0, value);
    }
    if (env.system_config && !env.system_config->empty()) read_config_file(*env.system_config, env, 0, value);
    // The user's settings: $GIT_CONFIG_GLOBAL alone when it is set (set to
    // nothing: none), else the XDG file and then ~/.gitconfig.
    if (env.git_config_global) {
        if (!env.git_config_global->empty()) read_config_file(*env.git_config_global, env, 0, value);
    } else {
        if (config_dir) read_config_file(*config_dir / "git" / "config", env, 0, value);
        if (env.home) read_config_file(*env.home / ".gitconfig", env, 0, value);
    }
    // Then the repository's own, which win over the user's.
    if (env.git_dir) {
        const fs::path common = common_git_folder(*env.git_dir);
        read_config_file(common / "config", env, 0, value);
        if (worktree_config_enabled(common / "config"))
            read_config_file(*env.git_dir / "config.worktree", env, 0, value);
    }
    // Set to nothing, it names no file.
    if (value) {
        if (value->empty()) return std::nullopt;
        auto path = config_path(*value, env);
        // git reads a relative path from the top of the work tree.
        if (path && path->is_relative() && env.work_tree) path = *env.work_tree / *path;
        return path;
    }
    if (config_dir) return *config_dir / "git" / "ignore";
    return std::nullopt;
}

std::optional<fs::path> git_info_exclude_file(const fs::path& dir) {
    auto git_dir = git_folder_of(dir);
    if (!git_dir) return std::nullopt;
    // A linked worktree keeps `info/exclude` in the main git folder.
    return common_git_folder(*git_dir) / "info" / "exclude";
}

std::optional<fs::path> git_folder_of(const fs::path& dir) {
    const fs::path dot_git = dir / ".git";
    const auto st = platform::file_status_or_missing(dot_git);
    if (st.is_folder()) return dot_git;
    if (!st.is_regular()) return std::nullopt;
    std::string text;
    try {
        text = platform::read_file(dot_git);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::string_view t = trim(text);
    if (t.rfind("gitdir:", 0) != 0) return std::nullopt;
    const fs::path target = platform::path_from_utf8(trim(t.substr(7)));
    return target.is_absolute() ? target : dir / target;
}

std::optional<fs::path> enclosing_git_folder(const fs::path& dir) {
    auto repo = enclosing_repository(dir);
    if (!repo) return std::nullopt;
    return std::move(repo->git_dir);
}

std::optional<GitRepository> enclosing_repository(const fs::path& dir) {
    fs::path at = dir;
    try {
        at = platform::resolved_path(dir);
    } catch (const platform::IoError&) {
    }
    while (true) {
        if (auto found = git_folder_of(at)) return GitRepository{std::move(*found), at};
        if (!at.has_relative_path()) return std::nullopt;
        at = at.parent_path();
    }
}

}  // namespace zorv::scan
