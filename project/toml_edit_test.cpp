/*
 * Tests for TomlEditor: each test builds an editor from a literal TOML text, applies edits through
 * its public methods and compares the whole resulting text byte for byte, so any shift in spacing,
 * comment placement or line endings fails. The table-driven tests name each case with
 * SCOPED_TRACE, so a failing expectation reports which text broke.
 */
#include "project/toml_edit.hpp"

#include <gtest/gtest.h>

#include "project/config_read.hpp"

namespace zorv::project {
namespace {

TEST(TomlEditor, TellsHowEachTableIsWritten) {
    TomlEditor e(
        "a = 1\n"
        "[h]\n"
        "d.x = 1\n"
        "i = { y = 2 }\n"
        "v = 3\n"
        "[p.q.r]\n"
        "s = \"\"\"\n[h.fake]\n\"\"\"\n");
    EXPECT_EQ(e.table_form({}), TomlTableForm::Root);
    EXPECT_EQ(e.table_form({"h"}), TomlTableForm::Header);
    EXPECT_EQ(e.table_form({"h", "d"}), TomlTableForm::Dotted);
    EXPECT_EQ(e.table_form({"h", "i"}), TomlTableForm::Inline);
    EXPECT_EQ(e.table_form({"h", "v"}), TomlTableForm::NotTable);
    EXPECT_EQ(e.table_form({"p"}), TomlTableForm::Implicit);
    EXPECT_EQ(e.table_form({"p", "q", "r"}), TomlTableForm::Header);
    // The multi-line string of `s` holds a line "[h.fake]", which must not count as a header
    // because forms come from parsed positions.
    EXPECT_EQ(e.table_form({"h", "fake"}), TomlTableForm::Missing) << "text inside a string";
    // The last key line of [h] is `v = 3`, so the group ends exactly where "[p.q.r]" begins.
    EXPECT_EQ(e.group_end({"h"}), e.text().find("[p.q.r]"));
    EXPECT_FALSE(e.group_end({"z"}).has_value());
}

TEST(TomlEditor, KeysInTheDifferentForms) {
    TomlEditor e("a = 1 # uno\n[h]\nk = \"v\"\n\n[p.q]\nx = 1\n");
    // Replacing `a` also drops its trailing comment "# uno", as the expected text shows.
    e.set({}, "a", "2");
    e.set({"h"}, "n", "true");
    // [p] exists only through the [p.q] header, so the key gets a new [p] header, which the
    // expected text places before [p.q].
    e.set({"p"}, "k", "3");
    // [z.w] does not exist, so it is appended at the end after one blank line.
    e.set({"z", "w"}, "k", "4");
    e.remove({"h"}, "k");
    // Removing a key that is not there leaves the text untouched.
    e.remove({"h"}, "nada");
    EXPECT_EQ(e.text(), "a = 2\n[h]\nn = true\n\n[p]\nk = 3\n\n[p.q]\nx = 1\n\n[z.w]\nk = 4\n");
}

TEST(TomlEditor, AnEditThatIsNotTomlChangesNothing) {
    const std::string text = "[h]\nk = 1\n";
    TomlEditor e(text);
    // "[1," is not a whole value, so the text after the edit does not parse and the edit throws.
    EXPECT_THROW(e.set({"h"}, "k", "[1,"), TomlReadError);
    EXPECT_EQ(e.text(), text);
    // After the failed edit, the editor still accepts edits.
    e.set({"h"}, "k", "2");
    EXPECT_EQ(e.text(), "[h]\nk = 2\n");
}

TEST(TomlEditor, RemovingATableTakesItsCommentsAndLeavesTheNextTablesOnes) {
    const std::string site = "# el sitio\n[site]\nenabled = true\n";
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"comments after the last key, above a sub-table and after it",
         "# sobre claude\n[a.claude]\nk = 1\n# tras la última clave\n\n# sobre env\n[a.claude.env]\nA = \"1\"\n"
         "# tras env\n\n" +
             site,
         "# sobre claude\n" + site},
        {"the last table of the text", "[x]\ny = 1\n\n[a.claude]\nk = 1\n# fin\n\n", "[x]\ny = 1\n\n"},
        {"a sub-table apart from its table",
         "[a.claude]\nk = 1\n\n" + site + "\n# sobre env\n[a.claude.env]\nA = \"1\"\n", site + "\n"},
        {"only sub-tables", "[a]\nz = 0\n# de mine\n[a.claude.env]\nA = \"1\"\n# nota\n" + site,
         "[a]\nz = 0\n# nota\n" + site},  // "# nota" sits right above the next header's comment
        {"a string line that looks like a comment stays in its string",
         "[x]\ns = \"\"\"uno\n# dos\"\"\"\n# de env\n[a.claude.env]\nA = \"1\"\n", "[x]\ns = \"\"\"uno\n# dos\"\"\"\n"},
        {"a sibling whose name starts the same stays", "[a.claude]\nk = 1\n# de claude2\n[a.claude2]\nk = 2\n",
         "# de claude2\n[a.claude2]\nk = 2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TomlEditor e(c.text);
        // Every case removes the same table; the comments above its own header stay, and those
        // above the next table's header stay with that table.
        EXPECT_TRUE(e.remove_item({"a", "claude"}).has_value());
        EXPECT_EQ(e.text(), c.expected);
    }
}

TEST(TomlEditor, AnInlineTableOfTheRootBecomesATable) {
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"keys in the order written, values as written, before the first header and its comments",
         "# arriba\nagent = { default = 'manual', adapters = { mine = { mode = \"export\" } }, x.y = 0x10 }  # fin\n"
         "name = \"n\"\n\n# sitio\n[site]\nenabled = true\n",
         "# arriba\nname = \"n\"\n\n[agent]\ndefault = 'manual'\nadapters = { mine = { mode = \"export\" } }\n"
         "x.y = 0x10\n\n# sitio\n[site]\nenabled = true\n"},
        {"right before the first header: where it was", "x = 1\nagent = { default = \"m\" }\n\n# p\n[project]\n",
         "x = 1\n\n[agent]\ndefault = \"m\"\n\n# p\n[project]\n"},
        {"no header: at the end", "a = 1\r\nagent = {}\r\nb = 2\r\n", "a = 1\r\nb = 2\r\n\r\n[agent]\r\n"},
        {"a quoted key", "\"x y\" = { \"k k\" = 1 }\n[t]\n", "[\"x y\"]\n\"k k\" = 1\n\n[t]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TomlEditor e(c.text);
        // Only the quoted-key case uses a key other than "agent".
        const std::string key = c.text.starts_with("\"x y\"") ? "x y" : "agent";
        e.expand_inline_table(key);
        EXPECT_EQ(e.text(), c.expected);
        EXPECT_EQ(e.table_form({key}), TomlTableForm::Header);
    }

    const std::string header = "[agent]\ndefault = \"m\"\n";
    TomlEditor e(header);
    // [agent] already has a header, so it is not an inline table and nothing changes.
    e.expand_inline_table("agent");
    EXPECT_EQ(e.text(), header) << "a table with a header stays as it is";
}

}  // namespace
}  // namespace zorv::project
