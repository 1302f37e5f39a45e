/*
 * Turns TOML text into a VelmoraConfig. parse_toml_document refuses over-deep nesting and then
 * lets toml++ parse; read_config_table walks the top-level table through kConfigFields, whose
 * readers call the section readers, and those run read_record with the section's field table and
 * key defaults. Sections absent from the file keep config_section_defaults(), and keys absent from
 * a present section keep the key defaults. Every failure is thrown as a TomlReadError carrying a
 * detail, the key path built by child_path and index_path, and the node's source span, which
 * render turns into a message with carets under the offending text.
 */
#include "project/config_read.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "platform/error.hpp"
#include "util/toml_nesting.hpp"
#include "util/utf8_text.hpp"

namespace zorv::project {

namespace {

using toml_read::Field;

// Shortest fmt form, with ".0" appended when the text has no '.', exponent or 'n', so 3 prints
// "3.0" while 1e20 stays "1e+20" and nan or inf are left as they are.
std::string float_text(double v) {
    auto s = fmt::format("{}", v);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // n: nan, inf
    return s;
}

// How a value of the wrong kind is named in a message.
std::string unexpected(const toml::node& node) {
    // Scalars are named with their value (strings quoted by debug_quote, e.g. integer 900 gives
    // "integer `900`"); arrays, tables and date or time values are named only by kind.
    switch (node.type()) {
        case toml::node_type::string: return "string " + platform::debug_quote(node.as_string()->get());
        case toml::node_type::integer: return fmt::format("integer `{}`", node.as_integer()->get());
        case toml::node_type::floating_point:
            return fmt::format("floating point `{}`", float_text(node.as_floating_point()->get()));
        case toml::node_type::boolean: return fmt::format("boolean `{}`", node.as_boolean()->get());
        case toml::node_type::array: return "sequence";
        case toml::node_type::table: return "map";
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time: return "date-time";
        default: return "value";
    }
}

// True only for a nonempty key of ASCII letters, digits, '_' and '-'; child_path quotes every
// other key.
bool is_bare_key(std::string_view key) {
    if (key.empty()) return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::string_view line_of(std::string_view doc, std::uint32_t line) {
    std::size_t start = 0;
    for (std::uint32_t l = 1; l < line; ++l) {
        auto nl = doc.find('\n', start);
        if (nl == std::string_view::npos) return {};
        start = nl + 1;
    }
    auto end = doc.find('\n', start);
    auto text = doc.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return text;
}

}  // namespace

// ---- TomlReadError -------------------------------------------------------

TomlReadError::TomlReadError(TomlReadErrorKind kind, std::string detail, std::string key_path,
                             std::optional<SourceSpan> span)
    : kind_(kind), detail_(std::move(detail)), key_path_(std::move(key_path)), span_(span) {
    what_ = detail_;
    if (!key_path_.empty()) what_ += fmt::format(" for key `{}`", key_path_);
    if (span_) what_ += fmt::format(" at line {}, column {}", span_->line, span_->column);
}

TomlReadError TomlReadError::from_parse_error(const toml::parse_error& e) {
    std::optional<SourceSpan> span;
    const auto& src = e.source();
    // A begin line of 0 means the parser gave no position; the error then has no span and render
    // prints the one-line form.
    if (src.begin.line > 0) {
        span = SourceSpan{src.begin.line, src.begin.column, src.end.line, src.end.column};
    }
    return {TomlReadErrorKind::Syntax, std::string(e.description()), "", span};
}

std::string TomlReadError::render(std::string_view document) const {
    std::string tail = detail_;
    if (!key_path_.empty()) tail += fmt::format(" for key `{}`", key_path_);
    if (!span_) return fmt::format("TOML parse error: {}\n", tail);
    auto text = line_of(document, span_->line);
    auto number = std::to_string(span_->line);
    std::string gutter(number.size(), ' ');
    // Columns are 1-based, so col is the number of spaces before the first caret; an unknown
    // column 0 puts the caret at the line start.
    std::size_t col = span_->column > 0 ? span_->column - 1 : 0;
    std::size_t width = 1;
    // Counted in characters, not bytes, to match columns that count characters.
    std::size_t len = util::char_count(text);
    // One-line span: columns 5 to 9 give four carets starting under the fifth character; a span
    // running onto later lines is underlined to the end of the shown line; anything else gets one
    // caret.
    if (span_->end_line == span_->line && span_->end_column > span_->column) {
        width = span_->end_column - span_->column;
    } else if (span_->end_line > span_->line && len > col) {
        width = len - col;
    }
    // Header, an empty gutter row, the numbered source line, the caret row, then the detail; the
    // gutter is as wide as the line number so the bars line up.
    return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}{}\n{}\n", span_->line,
                       span_->column, gutter, number, text, gutter, std::string(col, ' '), std::string(width, '^'),
                       tail);
}

namespace {

// Refuses TOML text that nests deeper than util::kTomlNestingLimit, before
// any parser sees it. Throws TomlReadError (kind Syntax).
void check_toml_nesting(std::string_view text) {
    // Runs on the raw text, so a deeply nested document is refused without being parsed at all.
    if (auto excess = util::find_deep_toml_nesting(text)) {
        // No excerpt of the line: it may be megabytes long.
        throw TomlReadError(
            TomlReadErrorKind::Syntax,
            fmt::format("{} (line {}, column {})", util::toml_nesting_message(), excess->line, excess->column), "",
            std::nullopt);
    }
}

}  // namespace

toml::table parse_toml_document(std::string_view text, std::string_view source_path) {
    // The nesting check comes first so toml::parse never receives text past the nesting limit.
    check_toml_nesting(text);
    try {
        return toml::parse(text, source_path);
    } catch (const toml::parse_error& e) {
        throw TomlReadError::from_parse_error(e);
    }
}

toml::table parse_toml_document_with_parser_errors(std::string_view text, std::string_view source_path) {
    // The same refusal as check_toml_nesting, but raised as toml::parse_error so a caller that
    // catches only the parser's type handles both; the message is kept in a local string while the
    // error is built from its c_str.
    if (auto excess = util::find_deep_toml_nesting(text)) {
        const std::string message = util::toml_nesting_message();
        throw toml::parse_error(message.c_str(),
                                toml::source_position{static_cast<toml::source_index>(excess->line),
                                                      static_cast<toml::source_index>(excess->column)});
    }
    return toml::parse(text, source_path);
}

// ---- value readers -------------------------------------------------------

namespace toml_read {

// E.g. parent "agent.adapters" and key "codex" give "agent.adapters.codex"; a key with a space or
// dot is written in debug_quote form; an empty parent gives the key alone.
std::string child_path(const std::string& parent, std::string_view key) {
    std::string k = is_bare_key(key) ? std::string(key) : platform::debug_quote(key);
    return parent.empty() ? k : parent + "." + k;
}

// E.g. "paths.exclude" and 2 give "paths.exclude[2]".
std::string index_path(const std::string& parent, std::size_t index) { return fmt::format("{}[{}]", parent, index); }

static std::optional<SourceSpan> span_of(const toml::node& node) {
    const auto& src = node.source();
    if (src.begin.line == 0) return std::nullopt;
    return SourceSpan{src.begin.line, src.begin.column, src.end.line, src.end.column};
}

void fail_invalid_type(const toml::node& node, const std::string& path, std::string_view expected) {
    throw TomlReadError(TomlReadErrorKind::InvalidType,
                        fmt::format("invalid type: {}, expected {}", unexpected(node), expected), path, span_of(node));
}

// For a value of the right kind but outside the range, such as a negative integer where u64 is
// expected.
[[noreturn]] static void fail_invalid_value(const toml::node& node, const std::string& path,
                                            std::string_view expected) {
    throw TomlReadError(TomlReadErrorKind::InvalidValue,
                        fmt::format("invalid value: {}, expected {}", unexpected(node), expected), path, span_of(node));
}

// A missing key points at the table that lacks it, except at the top level (empty path), where the
// table is the whole document and no span is given.
void fail_missing(std::string_view field, const std::string& path, const toml::node* table) {
    std::optional<SourceSpan> span;
    if (table && !path.empty()) span = span_of(*table);
    throw TomlReadError(TomlReadErrorKind::MissingField, fmt::format("missing field `{}`", field), path, span);
}

// The span is that of the second value given for the key, since the first was already accepted.
void fail_duplicate(std::string_view field, const std::string& path, const toml::node& value) {
    throw TomlReadError(TomlReadErrorKind::DuplicateField, fmt::format("duplicate field `{}`", field), path,
                        span_of(value));
}

// `got` is how many elements the array has: a one-element array for ProjectSection stops at index
// 1 where `name` is required, giving "invalid length 1, expected struct ProjectSection with 3
// elements".
void fail_length(std::size_t got, std::string_view record, std::size_t fields, const std::string& path,
                 const toml::node& array) {
    throw TomlReadError(TomlReadErrorKind::InvalidLength,
                        fmt::format("invalid length {}, expected {} with {} elements", got, record, fields), path,
                        span_of(array));
}

// No conversion between kinds: an integer where a string is expected is InvalidType;
// fail_invalid_type never returns, so control cannot fall off the end.
std::string text(const toml::node& node, const std::string& path) {
    if (const auto* s = node.as_string()) return s->get();
    fail_invalid_type(node, path, "a string");
}

// A non-integer is InvalidType and a negative integer is InvalidValue; `expected` lets the plan
// reader report "usize" instead of "u64".
std::uint64_t u64(const toml::node& node, const std::string& path, std::string_view expected) {
    const auto* i = node.as_integer();
    if (!i) fail_invalid_type(node, path, expected);
    if (i->get() < 0) fail_invalid_value(node, path, expected);
    return static_cast<std::uint64_t>(i->get());
}

// Accepts 0 through 4294967295; e.g. retries = 5000000000 or -1 is InvalidValue "expected u32".
std::uint32_t u32(const toml::node& node, const std::string& path) {
    const auto* i = node.as_integer();
    if (!i) fail_invalid_type(node, path, "u32");
    if (i->get() < 0 || i->get() > std::numeric_limits<std::uint32_t>::max()) fail_invalid_value(node, path, "u32");
    return static_cast<std::uint32_t>(i->get());
}

static bool flag(const toml::node& node, const std::string& path) {
    if (const auto* b = node.as_boolean()) return b->get();
    fail_invalid_type(node, path, "a boolean");
}

// Each element is read with its indexed path, so a non-string second element is reported at
// "scan.secrets_patterns[1]".
static std::vector<std::string> text_list(const toml::node& node, const std::string& path) {
    const auto* a = node.as_array();
    if (!a) fail_invalid_type(node, path, "a sequence");
    std::vector<std::string> out;
    out.reserve(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) out.push_back(text(*a->get(i), index_path(path, i)));
    return out;
}

// The result is a std::map, so it is ordered by key whatever order the document uses; each value
// must be a string.
static std::map<std::string, std::string> text_map(const toml::node& node, const std::string& path) {
    const auto* t = node.as_table();
    if (!t) fail_invalid_type(node, path, "a map");
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : entries_in_document_order(*t)) {
        out[key] = text(*value, child_path(path, key));
    }
    return out;
}

std::vector<std::pair<std::string, const toml::node*>> entries_in_document_order(const toml::table& table) {
    struct Entry {
        std::string key;
        const toml::node* node;
        toml::source_position pos;
    };
    std::vector<Entry> entries;
    for (const auto& [key, node] : table) entries.push_back({std::string(key.str()), &node, key.source().begin});
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::pair(a.pos.line, a.pos.column) < std::pair(b.pos.line, b.pos.column);
    });
    std::vector<std::pair<std::string, const toml::node*>> out;
    out.reserve(entries.size());
    for (auto& e : entries) out.emplace_back(std::move(e.key), e.node);
    return out;
}

}  // namespace toml_read

// ---- adapters ------------------------------------------------------------

namespace {

// Matching is exact and case-sensitive: "Headless" is an UnknownVariant error, a non-string an
// InvalidType.
AdapterMode read_mode(const toml::node& node, const std::string& path) {
    const auto* s = node.as_string();
    if (!s) toml_read::fail_invalid_type(node, path, "enum AdapterMode");
    if (s->get() == "headless") return AdapterMode::Headless;
    if (s->get() == "export") return AdapterMode::Export;
    throw TomlReadError(TomlReadErrorKind::UnknownVariant,
                        fmt::format("unknown variant `{}`, expected `headless` or `export`", s->get()), path,
                        toml_read::span_of(node));
}

// The order of this table is the positional order of the array form: element 0 is command, 1 args,
// and so on. No key is required, so a short array leaves the later fields at AdapterConfig{}. The
// key "stdin" fills prompt_on_stdin.
constexpr std::array<Field<AdapterConfig>, 8> kAdapterFields{{
    {"command", false,
     [](AdapterConfig& r, const toml::node& v, const std::string& p) { r.command = toml_read::text(v, p); }},
    {"args", false,
     [](AdapterConfig& r, const toml::node& v, const std::string& p) { r.args = toml_read::text_list(v, p); }},
    {"env", false,
     [](AdapterConfig& r, const toml::node& v, const std::string& p) { r.env = toml_read::text_map(v, p); }},
    {"mode", false, [](AdapterConfig& r, const toml::node& v, const std::string& p) { r.mode = read_mode(v, p); }},
    {"timeout_secs", false,
     [](AdapterConfig& r, const toml::node& v, const std::string& p) { r.timeout_secs = toml_read::u64(v, p); }},
    {"stdin", false,
     [](AdapterConfig& r, const toml::node& v, const std::string& p) { r.prompt_on_stdin = toml_read::flag(v, p); }},
    {"model", false,
     [](AdapterConfig& r, const toml::node& v, const std::string& p) { r.model = toml_read::text(v, p); }},
    {"interactive_args", false,
     [](AdapterConfig& r, const toml::node& v, const std::string& p) {
         r.interactive_args = toml_read::text_list(v, p);
     }},
}};

// One adapter definition (a table, or an array by position); `trusted` is false.
AdapterConfig read_adapter(const toml::node& value, const std::string& path) {
    return toml_read::read_record<AdapterConfig>(value, path, "struct AdapterConfig", kAdapterFields, AdapterConfig{});
}

// The `adapters` map of [agent]: a table of adapter definitions.
AdapterMap read_adapter_map(const toml::node& value, const std::string& path) {
    // Each entry is read as an adapter at path "agent.adapters.<name>"; the resulting map replaces
    // the record's adapters as a whole rather than merging with them.
    const auto* t = value.as_table();
    if (!t) toml_read::fail_invalid_type(value, path, "a map");
    AdapterMap out;
    for (const auto& [name, node] : toml_read::entries_in_document_order(*t)) {
        out[name] = read_adapter(*node, toml_read::child_path(path, name));
    }
    return out;
}

}  // namespace

// ---- sections --------------------------------------------------------------

namespace {

// Declared ahead because the field tables below call these readers, while their definitions,
// generated further down, need those tables.
ProjectSection read_project_section(const toml::node& value, const std::string& path);
AgentSection read_agent_section(const toml::node& value, const std::string& path);
PathsSection read_paths_section(const toml::node& value, const std::string& path);
ScanSection read_scan_section(const toml::node& value, const std::string& path);
PlanSection read_plan_section(const toml::node& value, const std::string& path);
LinksSection read_links_section(const toml::node& value, const std::string& path);
SiteSection read_site_section(const toml::node& value, const std::string& path);
OpenSpecSection read_openspec_section(const toml::node& value, const std::string& path);
ContextSection read_context_section(const toml::node& value, const std::string& path);

// The TOML key is the stringized member name, so a key can only be read this way when it equals
// its member; agent's "default" maps to default_ and is written out by hand.
#define ZORV_FIELD(R, key, required, expr)                                                     \
    Field<R> {                                                                                 \
#key, required, [](R & r, const toml::node& v, const std::string& p) { r.key = expr; } \
    }

// id and name are required, so in the array form the first two elements must be present.
constexpr std::array<Field<ProjectSection>, 3> kProjectSectionFields{{
    ZORV_FIELD(ProjectSection, id, true, toml_read::text(v, p)),
    ZORV_FIELD(ProjectSection, name, true, toml_read::text(v, p)),
    ZORV_FIELD(ProjectSection, language, false, toml_read::text(v, p)),
}};

constexpr std::array<Field<AgentSection>, 4> kAgentSectionFields{{
    {"default", false,
     [](AgentSection& r, const toml::node& v, const std::string& p) { r.default_ = toml_read::text(v, p); }},
    ZORV_FIELD(AgentSection, timeout_secs, false, toml_read::u64(v, p)),
    ZORV_FIELD(AgentSection, retries, false, toml_read::u32(v, p)),
    ZORV_FIELD(AgentSection, adapters, false, read_adapter_map(v, p)),
}};

constexpr std::array<Field<PathsSection>, 3> kPathsSectionFields{{
    ZORV_FIELD(PathsSection, knowledge, false, toml_read::text(v, p)),
    ZORV_FIELD(PathsSection, docs, false, toml_read::text(v, p)),
    ZORV_FIELD(PathsSection, exclude, false, toml_read::text_list(v, p)),
}};

constexpr std::array<Field<ScanSection>, 3> kScanSectionFields{{
    ZORV_FIELD(ScanSection, git_history, false, toml_read::flag(v, p)),
    ZORV_FIELD(ScanSection, max_file_size_kb, false, toml_read::u64(v, p)),
    ZORV_FIELD(ScanSection, secrets_patterns, false, toml_read::text_list(v, p)),
}};

// Read as u64 reported as "usize", then narrowed to size_t.
constexpr std::array<Field<PlanSection>, 4> kPlanSectionFields{{
    ZORV_FIELD(PlanSection, max_files_per_task, false, static_cast<std::size_t>(toml_read::u64(v, p, "usize"))),
    ZORV_FIELD(PlanSection, max_bytes_per_task, false, toml_read::u64(v, p)),
    ZORV_FIELD(PlanSection, priority, false, toml_read::text_list(v, p)),
    ZORV_FIELD(PlanSection, size, false, toml_read::text(v, p)),
}};

constexpr std::array<Field<LinksSection>, 1> kLinksSectionFields{{
    ZORV_FIELD(LinksSection, style, false, toml_read::text(v, p)),
}};

constexpr std::array<Field<SiteSection>, 3> kSiteSectionFields{{
    ZORV_FIELD(SiteSection, enabled, false, toml_read::flag(v, p)),
    ZORV_FIELD(SiteSection, include_knowledge, false, toml_read::flag(v, p)),
    ZORV_FIELD(SiteSection, include_specs, false, toml_read::flag(v, p)),
}};

constexpr std::array<Field<OpenSpecSection>, 5> kOpenSpecSectionFields{{
    ZORV_FIELD(OpenSpecSection, enabled, false, toml_read::text(v, p)),
    ZORV_FIELD(OpenSpecSection, path, false, toml_read::text(v, p)),
    ZORV_FIELD(OpenSpecSection, validate_with_cli, false, toml_read::flag(v, p)),
    ZORV_FIELD(OpenSpecSection, baseline, false, toml_read::text(v, p)),
    ZORV_FIELD(OpenSpecSection, stale_change_days, false, toml_read::u64(v, p)),
}};

constexpr std::array<Field<ContextSection>, 2> kContextSectionFields{{
    ZORV_FIELD(ContextSection, adapters, false, toml_read::text_list(v, p)),
    ZORV_FIELD(ContextSection, skills, false, toml_read::flag(v, p)),
}};

// Only `project` is required, so a document without it fails with "missing field `project`" and no
// span.
constexpr std::array<Field<VelmoraConfig>, 9> kConfigFields{{
    ZORV_FIELD(VelmoraConfig, project, true, read_project_section(v, p)),
    ZORV_FIELD(VelmoraConfig, paths, false, read_paths_section(v, p)),
    ZORV_FIELD(VelmoraConfig, scan, false, read_scan_section(v, p)),
    ZORV_FIELD(VelmoraConfig, plan, false, read_plan_section(v, p)),
    ZORV_FIELD(VelmoraConfig, links, false, read_links_section(v, p)),
    ZORV_FIELD(VelmoraConfig, agent, false, read_agent_section(v, p)),
    ZORV_FIELD(VelmoraConfig, site, false, read_site_section(v, p)),
    ZORV_FIELD(VelmoraConfig, openspec, false, read_openspec_section(v, p)),
    ZORV_FIELD(VelmoraConfig, context, false, read_context_section(v, p)),
}};

#undef ZORV_FIELD

// Key defaults: the values of keys missing from a present section. They
// differ from the section defaults only for plan.priority and agent.adapters.
ProjectSection project_key_defaults() { return ProjectSection{}; }
// AgentSection{} has no adapters, so an [agent] section without an `adapters` key ends up with an
// empty map, while a file with no [agent] keeps the section default.
AgentSection agent_key_defaults() { return AgentSection{}; }
// paths and scan start from the full section defaults rather than the struct initializers.
PathsSection paths_key_defaults() { return default_paths_section(); }
ScanSection scan_key_defaults() { return default_scan_section(); }
PlanSection plan_key_defaults() { return PlanSection{}; }
LinksSection links_key_defaults() { return LinksSection{}; }
SiteSection site_key_defaults() { return SiteSection{}; }
OpenSpecSection openspec_key_defaults() { return OpenSpecSection{}; }
ContextSection context_key_defaults() { return ContextSection{}; }

}  // namespace

namespace {

// Generates read_<stem>_section, pairing k<Record>Fields with <stem>_key_defaults(); through
// read_record a section given as a table is read by key and one given as an array by position.
#define ZORV_SECTION_READERS(Record, stem, struct_name)                                                            \
    Record read_##stem##_section(const toml::node& value, const std::string& path) {                               \
        return toml_read::read_record<Record>(value, path, struct_name, k##Record##Fields, stem##_key_defaults()); \
    }

ZORV_SECTION_READERS(ProjectSection, project, "struct ProjectSection")
ZORV_SECTION_READERS(AgentSection, agent, "struct AgentSection")
ZORV_SECTION_READERS(PathsSection, paths, "struct PathsSection")
ZORV_SECTION_READERS(ScanSection, scan, "struct ScanSection")
ZORV_SECTION_READERS(PlanSection, plan, "struct PlanSection")
ZORV_SECTION_READERS(LinksSection, links, "struct LinksSection")
ZORV_SECTION_READERS(SiteSection, site, "struct SiteSection")
ZORV_SECTION_READERS(OpenSpecSection, openspec, "struct OpenSpecSection")
ZORV_SECTION_READERS(ContextSection, context, "struct ContextSection")

#undef ZORV_SECTION_READERS

}  // namespace

// Starts from the section defaults so a section the file leaves out keeps them; the empty path
// makes top-level keys their own key paths.
VelmoraConfig read_config_table(const toml::table& document) {
    return toml_read::visit_record<VelmoraConfig>(document, "", kConfigFields, config_section_defaults());
}

// The configuration given as an array of sections in kConfigFields order; element 0 is required
// since `project` is.
VelmoraConfig read_config_seq(const toml::array& sections) {
    return toml_read::visit_record_seq<VelmoraConfig>(sections, "", "struct VelmoraConfig", kConfigFields,
                                                      config_section_defaults());
}

// Parse errors and read errors both surface as TomlReadError, with no completion or validation
// afterwards.
VelmoraConfig read_config_text(std::string_view text) {
    auto document = parse_toml_document(text);
    return read_config_table(document);
}

}  // namespace zorv::project
