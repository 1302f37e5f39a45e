#include "scan/ignore.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

#include "platform/error.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/system.hpp"

namespace zorv::scan {

namespace fs = std::filesystem;

namespace detail {

// One character range of a bracket expression, in code points.
struct CharRange {
    char32_t lo;
    char32_t hi;
};

struct CharClass {
    bool negated = false;
    std::vector<CharRange> ranges;
};

struct Token {
    enum Kind : std::uint8_t { Literal, AnyChar, Star, Class } kind;
    unsigned char byte = 0;  // Literal
    std::uint32_t cls = 0;   // Class: index into CompiledRule::classes
};

// One "/"-separated part of a pattern: either "**" on its own (any number of
// folders) or a run of tokens that matches one path component.
struct Segment {
    bool globstar = false;
    std::vector<Token> tokens;
};

struct CompiledRule {
    enum Fast : std::uint8_t { General, Literal, Suffix } fast = General;
    bool whitelist = false;  // "!" in front
    bool dir_only = false;   // trailing "/"
    bool anchored = false;   // a "/" at the start or in the middle
    std::string text;        // Literal: the name; Suffix: what the name must end with
    std::vector<Segment> segments;
    std::vector<CharClass> classes;
};

}  // namespace detail

using detail::CharClass;
using detail::CompiledRule;
using detail::Segment;
using detail::Token;

namespace {

// Length of the UTF-8 sequence that starts at `s[i]` (1 for invalid bytes).
inline std::size_t char_len(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    std::size_t n = 1;
    if (c >= 0xF0 && c < 0xF8) n = 4;
    else if (c >= 0xE0) n = c < 0xF0 ? 3 : 1;
    else if (c >= 0xC0) n = 2;
    if (i + n > s.size()) return 1;
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

char32_t decode(std::string_view s, std::size_t i, std::size_t len) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (len == 1) return c;
    char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

bool class_matches(const CharClass& cls, char32_t cp) {
    bool in = false;
    for (const auto& r : cls.ranges) {
        if (cp >= r.lo && cp <= r.hi) {
            in = true;
            break;
        }
    }
    return in != cls.negated;
}

// The ranges of git's named class "[:name:]" (ASCII only, as git reads it:
// "space" is tab, line feed, carriage return and space); false for a name
// git does not know, which makes the whole pattern match nothing.
bool add_named_class(std::string_view name, CharClass& out) {
    auto add = [&](std::initializer_list<detail::CharRange> ranges) {
        out.ranges.insert(out.ranges.end(), ranges.begin(), ranges.end());
    };
    // clang-format off
    if (name == "alnum")       add({{'0', '9'}, {'A', 'Z'}, {'a', 'z'}});
    else if (name == "alpha")  add({{'A', 'Z'}, {'a', 'z'}});
    else if (name == "blank")  add({{'\t', '\t'}, {' ', ' '}});
    else if (name == "cntrl")  add({{0, 0x1F}, {0x7F, 0x7F}});
    else if (name == "digit")  add({{'0', '9'}});
    else if (name == "graph")  add({{0x21, 0x7E}});
    else if (name == "lower")  add({{'a', 'z'}});
    else if (name == "print")  add({{0x20, 0x7E}});
    else if (name == "punct")  add({{0x21, 0x2F}, {0x3A, 0x40}, {0x5B, 0x60}, {0x7B, 0x7E}});
    else if (name == "space")  add({{'\t', '\n'}, {'\r', '\r'}, {' ', ' '}});
    else if (name == "upper")  add({{'A', 'Z'}});
    else if (name == "xdigit") add({{'0', '9'}, {'A', 'F'}, {'a', 'f'}});
    else return false;
    // clang-format on
    return true;
}

// Parses a bracket expression starting at `s[i] == '['`, as git's wildmatch
// reads one; on success stores the class and moves `i` past the closing "]".
// A "]" right after the "[" (or after "!" or "^") is a member; "[:name:]"
// adds a named class; a "[" that starts no named class is a member; a "-"
// first, last or after a named class or a range is a member.
std::optional<std::string> parse_class(std::string_view s, std::size_t& i, CharClass& out) {
    static constexpr const char* kUnclosed = "clase de caracteres sin cerrar";
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '!' || s[j] == '^')) {
        out.negated = true;
        ++j;
    }
    bool first = true;
    auto read_char = [&](char32_t& cp) -> bool {
        if (j >= s.size()) return false;
        if (s[j] == '\\') {
            ++j;
            if (j >= s.size()) return false;
        }
        const std::size_t len = char_len(s, j);
        cp = decode(s, j, len);
        j += len;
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
                if (!add_named_class(name, out)) return fmt::format("clase de caracteres desconocida '[:{}:]'", name);
                j = close + 1;
                continue;
            }
        }
        char32_t lo = 0;
        if (!read_char(lo)) return kUnclosed;
        char32_t hi = lo;
        if (j + 1 < s.size() && s[j] == '-' && s[j + 1] != ']') {
            ++j;
            if (!read_char(hi)) return kUnclosed;
            if (hi < lo) return "rango inválido en una clase de caracteres";
        }
        out.ranges.push_back({lo, hi});
    }
    i = j + 1;
    return std::nullopt;
}

std::optional<std::string> compile_segment(std::string_view s, CompiledRule& rule, Segment& seg) {
    if (s == "**") {
        seg.globstar = true;
        return std::nullopt;
    }
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == '*') {
            if (seg.tokens.empty() || seg.tokens.back().kind != Token::Star) seg.tokens.push_back({Token::Star});
            ++i;
        } else if (c == '?') {
            seg.tokens.push_back({Token::AnyChar});
            ++i;
        } else if (c == '[') {
            CharClass cls;
            if (auto err = parse_class(s, i, cls)) return err;
            rule.classes.push_back(std::move(cls));
            Token t{Token::Class};
            t.cls = static_cast<std::uint32_t>(rule.classes.size() - 1);
            seg.tokens.push_back(t);
        } else if (c == '\\') {
            if (i + 1 >= s.size()) return "barra invertida sin carácter que escapar al final";
            Token t{Token::Literal};
            t.byte = static_cast<unsigned char>(s[i + 1]);
            seg.tokens.push_back(t);
            i += 2;
        } else {
            Token t{Token::Literal};
            t.byte = static_cast<unsigned char>(c);
            seg.tokens.push_back(t);
            ++i;
        }
    }
    return std::nullopt;
}

// Picks a shortcut for the common shapes: a plain name ("Cargo.lock") and a
// star followed by plain text ("*.log"), both matched on the name alone.
void choose_fast_path(CompiledRule& rule) {
    if (rule.anchored || rule.segments.size() != 1 || rule.segments[0].globstar) return;
    const auto& toks = rule.segments[0].tokens;
    std::size_t start = 0;
    bool suffix = false;
    if (!toks.empty() && toks[0].kind == Token::Star) {
        suffix = true;
        start = 1;
    }
    std::string text;
    for (std::size_t k = start; k < toks.size(); ++k) {
        if (toks[k].kind != Token::Literal) return;
        text.push_back(static_cast<char>(toks[k].byte));
    }
    rule.text = std::move(text);
    rule.fast = suffix ? CompiledRule::Suffix : CompiledRule::Literal;
}

// Position of the first "/" in `s` at or after `from` that no "\" escapes, or npos.
std::size_t find_unescaped_slash(std::string_view s, std::size_t from) {
    for (std::size_t i = from; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
            continue;
        }
        if (s[i] == '/') return i;
    }
    return std::string_view::npos;
}

// Drops trailing spaces unless a "\" escapes them (the escaped space stays, with its "\").
std::string_view trim_trailing_spaces(std::string_view line) {
    std::size_t end = line.size();
    while (end > 0 && line[end - 1] == ' ') {
        std::size_t backslashes = 0;
        for (std::size_t k = end - 1; k > 0 && line[k - 1] == '\\'; --k) ++backslashes;
        if (backslashes % 2 == 1) break;
        --end;
    }
    return line.substr(0, end);
}

// Compiles one ignore-file line. Returns nullopt and leaves `rule.segments`
// empty for blank lines and comments.
std::optional<std::string> compile_line(std::string_view line, CompiledRule& rule, bool& is_rule) {
    is_rule = false;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') return std::nullopt;
    line = trim_trailing_spaces(line);
    if (line.empty()) return std::nullopt;
    if (line.front() == '!') {
        rule.whitelist = true;
        line.remove_prefix(1);
    }
    if (!line.empty() && line.front() == '/') {
        rule.anchored = true;
        line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
        std::size_t backslashes = 0;
        for (std::size_t k = line.size() - 1; k > 0 && line[k - 1] == '\\'; --k) ++backslashes;
        if (backslashes % 2 == 0) {
            rule.dir_only = true;
            line.remove_suffix(1);
        }
    }
    if (line.empty()) return std::nullopt;
    if (find_unescaped_slash(line, 0) != std::string_view::npos) rule.anchored = true;

    std::size_t pos = 0;
    while (true) {
        const std::size_t slash = find_unescaped_slash(line, pos);
        const std::string_view part =
            line.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        Segment seg;
        if (auto err = compile_segment(part, rule, seg)) return err;
        // Repeated slashes name no extra folder.
        if (!part.empty() || rule.segments.empty()) rule.segments.push_back(std::move(seg));
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    // "dir/**" matches what is inside dir, not dir itself: at least one more component.
    if (rule.segments.size() > 1 && rule.segments.back().globstar) {
        Segment any;
        any.tokens.push_back({Token::Star});
        rule.segments.push_back(std::move(any));
    }
    // "**/x" is the same as a bare "x": a name at any depth.
    if (rule.segments.size() == 2 && rule.segments[0].globstar && !rule.segments[1].globstar) {
        rule.segments.erase(rule.segments.begin());
        rule.anchored = false;
    }
    choose_fast_path(rule);
    is_rule = true;
    return std::nullopt;
}

// Matches one path component against a segment's tokens: two pointers with
// backtracking to the most recent star (each other token takes one character).
bool match_segment(const CompiledRule& rule, const Segment& seg, std::string_view name) {
    const auto& toks = seg.tokens;
    std::size_t ti = 0, ni = 0;
    std::size_t star_ti = std::string_view::npos, star_ni = 0;
    while (ni < name.size()) {
        if (ti < toks.size()) {
            const Token& t = toks[ti];
            if (t.kind == Token::Star) {
                star_ti = ti++;
                star_ni = ni;
                continue;
            }
            bool ok = false;
            std::size_t step = 1;
            switch (t.kind) {
                case Token::Literal: ok = static_cast<unsigned char>(name[ni]) == t.byte; break;
                case Token::AnyChar:
                    ok = true;
                    step = char_len(name, ni);
                    break;
                case Token::Class:
                    step = char_len(name, ni);
                    ok = class_matches(rule.classes[t.cls], decode(name, ni, step));
                    break;
                case Token::Star: break;
            }
            if (ok) {
                ++ti;
                ni += step;
                continue;
            }
        }
        if (star_ti == std::string_view::npos) return false;
        star_ni += char_len(name, star_ni);
        ni = star_ni;
        ti = star_ti + 1;
    }
    while (ti < toks.size() && toks[ti].kind == Token::Star) ++ti;
    return ti == toks.size();
}

// Matches a "/"-separated path against the rule's segments, "**" standing for
// any number of components (none included). Same two-pointer scheme as above,
// one level up: every plain segment takes exactly one component.
bool match_path(const CompiledRule& rule, std::string_view path) {
    const auto& segs = rule.segments;
    auto component_end = [&](std::size_t from) {
        const std::size_t s = path.find('/', from);
        return s == std::string_view::npos ? path.size() : s;
    };
    std::size_t si = 0, pi = 0;  // segment index, byte offset of the current component
    std::size_t star_si = std::string_view::npos, star_pi = 0;
    const std::size_t n = path.size();
    bool at_end = n == 0;
    while (!at_end) {
        const std::size_t end = component_end(pi);
        if (si < segs.size()) {
            if (segs[si].globstar) {
                star_si = si++;
                star_pi = pi;
                continue;
            }
            if (match_segment(rule, segs[si], path.substr(pi, end - pi))) {
                ++si;
                pi = end + 1;
                at_end = end >= n;
                continue;
            }
        }
        if (star_si == std::string_view::npos) return false;
        // Let the "**" take one more component and retry what follows it.
        const std::size_t skip_end = component_end(star_pi);
        star_pi = skip_end + 1;
        pi = star_pi;
        si = star_si + 1;
        at_end = skip_end >= n;
    }
    while (si < segs.size() && segs[si].globstar) ++si;
    return si == segs.size();
}

bool rule_matches(const CompiledRule& rule, std::string_view rel, bool is_dir) {
    if (rule.dir_only && !is_dir) return false;
    if (rule.anchored) return match_path(rule, rel);
    const std::size_t slash = rel.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    switch (rule.fast) {
        case CompiledRule::Literal: return name == rule.text;
        case CompiledRule::Suffix:
            return name.size() >= rule.text.size() && name.substr(name.size() - rule.text.size()) == rule.text;
        case CompiledRule::General: break;
    }
    if (rule.segments[0].globstar) return true;
    return match_segment(rule, rule.segments[0], name);
}

bool same_tokens(const CompiledRule& a, const Segment& x, const CompiledRule& b, const Segment& y) {
    if (x.globstar != y.globstar || x.tokens.size() != y.tokens.size()) return false;
    for (std::size_t i = 0; i < x.tokens.size(); ++i) {
        const Token& s = x.tokens[i];
        const Token& t = y.tokens[i];
        if (s.kind != t.kind) return false;
        if (s.kind == Token::Literal && s.byte != t.byte) return false;
        if (s.kind == Token::Class) {
            const CharClass& c = a.classes[s.cls];
            const CharClass& d = b.classes[t.cls];
            if (c.negated != d.negated || c.ranges.size() != d.ranges.size()) return false;
            for (std::size_t k = 0; k < c.ranges.size(); ++k) {
                if (c.ranges[k].lo != d.ranges[k].lo || c.ranges[k].hi != d.ranges[k].hi) return false;
            }
        }
    }
    return true;
}

bool same_rule(const CompiledRule& a, const CompiledRule& b) {
    if (a.whitelist != b.whitelist || a.dir_only != b.dir_only || a.anchored != b.anchored ||
        a.segments.size() != b.segments.size())
        return false;
    for (std::size_t i = 0; i < a.segments.size(); ++i) {
        if (!same_tokens(a, a.segments[i], b, b.segments[i])) return false;
    }
    return true;
}

}  // namespace

IgnoreRules::IgnoreRules() = default;
IgnoreRules::~IgnoreRules() = default;
IgnoreRules::IgnoreRules(IgnoreRules&&) noexcept = default;
IgnoreRules& IgnoreRules::operator=(IgnoreRules&&) noexcept = default;

bool IgnoreRules::empty() const { return rules_.empty(); }
std::size_t IgnoreRules::size() const { return rules_.size(); }

std::optional<std::string> IgnoreRules::add_line(std::string_view line) {
    CompiledRule rule;
    bool is_rule = false;
    if (auto err = compile_line(line, rule, is_rule)) return err;
    if (is_rule) rules_.push_back(std::move(rule));
    return std::nullopt;
}

void IgnoreRules::add_text(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        (void)add_line(text.substr(pos, nl - pos));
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
    std::string line = "!";
    line.append(pattern);
    IgnoreRules one;
    if (auto err = one.add_line(line)) {
        throw platform::Error(fmt::format("patrón de exclusión no válido '{}': {}", pattern, *err));
    }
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

GitUserEnv GitUserEnv::from_environment(const std::optional<fs::path>& work_tree) {
    GitUserEnv env;
    env.home = platform::home_folder();
    if (auto x = platform::environment_path("XDG_CONFIG_HOME"); x && !x->empty()) env.xdg_config_home = std::move(*x);
    env.git_config_global = platform::environment_path("GIT_CONFIG_GLOBAL");
    if (work_tree) env.git_dir = enclosing_git_folder(*work_tree);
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
    if (rule.add_line(pattern.front() == '/' ? pattern : "/" + pattern) || rule.empty()) return false;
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

    // The user's settings: $GIT_CONFIG_GLOBAL alone when it is set (set to
    // nothing: none), else the XDG file and then ~/.gitconfig.
    std::optional<std::string> value;
    if (env.git_config_global) {
        if (!env.git_config_global->empty()) read_config_file(*env.git_config_global, env, 0, value);
    } else {
        if (config_dir) read_config_file(*config_dir / "git" / "config", env, 0, value);
        if (env.home) read_config_file(*env.home / ".gitconfig", env, 0, value);
    }
    // Set to nothing, it names no file.
    if (value) {
        if (value->empty()) return std::nullopt;
        return config_path(*value, env);
    }
    if (config_dir) return *config_dir / "git" / "ignore";
    return std::nullopt;
}

std::optional<fs::path> git_info_exclude_file(const fs::path& dir) {
    auto git_dir = git_folder_of(dir);
    if (!git_dir) return std::nullopt;
    // A linked worktree keeps `info/exclude` in the main git folder.
    try {
        if (auto common = platform::read_file_if_exists(*git_dir / "commondir")) {
            const fs::path c = platform::path_from_utf8(trim(*common));
            if (!c.empty()) git_dir = c.is_absolute() ? c : *git_dir / c;
        }
    } catch (const std::exception&) {
    }
    return *git_dir / "info" / "exclude";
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
    fs::path at = dir;
    try {
        at = platform::resolved_path(dir);
    } catch (const platform::IoError&) {
    }
    while (true) {
        if (auto found = git_folder_of(at)) return found;
        if (!at.has_relative_path()) return std::nullopt;
        at = at.parent_path();
    }
}

}  // namespace zorv::scan
