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
    EXPECT_EQ(e.table_form({"h", "fake"}), TomlTableForm::Missing) << "text inside a string";
    EXPECT_EQ(e.group_end({"h"}), e.text().find("[p.q.r]"));
    EXPECT_FALSE(e.group_end({"z"}).has_value());
}

TEST(TomlEditor, KeysInTheDifferentForms) {
    TomlEditor e("a = 1 # uno\n[h]\nk = \"v\"\n\n[p.q]\nx = 1\n");
    e.set({}, "a", "2");
    e.set({"h"}, "n", "true");
    e.set({"p"}, "k", "3");
    e.set({"z", "w"}, "k", "4");
    e.remove({"h"}, "k");
    e.remove({"h"}, "nada");
    EXPECT_EQ(e.text(), "a = 2\n[h]\nn = true\n\n[p]\nk = 3\n\n[p.q]\nx = 1\n\n[z.w]\nk = 4\n");
}

TEST(TomlEditor, AnEditThatIsNotTomlChangesNothing) {
    const std::string text = "[h]\nk = 1\n";
    TomlEditor e(text);
    EXPECT_THROW(e.set({"h"}, "k", "[1,"), TomlReadError);
    EXPECT_EQ(e.text(), text);
    e.set({"h"}, "k", "2");
    EXPECT_EQ(e.text(), "[h]\nk = 2\n");
}

}  // namespace
}  // namespace zorv::project
