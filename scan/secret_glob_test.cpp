#include "scan/secret_glob.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorv::scan {
namespace {

struct GlobCase {
    const char* pattern;
    const char* text;
    bool expected;
};

TEST(GlobMatch, WildcardsAndLiterals) {
    // Outlives the table that points into it.
    const std::string long_run(2000, 'a');
    const GlobCase cases[] = {
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "anything/at/all", true},
        {"?", "", false},
        {"?", "a", true},
        {"??", "a", false},
        {"?", "\xc3\xa9", false},  // one character, two bytes
        {"??", "\xc3\xa9", true},
        {".env*", ".env", true},
        {".env*", ".env.local", true},
        {".env*", "x.env", false},
        {"*.pem", "server.pem", true},
        {"*.pem", "server.pem.bak", false},
        {"*id_rsa*", "id_rsa", true},
        {"*id_rsa*", "my_id_rsa.pub", true},
        {"secrets.*", "secrets.", true},
        {"secrets.*", "secrets", false},
        {".aws/**", ".aws/credentials", true},  // "/" is an ordinary byte
        {".aws/**", "credentials", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
        {"*ab", "aab", true},
        {"a*", "b", false},
        {"[ab]", "a", false},  // no classes: "[" is literal
        {"[ab]", "[ab]", true},
        {"\\*", "\\x", true},  // no escapes: "\" is literal, "*" still a wildcard
        {"*a*a*a*a*a*a*b", long_run.c_str(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glob_match(c.pattern, c.text), c.expected) << "pattern=" << c.pattern << " text=" << c.text;
    }
}

TEST(GlobMatch, PathologicalPatternFinishes) {
    std::string text(100000, 'a');
    EXPECT_FALSE(glob_match("*a*a*a*a*a*a*a*a*a*a*b", text));
    text += 'b';
    EXPECT_TRUE(glob_match("*a*a*a*a*a*a*a*a*a*a*b", text));
    EXPECT_TRUE(glob_match("*a?a*", text));
}

TEST(MatchesAnyGlob, NameIsLastComponentLowercased) {
    const std::vector<std::string> secrets = {".env*", "*.pem", "credentials*", ".aws/**"};
    struct Case {
        const char* path;
        bool expected;
    } cases[] = {
        {".env", true},
        {".ENV", true},
        {"config/.Env.Production", true},
        {"config\\KEYS\\Server.PEM", true},
        {"certs/server.pem/", true},
        {"certs/./server.pem", true},
        {"certs/server.pem/.", true},
        {"env/readme.md", false},
        {"", false},
        {"server.pem/..", false},
        {".aws/credentials", true},  // the name "credentials" matches "credentials*"
        {".aws/config", false},      // "/" in a pattern never matches a bare name
        {"src/main.rs", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matches_any_glob(c.path, secrets), c.expected) << c.path;
    }
    EXPECT_FALSE(matches_any_glob(".env", {}));
    EXPECT_TRUE(matches_any_glob("x", {"*"}));
    EXPECT_TRUE(matches_any_glob("", {""}));
    EXPECT_TRUE(matches_any_glob("..", {""}));
}

TEST(MatchesAnyGlob, FullUnicodeLowercase) {
    // Non-ASCII upper case letters fold in names and in patterns alike.
    EXPECT_TRUE(matches_any_glob("CLAVE-\xC3\x91U.KEY", {"clave-\xC3\xB1u.key"}));         // Ñ -> ñ
    EXPECT_TRUE(matches_any_glob("\xCE\xA3\xCE\x9F\xCE\xA6.TXT", {"\xCF\x83\xCE\xBF*"}));  // ΣΟΦ -> σοφ
    EXPECT_TRUE(matches_any_glob("x", {"X"}));
    // Invalid UTF-8 in a name becomes U+FFFD rather than failing.
    EXPECT_TRUE(matches_any_glob("a\xff", {"a\xEF\xBF\xBD"}));
    EXPECT_EQ(last_path_component("a/b\\c"), "c");
}

}  // namespace
}  // namespace zorv::scan
