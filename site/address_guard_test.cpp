#include "site/address_guard.hpp"

#include "platform/path_text.hpp"
#include "site/served_links.hpp"
#include "tests/support/e2e.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace zorv::site {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

// The docs folder is written into the guard as a JavaScript string: no name
// of a folder can end it and become code.
TEST(AddressGuard, TheDocsFolderIsAStringWhateverItsName) {
    const struct {
        const char* folder;
        const char* line;
    } cases[] = {
        // No "/" in them: on Windows a path's "/" is written "\\".
        {"docs", "const docs = \"docs\"\n"},
        {"a\"; require('x'); \"b", "const docs = \"a\\\"; require('x'); \\\"b\"\n"},
        {"a\\\nb", "const docs = \"a\\\\\\nb\"\n"},
        {"a\xE2\x80\xA8"
         "b",
         "const docs = \"a\xE2\x80\xA8"
         "b\"\n"},  // U+2028
    };
    for (const auto& c : cases) {
        const std::string script = address_guard_script(platform::path_from_utf8(c.folder));
        EXPECT_NE(script.find(c.line), std::string::npos) << c.folder << "\n" << script.substr(0, 300);
        // The folder is named once, on its own line.
        EXPECT_EQ(script.find("const docs"), script.rfind("const docs")) << c.folder;
    }
}

// The guard run by node on its own: `requests` (a JSON array) go to the
// function `call` of the guard written for `docs`, one answer each.
nlohmann::json ask_guard(const fs::path& work, const fs::path& docs, const std::string& call,
                         const nlohmann::json& requests) {
    try {
        if (testing::run_command({"node", "--version"}, work).exit_code != 0) testing::skip_test("node does not run");
    } catch (const std::runtime_error&) {
        testing::skip_test("node is not installed");
    }
    write_text(work / "guard.cjs", address_guard_script(docs));
    write_text(work / "requests.json", requests.dump());
    // A Markdown image's address is decoded by the site's reader before
    // Vue's compiler reads it; a failed decoding stops the page.
    write_text(work / "ask.cjs", R"js(
const guard = require('./guard.cjs')
const requests = JSON.parse(require('node:fs').readFileSync('requests.json', 'utf8'))
const answer = (request) => {
  if (process.argv[2] === 'srcsetCandidates') {
    try {
      return guard.srcsetCandidates(request)
    } catch {
      return 'throws'
    }
  }
  let [tag, name, value, page, tags, markdown] = request
  if (markdown) {
    try {
      value = decodeURIComponent(value)
    } catch {
      return false
    }
  }
  return guard.kept(tag, name, value, page, tags ?? {})
}
process.stdout.write(JSON.stringify(requests.map(answer)))
)js");
    const testing::RunResult asked = testing::run_command({"node", "ask.cjs", call}, work);
    EXPECT_EQ(asked.exit_code, 0) << asked.err;
    return asked.exit_code == 0 ? nlohmann::json::parse(asked.out) : nlohmann::json::array();
}

// A docs folder with images, files that are no images, names that hold
// what an address decodes into, and links.
class SourceRuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        docs_ = tmp_.path() / "docs";
        for (const char* file : {"img/a.png",
                                 "img/a b.png",
                                 "img/c.png",
                                 "img/é.png",
                                 "img/a@2x.png",
                                 "img/a+b.png",
                                 "img/A.PNG",
                                 "img/x%41.png",
                                 "img/dir.png/index.js",
                                 "img/shadow.png.js",
                                 "public/img/shadow.png",
                                 "public/img/only.png",
                                 "public/logo.png",
                                 "public/p/q.png",
                                 "canary.js",
                                 "canary.json",
                                 ".hidden/h.png",
                                 "node_modules/n.png",
                                 "wiki/p.md",
                                 "img/q'.png",
                                 "img/a&b.png"}) {
            write_text(docs_ / platform::path_from_utf8(file), "x");
        }
        write_text(tmp_.path() / "o.png", "x");
        // Names that hold what "%23" and "%3F" decode into, where the file
        // system takes them.
        for (const char* name : {"canary.js#.png", "canary.json?raw&.png"}) {
            if (testing::file_name_allowed(docs_, name)) write_text(docs_ / name, "x");
        }
        std::string why;
        links_ = testing::make_symbolic_link("../canary.js", docs_ / "img/m.png", false, why) &&
                 testing::make_symbolic_link("a.png", docs_ / "img/l.png", false, why) &&
                 testing::make_symbolic_link(tmp_.path() / "o.png", docs_ / "img/o.png", false, why);
        site_ = served_site(docs_);
        page_ = platform::utf8_of(docs_ / "wiki" / "p.md");
    }
    TempDir tmp_;
    fs::path docs_;
    ServedSite site_;
    std::string page_;
    bool links_ = false;
};

// The copy keeps an image, a video's source or a srcset only where the
// built page shows it, by the rule the guard of the build's imports keeps:
// both decide alike on every address, as the guard reads it (the JavaScript
// it is, run by node) and as the copy reads it (the program's own code).
TEST_F(SourceRuleTest, TheCopyAndTheGuardDecideAlike) {
    enum class Form { Src, Srcset, Markdown };
    struct Case {
        Form form;
        std::string address;
        bool shown;
        // The guard lets through a relative address to a media file beside
        // the page; a copied page keeps none (its note stands elsewhere).
        bool guard_only = false;
    };
    // clang-format off
    std::vector<Case> cases = {
        {Form::Src, "/img/a.png",                       true},
        {Form::Src, "",                                 true},                // nothing to import
        // White space at the ends: what Vue's reader of addresses trims.
        {Form::Src, " /img/c.png",                      true},
        {Form::Src, "/img/c.png \t\n",                  true},
        {Form::Src, "\x01/img/a.png",                   true},
        {Form::Src, "\xC2\xA0/img/a.png",               true},                // no-break space
        {Form::Src, "\xEF\xBB\xBF/img/a.png",           true},                // U+FEFF
        {Form::Src, "\xE2\x80\x83/img/a.png",           false},               // an em space: imported as written
        {Form::Src, "\xC2\x85/img/a.png",               false},               // U+0085
        {Form::Src, "/img/a\xE2\x80\x83.png",           false},
        // Queries and fragments, as written and encoded.
        {Form::Src, "/img/a.png?v=2",                   false},
        {Form::Src, "/img/a.png?",                      false},
        {Form::Src, "/img/a.png?raw",                   false},
        {Form::Src, "/img/a.png#x",                     true},
        {Form::Src, "/img/a.png#x?y",                   true},
        {Form::Src, "/img/a.png#x\ny",                  false},
        {Form::Src, "/img/a.png#x&y",                   false},
        {Form::Src, "/canary.js%23.png",                false},
        {Form::Src, "/canary.js#.png",                  false},
        {Form::Src, "/canary.json%3Fraw%26.png",        false},
        {Form::Src, "/canary.json%3fraw.png",           false},
        {Form::Src, "/img/a.png%23",                    false},
        // Escapes.
        {Form::Src, "/img/a%20b.png",                   true},
        {Form::Src, "/img/a b.png",                     true},
        {Form::Src, "/img/%C3%A9.png",                  true},
        {Form::Src, "/img/é.png",                       true},
        {Form::Src, "/img/a%2Epng",                     true},
        {Form::Src, "/img%2Fa.png",                     true},
        {Form::Src, "/img/x%2541.png",                  false},               // a "%" in the name
        {Form::Src, "/img/x%41.png",                    false},               // names img/xA.png
        {Form::Src, "/img/a.png%00",                    false},
        {Form::Src, "/img/a%zz.png",                    false},
        {Form::Src, "/a%E9.png",                        false},
        {Form::Src, "/img/a%5Cb.png",                   false},
        {Form::Src, "/img/q%27.png",                    false},               // a quote in the import
        {Form::Src, "/img/q'.png",                      false},
        {Form::Src, "/img/a&b.png",                     false},               // "&" starts references
        {Form::Src, "/img/a&#46;png",                   false},
        // Dots, slashes and backslashes.
        {Form::Src, "/img/../img/a.png",                false},
        {Form::Src, "/img/%2e%2e/img/a.png",            false},
        {Form::Src, "/img/./a.png",                     false},
        {Form::Src, "/img//a.png",                      false},
        {Form::Src, "/img/a.png.",                      false},
        {Form::Src, "/",                                false},
        {Form::Src, "\\img\\a.png",                     false},               // read as "//img/a.png"
        {Form::Src, "/img\\a.png",                      false},
        {Form::Src, "//host/img/a.png",                 true},                // another site's
        {Form::Src, " //host/img/a.png",                false},               // imports /img/a.png
        // Schemes, "~", "@", fragments alone.
        {Form::Src, "https://e.x/a.png",                true},
        {Form::Src, "data:image/png;base64,AA",         true},
        {Form::Src, " DATA:x",                          true},
        {Form::Src, "http:/img/a.png",                  false},               // imports /img/a.png
        {Form::Src, "HTTP://host/img/a.png",            false},
        {Form::Src, "file:///img/a.png",                false},
        {Form::Src, "javascript:alert(1)",              false},
        {Form::Src, "~/img/a.png",                      false},
        {Form::Src, "~img/a.png",                       false},
        {Form::Src, "@/img/a.png",                      false},
        {Form::Src, "#x",                               false},               // a subpath import
        {Form::Src, "#",                                true},
        // Files that are no media files, hidden, in node_modules, reached through links.
        {Form::Src, "/canary.js",                       false},
        {Form::Src, "/canary.json",                     false},
        {Form::Src, "/img/dir.png",                     false},               // a folder: its index.js
        {Form::Src, "/.hidden/h.png",                   false},
        {Form::Src, "/node_modules/n.png",              false},
        {Form::Src, "/NODE_MODULES/n.png",              false},
        {Form::Src, "/img/a.txt",                       false},
        {Form::Src, "/nothing.png",                     false},
        // Other names and cases.
        {Form::Src, "/img/a@2x.png",                    true},
        {Form::Src, "/img/a+b.png",                     true},
        {Form::Src, "/img/A.PNG",                       true},
        // Public: only where the resolver takes nothing first.
        {Form::Src, "/logo.png",                        true},
        {Form::Src, "/p/q.png",                         true},
        {Form::Src, "/img/only.png",                    true},
        {Form::Src, "/img/shadow.png",                  false},               // img/shadow.png.js first
        // Relative: none beside a copied page, but the docs folder's.
        {Form::Src, "./img/a.png",                      false},
        {Form::Src, "img/a.png",                        false},
        {Form::Src, "../img/a.png",                     false, true},
        {Form::Src, "../../canary.js",                  false},
        // srcset, split as Vue's compiler splits it.
        {Form::Srcset, "/img/a.png 1x, /img/c.png 2x",  true},
        {Form::Srcset, "/img/a.png\\t1x,\\n/img/c.png", true},                // "\t" as two characters
        {Form::Srcset, "/img/a.png\t1x",                false},               // a tab is no separator
        {Form::Srcset, "./img/a.png\t/../../canary.js 2x", false},
        {Form::Srcset, "/img/a.png\t/../canary.js 2x",  false},
        {Form::Srcset, "/img/a.png 1x extra words",     true},                // dropped by the compiler
        {Form::Srcset, "/img/a.png 1x,, /img/c.png 2x", true},
        {Form::Srcset, "   ",                           true},
        {Form::Srcset, "/img/a.png, data:x",            false},               // the compiler throws
        {Form::Srcset, "https://e.x/a.png, data:x",     false},
        {Form::Srcset, "data:image/png;base64,AA 1x, /img/a.png 2x", true},
        {Form::Srcset, "data:a, data:b, /img/a.png",    true},
        {Form::Srcset, "https://e.x/a.png 1x, https://e.x/b.png 2x", true},
        {Form::Srcset, "https://e.x/a.png 1x'+x+' 2x",  true},                // nothing written as code
        {Form::Srcset, "/img/a.png 1x'+x+'",            false},               // written into the code
        {Form::Srcset, "/img/a.png 1x, https://e.x/\"+y+\" 2x", false},
        {Form::Srcset, "/img/a.png 1x, https://e.x/a&b.png 2x", false},
        {Form::Srcset, "/img/a.png?v=2 1x",             false},
        {Form::Srcset, "/canary.js%23.png 1x",          false},
        {Form::Srcset, "/img/a.png 1x, ~/x.png 2x",     false},
        {Form::Srcset, "\xE2\x80\x83/img/a.png 1x",     true},                // trimmed as JavaScript trims
        {Form::Srcset, "/img/m.png",                    false},
        // Markdown images: their address as the site's reader writes it.
        {Form::Markdown, "/img/a.png",                  true},
        {Form::Markdown, "/img/a.png \"t\"",            true},
        {Form::Markdown, "/img/a.png?v=2",              false},
        {Form::Markdown, "/img/a%20b.png",              true},
        {Form::Markdown, "/img/a%2520b.png",            true},                // decoded twice
        {Form::Markdown, "/canary.js%2523.png",         false},
        {Form::Markdown, "/canary.js%23.png",           false},
        {Form::Markdown, "/img/a%25.png",               false},
        {Form::Markdown, "/a%E9.png",                   false},
        {Form::Markdown, "/img/%C3%A9.png",             true},
        {Form::Markdown, "/img/é.png",                  true},
        {Form::Markdown, "/img/a\\_b.png",              false},
        {Form::Markdown, "/logo.png",                   true},
        {Form::Markdown, "/img/m.png",                  false},
    };
    // clang-format on
    if (fs::exists(docs_ / "canary.js#.png")) cases.push_back({Form::Src, "/canary.js%23.png#x", false});
    if (links_) {
        cases.push_back({Form::Src, "/img/m.png", false});  // a link to canary.js
        cases.push_back({Form::Src, "/img/l.png", true});   // to an image beside it
        cases.push_back({Form::Src, "/img/o.png", false});  // to an image outside the docs folder
    }
    nlohmann::json requests = nlohmann::json::array();
    for (const auto& c : cases) {
        std::string value = c.address;
        if (c.form == Form::Markdown) {
            const auto written = destination_href(c.address.substr(0, c.address.find(' ')));
            value = written ? *written : "%";
        }
        requests.push_back(
            {"img", c.form == Form::Srcset ? "srcset" : "src", value, page_, nullptr, c.form == Form::Markdown});
    }
    // The copy's decisions first: they need no node.
    for (const Case& c : cases) {
        const bool copy = c.form == Form::Src      ? site_loads_source(c.address, site_)
                          : c.form == Form::Srcset ? site_loads_srcset(c.address, site_)
                                                   : served_link_target(c.address, true, site_).has_value();
        EXPECT_EQ(copy, c.shown) << "the copy, on " << nlohmann::json(c.address).dump();
    }
    const nlohmann::json guard = ask_guard(tmp_.path(), docs_, "kept", requests);
    ASSERT_EQ(guard.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(guard[i].get<bool>(), cases[i].shown || cases[i].guard_only)
            << "the guard, on " << nlohmann::json(cases[i].address).dump();
    }
}

// What the guard does beyond the copy's images: an element Vue leaves alone,
// the attributes the site's configuration adds.
TEST_F(SourceRuleTest, TheGuardReadsTheAttributesVueReads) {
    const nlohmann::json tags = {{"a", nlohmann::json::array({"href"})}, {"*", nlohmann::json::array({"data-src"})}};
    const struct {
        const char* tag;
        const char* name;
        const char* value;
        bool kept;
    } cases[] = {
        {"use", "href", "#icon", true},  // a fragment alone is no import there
        {"image", "href", "/canary.js", false},
        {"video", "poster", "/img/a.png?raw", false},
        {"video", "poster", "#x", false},
        {"a", "href", "/canary.js", false},  // named by the configuration
        {"a", "href", "/img/a.png", true},
        {"div", "data-src", "/canary.js", false},
        {"div", "src", "/canary.js", true},  // no import
        {"IMG", "src", "/canary.js", true},  // Vue matches tags as written
        {"img", "SRC", "/canary.js", true},
        {"source", "srcset", "/canary.js 1x", false},
        {"video", "srcset", "/canary.js 1x", true},
    };
    nlohmann::json requests = nlohmann::json::array();
    for (const auto& c : cases) requests.push_back({c.tag, c.name, c.value, page_, tags, false});
    const nlohmann::json guard = ask_guard(tmp_.path(), docs_, "kept", requests);
    ASSERT_EQ(guard.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(guard[i].get<bool>(), cases[i].kept) << cases[i].tag << " " << cases[i].name << "=" << cases[i].value;
}

// A srcset is split as Vue's compiler splits it (transformSrcset): at
// every ",", spaces and the two-character "\t", "\n", "\f", "\r" as the
// only separators, at most two parts kept, a "data:" address joined to the
// next candidate, and a throw where none follows it.
TEST_F(SourceRuleTest, TheGuardSplitsASrcsetAsVueDoes) {
    using nlohmann::json;
    const auto candidate = [](const char* url, const char* descriptor = nullptr) {
        json c = {{"url", url}};
        if (descriptor) c["descriptor"] = descriptor;
        return c;
    };
    const std::vector<std::pair<std::string, json>> cases = {
        {"a.png 1x, b.png 2x", json::array({candidate("a.png", "1x"), candidate("b.png", "2x")})},
        {"./img/a.png\t/../../canary.js 2x", json::array({candidate("./img/a.png\t/../../canary.js", "2x")})},
        {"a.png\\t1x", json::array({candidate("a.png", "1x")})},
        {"a.png \\n\\r  1x extra", json::array({candidate("a.png", "1x")})},
        {"\\ta.png", json::array({candidate("a.png")})},
        {"a.png\\\\t1x", json::array({candidate("a.png\\", "1x")})},
        {"\xE2\x80\x83"
         "a.png 1x\xE2\x80\x83",
         json::array({candidate("a.png", "1x")})},
        {"a.png\n1x", json::array({candidate("a.png\n1x")})},
        {"data:a,b 1x, c.png", json::array({candidate("data:a,b", "1x"), candidate("c.png")})},
        {"data:a, data:b, c.png", json::array({candidate("data:a,data:b"), candidate("c.png")})},
        {",", json::array({candidate(""), candidate("")})},
        {"data:a,data:b,data:c", "throws"},
        {"a.png, data:x", "throws"},
    };
    json requests = json::array();
    for (const auto& c : cases) requests.push_back(c.first);
    const json split = ask_guard(tmp_.path(), docs_, "srcsetCandidates", requests);
    ASSERT_EQ(split.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(split[i], cases[i].second) << json(cases[i].first).dump();
}

}  // namespace
}  // namespace zorv::site
