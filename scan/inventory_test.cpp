#include "scan/inventory.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "project/error.hpp"

namespace zorv::scan {
namespace {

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

Inventory example_inventory() {
    Inventory inv;
    inv.version = 1;
    inv.generated_at = "2025-03-04T09:15:27.481516200+00:00";
    inv.project_root = "C:\\work\\shop";
    inv.total_files = 4;
    inv.total_bytes = 5120;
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

std::string replace_once(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A small valid inventory on one line, for building malformed variants.
const std::string kCompact =
    R"({"version":1,"generated_at":"t","project_root":"/r","total_files":0,"total_bytes":0,)"
    R"("languages":{},"manifests":[],"frameworks":[],"entrypoints":[],"test_files":[],)"
    R"("test_frameworks":[],"disabled_tests":[],"ci_files":[],"doc_files":[],"markers":[],)"
    R"("git":null,"openspec":null,"modules":[]})";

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

TEST(InventoryTest, WorkedExampleReadsBackAndRewritesIdentically) {
    const Inventory parsed = parse_inventory(kExample);
    EXPECT_EQ(parsed, example_inventory());
    EXPECT_EQ(serialize_inventory(parsed), kExample);
}

TEST(InventoryTest, GitAndOpenSpecRecords) {
    Inventory inv = example_inventory();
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
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_EQ(parse_inventory(text), inv);

    inv.git->commits_analyzed = 3;
    inv.git->last_commit = "abc|2025-01-01T00:00:00+00:00|init";
    inv.git->authors = {"3\tAna <ana@example.com>"};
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

TEST(InventoryTest, EmptyInventory) {
    Inventory inv;
    inv.generated_at = "2025-03-04T09:15:27+00:00";
    inv.project_root = "/r";
    const std::string text = serialize_inventory(inv);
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
    inv.markers = {{"TODO", "src/ñandú/a/b.rs", 1,
                    std::string("tab\there \"q\" back\\slash \x01\x1f\b\f\n\r del\x7f é/€")}};
    const std::string text = serialize_inventory(inv);
    EXPECT_NE(text.find(R"("path": "src/ñandú/a/b.rs")"), std::string::npos) << text;
    EXPECT_NE(text.find("\"text\": \"tab\\there \\\"q\\\" back\\\\slash \\u0001\\u001f\\b\\f\\n\\r del\x7f é/€\""),
              std::string::npos)
        << text;
    EXPECT_EQ(parse_inventory(text), inv);
}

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
    const Inventory base = parse_inventory(kCompact);

    // Whitespace after the closing brace.
    EXPECT_EQ(parse_inventory(kCompact + "\n \t\r\n"), base);

    // git and openspec null or left out; last_commit likewise.
    std::string no_git = replace_once(kCompact, R"("git":null,"openspec":null,)", "");
    EXPECT_EQ(parse_inventory(no_git), base);
    const std::string git = replace_once(
        kCompact, R"("git":null)", R"("git":{"commits_analyzed":2,"authors":[],"hotspots":{"a":1,"a":5}})");
    const Inventory with_git = parse_inventory(git);
    ASSERT_TRUE(with_git.git);
    EXPECT_FALSE(with_git.git->last_commit);
    EXPECT_EQ(with_git.git->hotspots.at("a"), 5u);  // a repeated map key keeps its last value

    // Unknown keys (including another letter case) are skipped whole.
    const std::string unknown =
        replace_once(kCompact, "{", R"({"Version":7,"extra":{"a":[1,{"b":null}],"c":"x"},)");
    EXPECT_EQ(parse_inventory(unknown), base);

    // Largest u32 marker line.
    const std::string max_line =
        replace_once(kCompact, R"("markers":[])", R"("markers":[{"kind":"TODO","path":"a","line":4294967295,"text":"t"}])");
    EXPECT_EQ(parse_inventory(max_line).markers.at(0).line, 4294967295u);

    // Modules without recursive / code_files, in object and array form.
    const std::string modules = replace_once(
        kCompact, R"("modules":[])",
        R"("modules":[{"name":"a","path":"a","files":1,"bytes":2,"languages":["Go"],"has_tests":false},)"
        R"(["b","b",3,4,[],true]])");
    const Inventory with_modules = parse_inventory(modules);
    ASSERT_EQ(with_modules.modules.size(), 2u);
    EXPECT_EQ(with_modules.modules[0], (ModuleInfo{"a", "a", 1, 2, {"Go"}, false, true, 0}));
    EXPECT_EQ(with_modules.modules[1], (ModuleInfo{"b", "b", 3, 4, {}, true, true, 0}));

    // The whole inventory as an array of its 18 values.
    const std::string array_form =
        R"([1,"t","/r",0,0,{},[],[],[],[],[],[],[],[],[],null,null,[]])";
    EXPECT_EQ(parse_inventory(array_form), base);
}

TEST(InventoryTest, MalformedInputsGiveExactMessages) {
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
        {replace_once(kCompact, R"("modules":[])", R"("modules":[],"modules":[])"),
         "duplicate field `modules`"},
        {replace_once(kCompact, R"("total_files":0)", R"("total_files":1.5)"),
         "invalid type: floating point `1.5`, expected u64"},
        {replace_once(kCompact, R"("total_files":0)", R"("total_files":"0")"),
         "invalid type: string \"0\", expected u64"},
        {replace_once(kCompact, R"("total_files":0)", R"("total_files":99999999999999999999)"),
         "invalid value: integer `99999999999999999999`, expected u64"},
        {with_marker_line("4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {with_marker_line("-1"), "invalid value: integer `-1`, expected u32"},
        {replace_once(kCompact, R"("manifests":[])", R"("manifests":{})"),
         "invalid type: map, expected a sequence"},
        {replace_once(kCompact, R"("languages":{})", R"("languages":[])"),
         "invalid type: sequence, expected a map"},
        {replace_once(kCompact, R"("project_root":"/r")", R"("project_root":null)"),
         "invalid type: null, expected a string"},
        {replace_once(kCompact, R"("languages":{})", R"("languages":{"Go":{"files":1,"bytes":2}})"),
         "missing field `lines`"},
        {replace_once(kCompact, R"("languages":{})", R"("languages":{"Go":7})"),
         "invalid type: integer `7`, expected struct LanguageStats"},
        {replace_once(kCompact, R"("git":null)", R"("git":{"commits_analyzed":0,"authors":[]})"),
         "missing field `hotspots`"},
        {replace_once(kCompact, R"("openspec":null)", R"("openspec":{"path":"o"})"),
         "missing field `capabilities`"},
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
    for (const auto& c : cases) {
        const std::string message = error_of(c.text);
        EXPECT_TRUE(std::regex_search(message, position)) << c.text << " -> " << message;
        EXPECT_EQ(std::regex_replace(message, position, ""), c.message) << c.text;
    }
}

TEST(InventoryTest, NestingLimit) {
    auto nested = [](int levels) {
        return R"({"extra":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    // The top object is one level; 127 more arrays reach exactly 128.
    EXPECT_EQ(error_of(nested(127)), "missing field `version` at line 1 column 264");
    EXPECT_EQ(error_of(nested(128)).rfind("recursion limit exceeded at line 1 column ", 0), 0u);
}

TEST(InventoryTest, ErrorPositionCountsLines) {
    const std::string text = "{\n  \"version\": 1,\n  \"version\": 2\n}";
    EXPECT_EQ(error_of(text), "duplicate field `version` at line 3 column 11");
    EXPECT_EQ(error_of("{\n}"), "missing field `version` at line 2 column 1");
}

TEST(InventoryTest, GeneratedAtDigits) {
    using namespace std::chrono;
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
        const auto tp = time_point_cast<system_clock::duration>(base + c.fraction);
        EXPECT_EQ(format_generated_at(tp), c.text);
    }
}

}  // namespace
}  // namespace zorv::scan
