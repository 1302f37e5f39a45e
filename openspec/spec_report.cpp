/*
 * Converts the `requirements` items of spec-report notes into RequirementReport values and gathers
 * them from a folder of notes. load_spec_reports lists the folder's names and keeps the Markdown
 * notes whose front matter has type `spec-report` and a `requirements` sequence. It passes each
 * item of that sequence to deserialize_requirement_report. An item that throws is reported on
 * stderr and skipped, so one bad item never drops the rest of its note. A later item overwrites an
 * earlier one with the same id, both within a note and across notes taken in name order.
 */
#include "openspec/spec_report.hpp"

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "util/folder_listing.hpp"
#include "util/text_file.hpp"
#include "platform/console.hpp"
#include "platform/folder.hpp"
#include "knowledge/knowledge.hpp"
#include "platform/error.hpp"
#include "platform/path_text.hpp"
#include "project/error.hpp"
#include "util/utf8_text.hpp"

namespace zorv::openspec {

namespace fs = std::filesystem;
using knowledge::YamlValue;

namespace {

// How a value of the wrong kind is named in a reason.
std::string describe(const YamlValue& value) {
    switch (value.kind()) {
        case YamlValue::Kind::Null: return "null";
        case YamlValue::Kind::Bool: return fmt::format("boolean `{}`", value.as_bool());
        case YamlValue::Kind::Int: return fmt::format("integer `{}`", value.as_int());
        case YamlValue::Kind::Float: {
            auto text = fmt::format("{}", value.as_float());
            // An integral float prints without a point, so 2.0 formats as `2` and gets `.0` added
            // to read `2.0`. `1.5` and exponent forms keep their text, and text holding `n`, such
            // as the inf and nan spellings, is left alone.
            if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
            return fmt::format("floating point `{}`", text);
        }
        case YamlValue::Kind::String: return "string " + platform::debug_quote(value.as_string());
        case YamlValue::Kind::Sequence: return "sequence";
        case YamlValue::Kind::Mapping: return "map";
        // A tag is described by the value it wraps. A kind outside the listed ones falls through
        // to the plain word `value`.
        case YamlValue::Kind::Tagged: return describe(value.untagged());
    }
    return "value";
}

// Every conversion error passes through here and reads "invalid type: <kind>, expected <what>",
// for example for the integer 5 where a string is expected.
[[noreturn]] void invalid_type(const YamlValue& value, std::string_view expected) {
    throw project::CoreError::yaml(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

// The tag is dropped first, so `!t a/x` converts as the string `a/x`.
std::string expect_string(const YamlValue& value) {
    const YamlValue& v = value.untagged();
    if (!v.is_string()) invalid_type(v, "a string");
    return v.as_string();
}

}  // namespace

RequirementReport deserialize_requirement_report(const YamlValue& value) {
    const YamlValue& item = value.untagged();
    // A null item is let through. It has no fields, so it ends as missing field `id`, which is
    // what the tests expect.
    if (!item.is_null() && !item.is_mapping()) invalid_type(item, "struct RequirementReport");

    std::optional<std::string> id;
    std::optional<std::string> status;
    std::optional<std::vector<std::string>> evidence;
    // Kept apart from `finding` because a null finding leaves `finding` empty, yet a second
    // `finding` key must still count as a duplicate.
    bool finding_seen = false;
    std::optional<std::string> finding;

    // Keys other than the four fields are ignored, so extra keys such as `note` pass.
    for (const auto& entry : item.as_mapping().entries()) {
        const YamlValue& key = entry.key.untagged();
        if (!key.is_string()) invalid_type(key, "field identifier");
        const std::string& name = key.as_string();
        // The duplicate check runs on the untagged key before its value is looked at. So `!k id`
        // after `id` is a duplicate even when its value is well formed.
        bool duplicate = (name == "id" && id) || (name == "status" && status) || (name == "evidence" && evidence) ||
                         (name == "finding" && finding_seen);
        if (duplicate) throw project::CoreError::yaml(fmt::format("duplicate field `{}`", name));
        const YamlValue& v = entry.value.untagged();
        if (name == "id") {
            id = expect_string(v);
        } else if (name == "status") {
            status = expect_string(v);
        } else if (name == "evidence") {
            std::vector<std::string> items;
            if (v.is_sequence()) {
                for (const auto& element : v.items()) items.push_back(expect_string(element));
            } else if (!v.is_null()) {
                invalid_type(v, "a sequence");
            }
            // A null evidence counts as present and empty, so a later `evidence` key is still a
            // duplicate.
            evidence = std::move(items);
        } else if (name == "finding") {
            finding_seen = true;
            if (!v.is_null()) finding = expect_string(v);
        }
    }
    // `id` is checked before `status`, so an item missing both reports only `id`.
    if (!id) throw project::CoreError::yaml("missing field `id`");
    if (!status) throw project::CoreError::yaml("missing field `status`");
    return RequirementReport{std::move(*id), std::move(*status), evidence.value_or(std::vector<std::string>{}),
                             std::move(finding)};
}

ReportMap load_spec_reports(const fs::path& folder) {
    ReportMap reports;
    // Notes: none is read through a link, the folder's own included.
    if (platform::file_status_or_missing(folder, platform::Links::no_follow).is_link()) return reports;
    // A folder that does not exist yields no names and no output, as the tests show.
    const std::vector<std::string> names = platform::list_folder_sorted_if_possible(folder);
    for (const auto& name : names) {
        fs::path path = folder / platform::path_from_utf8(name);
        // In the tests, `i.MD` and a file named only `.md` are not taken.
        if (!util::has_md_extension(path)) continue;
        // A note the reader returns nothing for is skipped. In the tests this covers a note ending
        // in an invalid UTF-8 byte and a folder named `k.md`.
        auto text = util::read_utf8_file_below(folder, name);
        if (!text) continue;
        auto parsed = knowledge::parse_frontmatter(*text);
        if (!parsed) continue;
        const auto& frontmatter = parsed->first;
        const YamlValue* type = frontmatter.find("type");
        // The type is compared after untagging and case-sensitively. `!!str spec-report` matches;
        // `Spec-Report` does not.
        if (!type || type->untagged().string_value() != std::optional<std::string>("spec-report")) continue;
        const YamlValue* requirements = frontmatter.find("requirements");
        // A note whose `requirements` is missing, a map or a scalar is skipped without a warning.
        // Only items of a sequence are warned about.
        if (!requirements || !requirements->untagged().is_sequence()) continue;
        const auto& items = requirements->untagged().items();
        for (std::size_t i = 0; i < items.size(); ++i) {
            try {
                auto report = deserialize_requirement_report(items[i]);
                // The id is copied because the report itself is moved into the map.
                // insert_or_assign lets the item read last win.
                std::string id = report.id;
                reports.insert_or_assign(std::move(id), std::move(report));
            } catch (const project::CoreError& e) {
                // The index is the item's zero-based position in the note's list. The path goes
                // through a lossy UTF-8 conversion, so any file name can be printed.
                platform::write_text(stderr, fmt::format("aviso: {}: requirements[{}] inválido, se ignora ({})\n",
                                                         util::utf8_lossy(platform::utf8_of(path)), i, e.message()));
            }
        }
    }
    return reports;
}

}  // namespace zorv::openspec
