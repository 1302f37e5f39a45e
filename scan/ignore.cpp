#include "scan/ignore.hpp"

#include <fmt/format.h>

#include <algorithm>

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

// Parses a bracket expression starting at `s[i] == '['`; on success stores the
// class and moves `i` past the closing "]".
std::optional<std::string> parse_class(std::string_view s, std::size_t& i, CharClass& out) {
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
        if (j >= s.size()) return "clase de caracteres sin cerrar";
        if (s[j] == ']' && !first) break;
        first = false;
        char32_t lo = 0;
        if (!read_char(lo)) return "clase de caracteres sin cerrar";
        char32_t hi = lo;
        if (j + 1 < s.size() && s[j] == '-' && s[j + 1] != ']') {
            ++j;
            if (!read_char(hi)) return "clase de caracteres sin cerrar";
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

GitUserEnv GitUserEnv::from_environment() {
    GitUserEnv env;
    env.home = platform::home_folder();
    if (auto x = platform::environment_path("XDG_CONFIG_HOME"); x && !x->empty()) env.xdg_config_home = std::move(*x);
    return env;
}

namespace {

std::string_view trim(std::string_view s) {
    const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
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

std::optional<std::string> read_excludes_setting(const fs::path& config) {
    try {
        auto text = platform::read_file_if_exists(config);
        if (!text) return std::nullopt;
        return parse_core_excludes_file(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> parse_core_excludes_file(std::string_view text) {
    std::optional<std::string> found;
    bool in_core = false;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = trim(text.substr(pos, nl - pos));
        pos = nl + 1;
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            std::string_view section = trim(line.substr(1, close == std::string_view::npos ? 0 : close - 1));
            in_core = iequals(section, "core");
            if (close == std::string_view::npos) continue;
            line = trim(line.substr(close + 1));  // "[core] key = value" on one line
            if (line.empty()) continue;
        }
        if (!in_core) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (!iequals(trim(line.substr(0, eq)), "excludesfile")) continue;
        found = config_value(trim(line.substr(eq + 1)));  // the last one wins, as in git
    }
    if (found && found->empty()) return std::nullopt;
    return found;
}

std::optional<fs::path> global_excludes_file(const GitUserEnv& env) {
    auto expand = [&](const std::string& value) -> fs::path {
        if (value.rfind("~/", 0) == 0 && env.home) return *env.home / platform::path_from_utf8(value.substr(2));
        return platform::path_from_utf8(value);
    };
    std::optional<fs::path> config_dir;
    if (env.xdg_config_home) config_dir = *env.xdg_config_home;
    else if (env.home) config_dir = *env.home / ".config";

    if (env.home) {
        if (auto v = read_excludes_setting(*env.home / ".gitconfig")) return expand(*v);
    }
    if (config_dir) {
        if (auto v = read_excludes_setting(*config_dir / "git" / "config")) return expand(*v);
        return *config_dir / "git" / "ignore";
    }
    return std::nullopt;
}

std::optional<fs::path> git_info_exclude_file(const fs::path& dir) {
    const fs::path dot_git = dir / ".git";
    const auto st = platform::file_status_or_missing(dot_git);
    fs::path git_dir;
    if (st.is_folder()) {
        git_dir = dot_git;
    } else if (st.is_regular()) {
        std::string text;
        try {
            text = platform::read_file(dot_git);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        std::string_view t = trim(text);
        if (t.rfind("gitdir:", 0) != 0) return std::nullopt;
        const fs::path target = platform::path_from_utf8(trim(t.substr(7)));
        git_dir = target.is_absolute() ? target : dir / target;
    } else {
        return std::nullopt;
    }
    // A linked worktree keeps `info/exclude` in the main git folder.
    try {
        if (auto common = platform::read_file_if_exists(git_dir / "commondir")) {
            const fs::path c = platform::path_from_utf8(trim(*common));
            if (!c.empty()) git_dir = c.is_absolute() ? c : git_dir / c;
        }
    } catch (const std::exception&) {
    }
    return git_dir / "info" / "exclude";
}

}  // namespace zorv::scan
