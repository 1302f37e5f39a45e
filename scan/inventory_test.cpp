/*
 * Tests that an inventory record is written as exactly known JSON text and read back to an equal
 * record. They also check that malformed input fails with exact messages and positions. Streaming
 * is covered: the sink overload of serialize_inventory must give the same bytes in pieces, and
 * read_inventory_file must give the same record and errors as parse_inventory on the whole text.
 * kExample and example_inventory are one worked pair. kCompact is the base that replace_once turns
 * into broken variants, error_of pulls out parse messages, and library_text builds a reference
 * text with nlohmann::json.
 */
#include "scan/inventory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/path_text.hpp"
#include "project/error.hpp"
#include "tests/support/e2e.hpp"
#include "util/utf8_text.hpp"

namespace zorv::scan {
namespace {

// The exact text serialize_inventory must give for example_inventory(): two-space indentation,
// `"key": value` with one space, empty arrays kept on one line as `[]`, and no newline after the
// closing brace.
const char* const kExample = R"json({
  "version": 1,
  "generated_at": "2025-03-04T09:15:27.481516200+00:00",
  "project_root": "C:\\work\\shop",
  "total_files": 4,
  "total_bytes": 5120,
  "languages": {
    "Markdown": {
      "files": 1,
      "bytes": 800,
      "lines": 20
    },
    "Python": {
      "files": 2,
      "bytes": 3900,
      "lines": 120
    },
    "TOML": {
      "files": 1,
      "bytes": 420,
      "lines": 18
    }
  },
  "manifests": [
    "pyproject.toml (python)"
  ],
  "frameworks": [],
  "entrypoints": [],
  "test_files": [
    "tests/test_cart.py"
  ],
  "test_frameworks": [
    "pytest"
  ],
  "disabled_tests": [],
  "ci_files": [],
  "doc_files": [
    "README.md"
  ],
  "markers": [
    {
      "kind": "TODO",
      "path": "shop/cart.py",
      "line": 42,
      "text": "total = round(total, 2)  # TODO: redondear con Decimal"
    }
  ],
  "git": null,
  "openspec": null,
  "modules": [
    {
      "name": "shop",
      "path": "shop",
      "files": 1,
      "bytes": 2600,
      "languages": [
        "Python"
      ],
      "has_tests": false,
      "recursive": true,
      "code_files": 1
    },
    {
      "name": "tests",
      "path": "tests",
      "files": 1,
      "bytes": 1300,
      "languages": [
        "Python"
      ],
      "has_tests": true,
      "recursive": true,
      "code_files": 1
    }
  ]
})json";

// Aggregates follow the JSON field order: languages are {files, bytes, lines}; modules are {name,
// path, files, bytes, languages, has_tests, recursive, code_files}.
Inventory example_inventory() {
    Inventory inv;
    inv.version = 1;
    inv.generated_at = "2025-03-04T09:15:27.481516200+00:00";
    inv.project_root = "C:\\work\\shop";
    inv.total_files = 4;
    inv.total_bytes = 5120;
    // Languages are inserted out of name order, yet kExample lists them Markdown, Python, TOML, so
    // the written order comes from the container's iteration and not from insertion.
    inv.languages["Python"] = {2, 3900, 120};
    inv.languages["TOML"] = {1, 420, 18};
    inv.languages["Markdown"] = {1, 800, 20};
    inv.manifests = {"pyproject.toml (python)"};
    inv.test_files = {"tests/test_cart.py"};
    inv.test_frameworks = {"pytest"};
    inv.doc_files = {"README.md"};
    inv.markers = {{"TODO", "shop/cart.py", 42, "total = round(total, 2)  # TODO: redondear con Decimal"}};
    inv.modules = {
        {"shop", "shop", 1, 2600, {"Python"}, false, true, 1},
        {"tests", "tests", 1, 1300, {"Python"}, true, true, 1},
    };
    return inv;
}

// Replaces only the first occurrence. A pattern that is not found records a non-fatal failure and
// returns the text unchanged, so a stale pattern shows up instead of quietly testing the
// unmodified base.
std::string replace_once(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A small valid inventory on one line, for building malformed variants.
const std::string kCompact = R"({"version":1,"generated_at":"t","project_root":"/r","total_files":0,"total_bytes":0,)"
                             R"("languages":{},"manifests":[],"frameworks":[],"entrypoints":[],"test_files":[],)"
                             R"("test_frameworks":[],"disabled_tests":[],"ci_files":[],"doc_files":[],"markers":[],)"
                             R"("git":null,"openspec":null,"modules":[]})";

// Returns the message of the CoreError that parse_inventory throws, after checking its kind is
// Json. Returns "<no error>" when parsing succeeds, so a comparison fails with a readable value;
// other exception types escape and fail the calling test.
std::string error_of(const std::string& text) {
    try {
        parse_inventory(text);
    } catch (const project::CoreError& e) {
        EXPECT_EQ(e.kind(), project::CoreErrorKind::Json);
        return e.message();
    }
    return "<no error>";
}

TEST(InventoryTest, WorkedExampleIsWrittenByteForByte) {
    EXPECT_EQ(serialize_inventory(example_inventory()), kExample);
}

// Parsing the text must give a record equal to the hand-built one, and writing that record again
// must reproduce the text unchanged.
TEST(InventoryTest, WorkedExampleReadsBackAndRewritesIdentically) {
    const Inventory parsed = parse_inventory(kExample);
    EXPECT_EQ(parsed, example_inventory());
    EXPECT_EQ(serialize_inventory(parsed), kExample);
}

TEST(InventoryTest, GitAndOpenSpecRecords) {
    Inventory inv = example_inventory();
    // A default GitStats writes commits_analyzed 0, last_commit as null, and empty authors and
    // hotspots.
    inv.git = GitStats{};
    inv.openspec = OpenSpecInventory{"openspec", {"checkout"}, {}, {}};
    const std::string text = serialize_inventory(inv);
    const std::string expected =
        "  \"git\": {\n"
        "    \"commits_analyzed\": 0,\n"
        "    \"last_commit\": null,\n"
        "    \"authors\": [],\n"
        "    \"hotspots\": {}\n"
        "  },\n"
        "  \"openspec\": {\n"
        "    \"path\": \"openspec\",\n"
        "    \"capabilities\": [\n"
        "      \"checkout\"\n"
        "    ],\n"
        "    \"changes_active\": [],\n"
        "    \"changes_archived\": []\n"
        "  },\n";
    // The git and openspec objects sit between markers and modules, one member per line, with
    // nested arrays broken onto their own lines when they have elements.
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_EQ(parse_inventory(text), inv);

    inv.git->commits_analyzed = 3;
    inv.git->last_commit = "abc|2025-01-01T00:00:00+00:00|init";
    inv.git->authors = {"3\tAna <ana@example.com>"};
    // Hotspots are given as b then a but must be written a then b, ordered by path.
    inv.git->hotspots = {{"src/b.rs", 1}, {"src/a.rs", 3}};
    const std::string with_history = serialize_inventory(inv);
    EXPECT_NE(with_history.find("    \"hotspots\": {\n"
                                "      \"src/a.rs\": 3,\n"
                                "      \"src/b.rs\": 1\n"
                                "    }\n"),
              std::string::npos)
        << with_history;
    EXPECT_EQ(parse_inventory(with_history), inv);
}

// Only the two string fields are set; everything else keeps its default, and version is written as
// 1.
TEST(InventoryTest, EmptyInventory) {
    Inventory inv;
    inv.generated_at = "2025-03-04T09:15:27+00:00";
    inv.project_root = "/r";
    const std::string text = serialize_inventory(inv);
    // Every empty object or array is written as `{}` or `[]` on the key's own line, and git and
    // openspec default to null.
    EXPECT_EQ(text,
              "{\n"
              "  \"version\": 1,\n"
              "  \"generated_at\": \"2025-03-04T09:15:27+00:00\",\n"
              "  \"project_root\": \"/r\",\n"
              "  \"total_files\": 0,\n"
              "  \"total_bytes\": 0,\n"
              "  \"languages\": {},\n"
              "  \"manifests\": [],\n"
              "  \"frameworks\": [],\n"
              "  \"entrypoints\": [],\n"
              "  \"test_files\": [],\n"
              "  \"test_frameworks\": [],\n"
              "  \"disabled_tests\": [],\n"
              "  \"ci_files\": [],\n"
              "  \"doc_files\": [],\n"
              "  \"markers\": [],\n"
              "  \"git\": null,\n"
              "  \"openspec\": null,\n"
              "  \"modules\": []\n"
              "}");
    EXPECT_EQ(parse_inventory(text), inv);
}

TEST(InventoryTest, StringEscapes) {
    Inventory inv;
    inv.markers = {
        {"TODO", "src/ñandú/a/b.rs", 1, std::string("tab\there \"q\" back\\slash \x01\x1f\b\f\n\r del\x7f é/€")}};
    const std::string text = serialize_inventory(inv);
    EXPECT_NE(text.find(R"("path": "src/ñandú/a/b.rs")"), std::string::npos) << text;
    EXPECT_NE(text.find("\"text\": \"tab\\there \\\"q\\\" back\\\\slash \\u0001\\u001f\\b\\f\\n\\r del\x7f é/€\""),
              std::string::npos)
        << text;
    EXPECT_EQ(parse_inventory(text), inv);
}

// All four languages have zero stats, so the written order must be by name: Markdown < Python <
// TOML < TypeScript.
TEST(InventoryTest, LanguagesOrderByBytes) {
    Inventory inv;
    for (const char* name : {"TypeScript", "Python", "TOML", "Markdown"}) inv.languages[name] = {};
    const std::string text = serialize_inventory(inv);
    const auto md = text.find("\"Markdown\"");
    const auto py = text.find("\"Python\"");
    const auto toml = text.find("\"TOML\"");
    const auto ts = text.find("\"TypeScript\"");
    EXPECT_LT(md, py);
    EXPECT_LT(py, toml);
    EXPECT_LT(toml, ts);
}

TEST(InventoryTest, AcceptedVariants) {
    // Every variant below must read as the same record as the compact base, or differ only where
    // stated.
    const Inventory base = parse_inventory(kCompact);

    // Whitespace after the closing brace.
    EXPECT_EQ(parse_inventory(kCompact + "\n \t\r\n"), base);

    // git and openspec null or left out; last_commit likewise.
    std::string no_git = replace_once(kCompact, R"("git":null,"openspec":null,)", "");
    EXPECT_EQ(parse_inventory(no_git), base);
    // last_commit is left out of git here and must read as absent, not as an empty string.
    const std::string git = replace_once(kCompact, R"("git":null)",
                                         R"("git":{"commits_analyzed":2,"authors":[],"hotspots":{"a":1,"a":5}})");
    const Inventory with_git = parse_inventory(git);
    ASSERT_TRUE(with_git.git);
    EXPECT_FALSE(with_git.git->last_commit);
    EXPECT_EQ(with_git.git->hotspots.at("a"), 5u);  // a repeated map key keeps its last value

    // Unknown keys (including another letter case) are skipped whole.
    const std::string unknown = replace_once(kCompact, "{", R"({"Version":7,"extra":{"a":[1,{"b":null}],"c":"x"},)");
    EXPECT_EQ(parse_inventory(unknown), base);

    // Largest u32 marker line.
    const std::string max_line = replace_once(kCompact, R"("markers":[])",
                                              R"("markers":[{"kind":"TODO","path":"a","line":4294967295,"text":"t"}])");
    EXPECT_EQ(parse_inventory(max_line).markers.at(0).line, 4294967295u);

    // Modules without recursive / code_files, in object and array form.
    const std::string modules =
        replace_once(kCompact, R"("modules":[])",
                     R"("modules":[{"name":"a","path":"a","files":1,"bytes":2,"languages":["Go"],"has_tests":false},)"
                     R"(["b","b",3,4,[],true]])");
    const Inventory with_modules = parse_inventory(modules);
    ASSERT_EQ(with_modules.modules.size(), 2u);
    EXPECT_EQ(with_modules.modules[0], (ModuleInfo{"a", "a", 1, 2, {"Go"}, false, true, 0}));
    EXPECT_EQ(with_modules.modules[1], (ModuleInfo{"b", "b", 3, 4, {}, true, true, 0}));

    // The whole inventory as an array of its 18 values.
    const std::string array_form = R"([1,"t","/r",0,0,{},[],[],[],[],[],[],[],[],[],null,null,[]])";
    EXPECT_EQ(parse_inventory(array_form), base);
}

TEST(InventoryTest, MalformedInputsGiveExactMessages) {
    // Each parse message ends with " at line N column M"; the loop checks the suffix is there,
    // then compares the rest.
    const std::regex position(" at line [0-9]+ column [0-9]+$");
    struct Case {
        std::string text;
        std::string message;  // without the position
    };
    const std::string marker_prefix = R"("markers":[{"kind":"TODO","path":"a","line":)";
    auto with_marker_line = [&](const std::string& line) {
        return replace_once(kCompact, R"("markers":[])", marker_prefix + line + R"(,"text":"t"}])");
    };
    auto with_module = [&](const std::string& module) {
        return replace_once(kCompact, R"("modules":[])", "\"modules\":[" + module + "]");
    };
    // The expected texts cover empty input, a leading UTF-8 byte order mark, wrong top-level
    // types, trailing text, missing, case-mismatched and duplicate fields, number types and ranges
    // (u64 totals, u32 marker lines), container kinds, array-form lengths and commas, and
    // tokenizer errors.
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value"},
        {"   ", "EOF while parsing a value"},
        {"\xEF\xBB\xBF" + kCompact, "expected value"},
        {"\"x\"", "invalid type: string \"x\", expected struct Inventory"},
        {"5", "invalid type: integer `5`, expected struct Inventory"},
        {"null", "invalid type: null, expected struct Inventory"},
        {kCompact + "x", "trailing characters"},
        {kCompact + "\n}", "trailing characters"},
        {replace_once(kCompact, R"("version":1,)", ""), "missing field `version`"},
        {replace_once(kCompact, R"("version":1,)", R"("Version":1,)"), "missing field `version`"},
        {replace_once(kCompact, R"("modules":[])", R"("modules":[],"modules":[])"), "duplicate field `modules`"},
        {replace_once(kCompact, R"("total_files":0)", R"("total_files":1.5)"),
         "invalid type: floating point `1.5`, expected u64"},
        {replace_once(kCompact, R"("total_files":0)", R"("total_files":"0")"),
         "invalid type: string \"0\", expected u64"},
        {replace_once(kCompact, R"("total_files":0)", R"("total_files":99999999999999999999)"),
         "invalid value: integer `99999999999999999999`, expected u64"},
        {with_marker_line("4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {with_marker_line("-1"), "invalid value: integer `-1`, expected u32"},
        {replace_once(kCompact, R"("manifests":[])", R"("manifests":{})"), "invalid type: map, expected a sequence"},
        {replace_once(kCompact, R"("languages":{})", R"("languages":[])"), "invalid type: sequence, expected a map"},
        {replace_once(kCompact, R"("project_root":"/r")", R"("project_root":null)"),
         "invalid type: null, expected a string"},
        {replace_once(kCompact, R"("languages":{})", R"("languages":{"Go":{"files":1,"bytes":2}})"),
         "missing field `lines`"},
        {replace_once(kCompact, R"("languages":{})", R"("languages":{"Go":7})"),
         "invalid type: integer `7`, expected struct LanguageStats"},
        {replace_once(kCompact, R"("git":null)", R"("git":{"commits_analyzed":0,"authors":[]})"),
         "missing field `hotspots`"},
        {replace_once(kCompact, R"("openspec":null)", R"("openspec":{"path":"o"})"), "missing field `capabilities`"},
        {with_module(R"(["a","a",1,2,[]])"), "invalid length 5, expected struct ModuleInfo with 8 elements"},
        {with_module(R"(["a","a",1,2,[],false,true,0,1])"), "trailing characters"},
        {with_module(R"({"name":"a","path":"a","files":1,"bytes":2,"languages":[],"has_tests":1})"),
         "invalid type: integer `1`, expected a boolean"},
        {R"([1,"t","/r",0,0,{},[],[],[],[],[],[],[],[],[],null,null])",
         "invalid length 17, expected struct Inventory with 18 elements"},
        {R"([1,"t","/r",0,0,{},[],[],[],[],[],[],[],[],[],null,null,[],1])", "trailing characters"},
        {R"([1,"t","/r",0,0,{},[],[],[],[],[],[],[],[],[],null,null,[],])", "trailing comma"},
        {R"([1,"t","/r",0,0,{},[],[],[],[],[],[],[],[],[],null,null])" + std::string(" "),
         "invalid length 17, expected struct Inventory with 18 elements"},
        // Syntax.
        {"{", "EOF while parsing an object"},
        {R"({"version")", "EOF while parsing an object"},
        {R"({"version" 1})", "expected `:`"},
        {R"({"version":1 "x":2})", "expected `,` or `}`"},
        {R"({"version":1,})", "trailing comma"},
        {R"({1:2})", "key must be a string"},
        {R"({version:1})", "expected `\"`"},
        {R"({"version":1,"generated_at":"abc)", "EOF while parsing a string"},
        {R"({"generated_at":"a\qb"})", "invalid escape"},
        {R"({"generated_at":"a\u12G4"})", "invalid escape"},
        {R"({"generated_at":"\uDC00"})", "lone leading surrogate in hex escape"},
        {R"({"generated_at":"\uD800x"})", "unexpected end of hex escape"},
        {"{\"generated_at\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"{\"generated_at\":\"a\xFF\"}", "invalid unicode code point"},
        {R"({"extra":[1,2)", "EOF while parsing a list"},
        {R"({"extra":[1 2]})", "expected `,` or `]`"},
        {R"({"extra":[1,]})", "trailing comma"},
        {R"({"extra":tru})", "expected ident"},
        {R"({"extra":nul)", "EOF while parsing a value"},
        {R"({"extra":})", "expected value"},
        {R"({"extra":01})", "invalid number"},
        {R"({"extra":1.})", "invalid number"},
        {R"({"extra":-})", "invalid number"},
        {R"({"extra":1e999})", "number out of range"},
    };
    // A failing case prints its input and full message, so the broken variant can be seen without
    // rerunning.
    for (const auto& c : cases) {
        const std::string message = error_of(c.text);
        EXPECT_TRUE(std::regex_search(message, position)) << c.text << " -> " << message;
        EXPECT_EQ(std::regex_replace(message, position, ""), c.message) << c.text;
    }
}

// Markers are read in one pass when they are laid out as the writer lays them
// out; every other layout must read the same as it did by the general way.
TEST(InventoryTest, MarkersReadTheSameInAnyLayout) {
    // Puts the given elements, already joined by commas, into the compact base's empty markers
    // array.
    const auto with_markers = [](const std::string& elements) {
        return replace_once(kCompact, R"("markers":[])", "\"markers\":[" + elements + "]");
    };
    // A marker text thousands of characters long.
    const std::string long_text(5000, 'x');
    const std::vector<std::string> accepted = {
        "{\n      \"kind\": \"TODO\",\n      \"path\": \"src/a.c\",\n      \"line\": 7,\n      \"text\": \"t\"\n    }",
        R"({"kind":"FIXME","path":"b","line":0,"text":""})",
        R"( { "kind" : "HACK" , "path" : "c" , "line" : 4294967295 , "text" : "a b~" } )",
        R"({"kind":"TODO","path":"d","line":1,"text":"comillas \" y \\ barra"})",
        R"({"kind":"TODO","path":"ruta/é","line":2,"text":"\u00e9\t"})",
        R"({"text":"orden","line":3,"path":"e","kind":"XXX"})",
        R"({"kind":"TODO","extra":[1,{"a":null}],"path":"f","line":4,"text":"de más"})",
        R"({"\u006bind":"TODO","path":"g","line":5,"text":"clave con escape"})",
        R"({"kind":"TODO","path":"h","line":6,"text":")" + long_text + R"("})",
        R"(["TODO","i",8,"en lista"])",
        "{\"kind\":\"TODO\",\"path\":\"j\",\"line\":9,\"text\":\"\x7f\"}",
        R"({"kind":"TODO","path":"k","line":-0,"text":"menos cero"})",
    };
    std::string all;
    for (const auto& element : accepted) all += (all.empty() ? "" : ",") + element;
    const MarkerList read = parse_inventory(with_markers(all)).markers;
    // nlohmann::json parses the same elements independently; each marker read by the inventory
    // parser must match it value for value.
    const nlohmann::json reference = nlohmann::json::parse("[" + all + "]");
    ASSERT_EQ(read.size(), reference.size());
    for (std::size_t k = 0; k < read.size(); ++k) {
        const auto& r = reference[k];
        const bool object = r.is_object();
        EXPECT_EQ(read.kind(k), object ? r["kind"] : r[0]) << accepted[k];
        EXPECT_EQ(read.path(k), object ? r["path"] : r[1]) << accepted[k];
        // The line goes through get<std::uint32_t>, so the -0 element must read as 0 on both
        // sides.
        EXPECT_EQ(read.line(k), object ? r["line"].get<std::uint32_t>() : r[2].get<std::uint32_t>()) << accepted[k];
        EXPECT_EQ(read.text(k), object ? r["text"] : r[3]) << accepted[k];
    }

    const std::regex position(" at line [0-9]+ column [0-9]+$");
    // Refused elements: a leading zero, fractions and exponents (1e2 is reported as `100.0`), a
    // quoted number, a duplicate member, a missing member, a raw tab in a string, a trailing
    // comma, and an unclosed object.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"({"kind":"TODO","path":"a","line":007,"text":"t"})", "invalid number"},
        {R"({"kind":"TODO","path":"a","line":1.5,"text":"t"})", "invalid type: floating point `1.5`, expected u32"},
        {R"({"kind":"TODO","path":"a","line":1e2,"text":"t"})", "invalid type: floating point `100.0`, expected u32"},
        {R"({"kind":"TODO","path":"a","line":"1","text":"t"})", "invalid type: string \"1\", expected u32"},
        {R"({"kind":"TODO","kind":"TODO","path":"a","line":1,"text":"t"})", "duplicate field `kind`"},
        {R"({"kind":"TODO","path":"a","line":1})", "missing field `text`"},
        {"{\"kind\":\"TODO\",\"path\":\"a\",\"line\":1,\"text\":\"a\tb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string"},
        {R"({"kind":"TODO","path":"a","line":1,"text":"t",})", "trailing comma"},
        {R"({"kind":"TODO","path":"a","line":1,"text":"t")", "expected `,` or `}`"},
    };
    for (const auto& [element, message] : refused) {
        const std::string error = error_of(with_markers(element));
        EXPECT_TRUE(std::regex_search(error, position)) << element << " -> " << error;
        EXPECT_EQ(std::regex_replace(error, position, ""), message) << element;
    }
}

TEST(InventoryTest, NestingLimit) {
    // Wraps `levels` nested empty arrays in an object under an unknown key, so only depth decides
    // between success and failure.
    auto nested = [](int levels) { return R"({"extra":)" + std::string(levels, '[') + std::string(levels, ']') + "}"; };
    // The top object is one level; 127 more arrays reach exactly 128.
    EXPECT_EQ(error_of(nested(127)), "missing field `version` at line 1 column 264");
    // One more array gives 129 levels with the top object. Only the message prefix is checked,
    // since the column depends on where depth is counted.
    EXPECT_EQ(error_of(nested(128)).rfind("recursion limit exceeded at line 1 column ", 0), 0u);
}

TEST(InventoryTest, ErrorPositionCountsLines) {
    const std::string text = "{\n  \"version\": 1,\n  \"version\": 2\n}";
    EXPECT_EQ(error_of(text), "duplicate field `version` at line 3 column 11");
    EXPECT_EQ(error_of("{\n}"), "missing field `version` at line 2 column 1");
}

TEST(InventoryTest, GeneratedAtDigits) {
    using namespace std::chrono;
    // A fixed instant, so each case differs only in its sub-second fraction.
    const auto base = sys_days{year{2025} / 3 / 4} + hours{9} + minutes{15} + seconds{27};
    struct Case {
        nanoseconds fraction;
        const char* text;
    } cases[] = {
        {nanoseconds{0}, "2025-03-04T09:15:27+00:00"},
        {nanoseconds{481000000}, "2025-03-04T09:15:27.481+00:00"},
        {nanoseconds{481516000}, "2025-03-04T09:15:27.481516+00:00"},
        {nanoseconds{481516200}, "2025-03-04T09:15:27.481516200+00:00"},
        {nanoseconds{1}, "2025-03-04T09:15:27.000000001+00:00"},
    };
    for (const auto& c : cases) {
        // The sum is cast to the system clock's own tick before formatting, as format_generated_at
        // takes a system_clock::time_point.
        const auto tp = time_point_cast<system_clock::duration>(base + c.fraction);
        EXPECT_EQ(format_generated_at(tp), c.text);
    }
}

// The text the JSON library gives for the same document built as a tree,
// pretty with two spaces, broken UTF-8 replaced: what the streaming writer must
// match byte for byte.
std::string library_text(const Inventory& inv) {
    using ojson = nlohmann::ordered_json;
    auto strings = [](const std::vector<std::string>& items) {
        ojson array = ojson::array();
        for (const auto& item : items) array.push_back(item);
        return array;
    };
    // ordered_json keeps keys in insertion order, so the members come out in the same order the
    // streaming writer uses.
    ojson root = ojson::object();
    root["version"] = inv.version;
    root["generated_at"] = inv.generated_at;
    root["project_root"] = inv.project_root;
    root["total_files"] = inv.total_files;
    root["total_bytes"] = inv.total_bytes;
    ojson languages = ojson::object();
    // Iterates the same containers as the writer, so map keys follow the container's order on both
    // sides.
    for (const auto& [name, stats] : inv.languages) {
        languages[name] = ojson{{"files", stats.files}, {"bytes", stats.bytes}, {"lines", stats.lines}};
    }
    root["languages"] = languages;
    root["manifests"] = strings(inv.manifests);
    root["frameworks"] = strings(inv.frameworks);
    root["entrypoints"] = strings(inv.entrypoints);
    root["test_files"] = strings(inv.test_files);
    root["test_frameworks"] = strings(inv.test_frameworks);
    root["disabled_tests"] = strings(inv.disabled_tests);
    root["ci_files"] = strings(inv.ci_files);
    root["doc_files"] = strings(inv.doc_files);
    ojson markers = ojson::array();
    for (const Marker& m : inv.markers) {
        markers.push_back(ojson{{"kind", m.kind}, {"path", m.path}, {"line", m.line}, {"text", m.text}});
    }
    root["markers"] = markers;
    if (inv.git) {
        ojson hotspots = ojson::object();
        // Hotspots are added in the container's order, which for sorted keys puts "src/a.rs"
        // before "src/b.rs".
        for (const auto& [path, count] : inv.git->hotspots) hotspots[path] = count;
        root["git"] = ojson{{"commits_analyzed", inv.git->commits_analyzed},
                            {"last_commit", inv.git->last_commit ? ojson(*inv.git->last_commit) : ojson(nullptr)},
                            {"authors", strings(inv.git->authors)},
                            {"hotspots", hotspots}};
    } else {
        root["git"] = nullptr;
    }
    if (inv.openspec) {
        root["openspec"] = ojson{{"path", inv.openspec->path},
                                 {"capabilities", strings(inv.openspec->capabilities)},
                                 {"changes_active", strings(inv.openspec->changes_active)},
                                 {"changes_archived", strings(inv.openspec->changes_archived)}};
    } else {
        root["openspec"] = nullptr;
    }
    ojson modules = ojson::array();
    for (const auto& m : inv.modules) {
        modules.push_back(ojson{{"name", m.name},
                                {"path", m.path},
                                {"files", m.files},
                                {"bytes", m.bytes},
                                {"languages", strings(m.languages)},
                                {"has_tests", m.has_tests},
                                {"recursive", m.recursive},
                                {"code_files", m.code_files}});
    }
    root["modules"] = modules;
    // Indent 2 with spaces and no ASCII escaping, so non-ASCII text stays raw. The replace handler
    // turns each broken UTF-8 sequence into U+FFFD, which is what serialize_inventory must match.
    return root.dump(2, ' ', false, ojson::error_handler_t::replace);
}

// Many markers of every sort: plain ones file after file, texts to escape,
// non-ASCII and broken UTF-8, texts too long to be written in one piece; odd
// keys in the maps.
Inventory varied_inventory(std::size_t markers) {
    Inventory inv = example_inventory();
    // Broken UTF-8 goes into a map key, a list item, git strings and hotspot paths, and a module
    // name, so every kind of field is checked for replacement.
    inv.languages["Bro\xffken"] = {1, 2, 3};
    inv.manifests.push_back("a\xc3.toml (cargo)");
    inv.git = GitStats{7, "h|d|s\tt", {"2\tAna <a@x>"}, {{"src/\xe2\x82.rs", 4}, {"src/a.rs", 9}}};
    inv.openspec = OpenSpecInventory{"openspec", {"auth"}, {"add-\"x\""}, {}};
    inv.modules.push_back({"m\xed\xa0\x80", "m", 1, 1, {"Go"}, false, false, 0});
    // Texts cycled into markers: plain, needing escapes, multi-byte and four-byte UTF-8, broken
    // and truncated sequences, empty, and one longer than the writer's 2048-byte per-element
    // buffer.
    const std::string texts[] = {
        "// TODO: plain text",
        "tab\there \"q\" back\\slash \x01\x1f\b\f del\x7f",
        "ñandú € 𝄞",
        "broken \xff\xfe end",
        "cut \xe2\x82",
        "",
        std::string(3000, 'x'),
    };
    for (std::size_t i = 0; i < markers; ++i) {
        // Paths change every 7 markers, so neighbours share a path as a real scan file does. Every
        // 97th marker from index 3 (3, 100, 197, ...) gets a path with an invalid UTF-8 sequence
        // instead.
        const std::string path = i % 97 == 3 ? "odd/\xc0\xafpath.c" : "src/f" + std::to_string(i / 7) + ".c";
        const std::string kind = i % 50 == 0 ? "todo" : (i % 5 == 0 ? "DEPRECATED" : "TODO");
        // Lines are i*13 mod 100000. Every 11th marker takes texts[(i/11) % 7], for example i = 22
        // takes texts[2]; the rest are the plain text with i appended.
        inv.markers.push_back(Marker{kind, path, static_cast<std::uint32_t>(i * 13 % 100000),
                                     i % 11 == 0 ? texts[i / 11 % std::size(texts)] : texts[0] + std::to_string(i)});
    }
    return inv;
}

TEST(InventoryTest, TextMatchesTheJsonLibraryAndStreamsInPieces) {
    // 0 and 1 are the edge cases, 40 stays well within one piece, and 30000 fills several
    // one-mebibyte pieces while staying below the 65536-marker threshold for writing on several
    // threads.
    for (const std::size_t markers : {std::size_t{0}, std::size_t{1}, std::size_t{40}, std::size_t{30000}}) {
        const Inventory inv = varied_inventory(markers);
        const std::string text = serialize_inventory(inv);
        // ASSERT stops the loop here, since the streamed comparison means nothing if the plain
        // text is already wrong.
        ASSERT_EQ(text, library_text(inv)) << markers;

        std::string streamed;
        std::size_t pieces = 0;
        serialize_inventory(inv, [&](std::string_view piece) {
            streamed.append(piece);
            ++pieces;
        });
        EXPECT_EQ(streamed, text) << markers;
        if (markers == 30000) {
            // At one mebibyte a piece, the 30000-marker text must be handed over in more than two
            // sink calls.
            EXPECT_GT(pieces, 2u);  // several mebibytes
        }
    }
}

TEST(InventoryTest, LongMarkerListsStreamTheSameText) {
    // Enough markers to be written on several threads when streamed.
    const Inventory inv = varied_inventory(300000);
    std::string streamed;
    serialize_inventory(inv, [&](std::string_view piece) { streamed.append(piece); });
    // EXPECT_TRUE rather than EXPECT_EQ, so a failure does not print both multi-megabyte strings.
    EXPECT_TRUE(streamed == serialize_inventory(inv));
}

TEST(InventoryTest, FailingSinkStopsTheWriting) {
    // The first size throws from the sink's own thread during single-threaded writing; the second
    // throws while worker threads are writing marker runs.
    for (const std::size_t markers : {std::size_t{30000}, std::size_t{300000}}) {
        const Inventory inv = varied_inventory(markers);
        std::size_t pieces = 0;
        EXPECT_THROW(serialize_inventory(inv,
                                         [&](std::string_view) {
                                             // The second piece throws. The exception must reach
                                             // the caller, and no piece may be handed to the sink
                                             // after it.
                                             if (++pieces == 2) throw std::runtime_error("disco lleno");
                                         }),
                     std::runtime_error);
        EXPECT_EQ(pieces, 2u);
    }
}

TEST(InventoryTest, MarkerArraysLookTheSameWherever) {
    // A writer of another document refuses broken UTF-8; the rest varies.
    MarkerList markers;
    for (const Marker& m : varied_inventory(200).markers) {
        if (util::is_valid_utf8(m.path) && util::is_valid_utf8(m.text)) markers.push_back(m);
    }
    const std::vector<Marker> as_vector(markers.begin(), markers.end());
    // Writes the markers two objects deep, so the array's indentation is learned from an outer
    // writer's nesting, not from the top level.
    auto nested = [](auto write) {
        util::JsonWriter w([] { throw std::invalid_argument("broken"); });
        w.begin('{');
        w.key("outer");
        w.begin('{');
        write(w);
        w.end('}');
        w.end('}');
        return w.out;
    };
    const std::string from_list = nested([&](util::JsonWriter& w) { write_markers_json(w, markers); });
    const std::string from_vector = nested([&](util::JsonWriter& w) { write_markers_json(w, as_vector); });
    // The MarkerList overload and the vector overload must give identical text.
    EXPECT_EQ(from_list, from_vector);
    // Two levels deep, the "markers" key is indented 4 spaces and each element's members 8.
    EXPECT_NE(from_list.find(
                  "\n    \"markers\": [\n      {\n        \"kind\": \"TODO\",\n        \"path\": \"shop/cart.py\",\n"),
              std::string::npos)
        << from_list.substr(0, 200);
}

// The file read as a stream, in pieces of a mebibyte: the same record as the
// whole text gives, the markers handed over one by one in order, and the same
// errors at the same positions wherever a piece ends.
TEST(InventoryTest, ReadingAFileAsAStreamMatchesTheWholeText) {
    const testing::TempDir dir;
    const std::filesystem::path file = dir.path() / "inventory.json";
    const std::string text = serialize_inventory(varied_inventory(30000));
    // More than 5 << 19 bytes (2.5 MiB), so the file is read in at least three one-mebibyte
    // pieces.
    ASSERT_GT(text.size(), std::size_t{5} << 19);
    testing::write_text(file, text);

    MarkerList handed;
    Inventory streamed =
        read_inventory_file(file, [&](const MarkerView& m) { handed.append(m.kind, m.path, m.line, m.text); });
    EXPECT_TRUE(streamed.markers.empty());
    const Inventory whole = parse_inventory(text);
    // The markers handed over, collected into a list, must equal the markers of the whole-text
    // parse.
    EXPECT_TRUE(handed == whole.markers);
    streamed.markers = whole.markers;
    EXPECT_TRUE(streamed == whole);

    // Rewrites the file with broken text and returns the first cause of the CoreError. The top
    // message must name the file; "<no cause>" or "<no error>" make a mismatch readable.
    auto stream_error = [&](const std::string& broken) {
        testing::write_text(file, broken);
        try {
            read_inventory_file(file, [](const MarkerView&) {});
        } catch (const project::CoreError& e) {
            // Named first, the reader's own message below.
            EXPECT_EQ(e.message(), "no se pudo leer " + platform::utf8_of(file));
            return e.causes().empty() ? std::string("<no cause>") : e.causes().front();
        }
        return std::string("<no error>");
    };
    // Pieces end at whole mebibytes (a little later where a sequence was
    // read across the end of one).
    std::vector<std::size_t> places = {0, 1, text.size() - 1};
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{2} << 20}) {
        for (std::size_t at : {piece - 1, piece, piece + 1}) places.push_back(at);
    }
    for (const std::size_t at : places) {
        // Cut there; a control character, a broken UTF-8 sequence or a stray
        // closing brace put there.
        for (const std::string& broken :
             {text.substr(0, at), std::string(text).replace(at, 1, "\x01"), std::string(text).replace(at, 1, "\xc3"),
              std::string(text).replace(at, 1, "}")}) {
            // The stream reader's error, position included, must equal the whole-text parser's for
            // the same broken text.
            EXPECT_EQ(stream_error(broken), error_of(broken)) << "at " << at;
        }
    }
    // A missing file is an IoError, not a JSON CoreError.
    EXPECT_THROW(read_inventory_file(dir.path() / "missing.json", [](const MarkerView&) {}), platform::IoError);
}

TEST(MarkerListTest, StoresReadsCopiesAndCompares) {
    MarkerList list;
    EXPECT_TRUE(list.empty());
    // at() on an empty list throws std::out_of_range.
    EXPECT_THROW(list.at(0), std::out_of_range);
    // Past several entry and text blocks, with texts longer than a block.
    std::vector<Marker> want;
    for (std::uint32_t i = 0; i < 5000; ++i) {
        // Most texts are short. Every 1000th (i = 999, 1999, ...) is at least 20999 characters
        // long, and each i divisible by 3 gets kind "HACK".
        const std::string text = i % 1000 == 999 ? std::string(20000 + i, 't') : "texto " + std::to_string(i);
        want.push_back(Marker{i % 3 ? "TODO" : "HACK", "p/" + std::to_string(i / 4), i, text});
        list.push_back(want.back());
    }
    ASSERT_EQ(list.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(list[i], want[i]) << i;
    EXPECT_EQ(list.at(4999), want.back());
    // Iterating begin() to end() yields the markers in insertion order.
    EXPECT_EQ(std::vector<Marker>(list.begin(), list.end()), want);

    MarkerList copy = list;
    EXPECT_EQ(copy, list);
    copy.push_back(Marker{"XXX", "z", 1, ""});
    // Appending one marker to the copy must leave the original unchanged and make the two unequal.
    EXPECT_FALSE(copy == list);
    copy = list;
    EXPECT_EQ(copy, list);
    MarkerList moved = std::move(copy);
    EXPECT_EQ(moved, list);
    // A moved-from list must be empty and still accept new markers.
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty and usable
    copy.push_back(Marker{"XXX", "z", 1, "again"});
    EXPECT_EQ(copy.at(0).text, "again");

    list.clear();
    EXPECT_TRUE(list.empty());
    // Assigning from a braced list replaces the contents. The kind, path and text accessors read
    // single fields without building a Marker.
    list = {{"FIXME", "a", 2, "x"}};
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.at(0), (Marker{"FIXME", "a", 2, "x"}));
    EXPECT_EQ(list.kind(0), "FIXME");
    EXPECT_EQ(list.path(0), "a");
    EXPECT_EQ(list.text(0), "x");
}

}  // namespace
}  // namespace zorv::scan
