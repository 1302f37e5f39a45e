/*
 * Tests of the JSON writer and of the plain-text scanners. Each writer test builds a document
 * through begin/item/key/end calls and compares `out` byte for byte with the expected layout, or
 * checks that a refused text leaves no trace. Every writer is given `refuse` as its handler for
 * ill-formed UTF-8, so a bad text surfaces as a std::runtime_error. Flushing is checked against a
 * temporary file and against /dev/full.
 */
#include "util/json_writer.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

namespace zorv::util {
namespace {

// The handler must not return: throwing here is what lets the tests expect an exception for
// ill-formed text.
[[noreturn]] void refuse() { throw std::runtime_error("no UTF-8"); }

TEST(JsonWriter, LayoutNumbersAndRawValues) {
    JsonWriter w(refuse);
    w.begin('{');
    w.key("max");
    // All bits set is the largest unsigned 128-bit value; its exact decimal in the expectation
    // shows the digits are not produced through a narrower type.
    w.number(~u128{0});
    w.key("neg");
    w.number(std::int64_t{-7});
    w.key("empty");
    w.begin('[');
    w.end(']');
    w.key("raw");
    // The raw value is laid out at depth 0; the expectation shows each of its lines indented two
    // more spaces so that it sits at depth 1.
    w.raw("{\n  \"a\": [\n    1\n  ]\n}");
    w.key("list");
    w.begin('[');
    w.item();
    w.string("ñ\"\\\n\x01");
    w.item();
    w.boolean(true);
    w.item();
    w.null();
    w.end(']');
    w.end('}');
    EXPECT_EQ(w.out,
              "{\n"
              "  \"max\": 340282366920938463463374607431768211455,\n"
              "  \"neg\": -7,\n"
              "  \"empty\": [],\n"
              "  \"raw\": {\n"
              "    \"a\": [\n"
              "      1\n"
              "    ]\n"
              "  },\n"
              "  \"list\": [\n"
              "    \"ñ\\\"\\\\\\n\\u0001\",\n"
              "    true,\n"
              "    null\n"
              "  ]\n"
              "}");
}

TEST(JsonWriter, InvalidTextIsRefusedAndNeverWritten) {
    JsonWriter w(refuse);
    w.begin('[');
    w.item();
    // A byte of 0xFF never appears in UTF-8, so the handler throws.
    EXPECT_THROW(w.string("a\xff"), std::runtime_error);
    // Only the bracket and the item's line break and indentation remain: nothing of the string,
    // not even its opening quotation mark.
    EXPECT_EQ(w.out, "[\n  ");
}

TEST(JsonWriter, CompactLayoutAndFlush) {
    JsonWriter w(refuse, JsonWriter::Layout::compact);
    w.begin('{');
    w.key("a");
    w.begin('[');
    w.item();
    w.number(u128{1});
    w.item();
    w.string("x\ty");
    w.end(']');
    w.key("empty");
    w.begin('{');
    w.end('}');
    w.key("n");
    w.null();
    w.end('}');
    // The raw literal holds a backslash followed by "t": the tab inside the string is written as
    // that two-character escape, with no white space anywhere else.
    EXPECT_EQ(w.out, R"({"a":[1,"x\ty"],"empty":{},"n":null})");

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    w.flush(file);
    // flush leaves `out` empty, so the next flush writes only what was added after it.
    EXPECT_EQ(w.out, "");
    w.out = "!";
    w.flush(file);
    std::rewind(file);
    char buf[64] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, file);
    // The file holds both flushes in the order they were made.
    EXPECT_EQ(std::string(buf, n), R"({"a":[1,"x\ty"],"empty":{},"n":null}!)");
    std::fclose(file);
}

TEST(JsonWriter, OptionalValuesAndListsOfTexts) {
    JsonWriter w(refuse);
    w.begin('{');
    w.key("some");
    w.string_or_null(std::optional<std::string>("ñ"));
    w.key("none");
    w.string_or_null(std::optional<std::string>());
    w.key("view");
    w.string_or_null(std::optional<std::string_view>("v"));
    w.key("no_view");
    w.string_or_null(std::optional<std::string_view>());
    w.key("n");
    w.number_or_null(u128{5});
    w.key("no_n");
    w.number_or_null(std::nullopt);
    w.key("list");
    w.strings({"a", "b"});
    w.key("empty");
    w.strings({});
    w.end('}');
    EXPECT_EQ(w.out,
              "{\n"
              "  \"some\": \"ñ\",\n"
              "  \"none\": null,\n"
              "  \"view\": \"v\",\n"
              "  \"no_view\": null,\n"
              "  \"n\": 5,\n"
              "  \"no_n\": null,\n"
              "  \"list\": [\n"
              "    \"a\",\n"
              "    \"b\"\n"
              "  ],\n"
              "  \"empty\": []\n"
              "}");

    // A list with an ill-formed text is refused like any text.
    JsonWriter bad(refuse, JsonWriter::Layout::compact);
    EXPECT_THROW(bad.strings({"ok", "\xff"}), std::runtime_error);
}

TEST(JsonWriter, FlushReportsAFileThatTakesNothing) {
    // /dev/full accepts no bytes; with buffering off, the failure shows at the write inside flush
    // rather than later at fclose.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    JsonWriter w(refuse, JsonWriter::Layout::compact);
    w.out = "{}";
    EXPECT_THROW(w.flush(full), std::system_error);
    std::fclose(full);
}

}  // namespace
}  // namespace zorv::util

namespace zorv::util {
namespace {

TEST(PlainJsonText, EndsAtTheFirstByteThatIsNotPlain) {
    // Each stop byte at every place of texts longer and shorter than the
    // sixteen bytes looked at at once; DEL and the blank are plain.
    const std::string plain = "src/a b~\x7f_0123456789abcdefghijklmnopqrstuvwxyz";
    // Quotation mark, reverse solidus, control bytes and bytes of 0x80 and above all end a plain
    // text.
    for (const char stop : {'"', '\\', '\0', '\x1f', '\n', '\x80', '\xc3', '\xff'}) {
        // Lengths 0 and 1 fill no block, 15 to 17 straddle one, 33 and 40 cover two blocks and a
        // tail.
        for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 33u, 40u}) {
            for (std::size_t at = 0; at <= length; ++at) {
                std::string text = plain.substr(0, length);
                // With at == length no byte is replaced, so the whole text is plain and its full
                // length is expected.
                if (at < length) text[at] = stop;
                SCOPED_TRACE(::testing::Message()
                             << "stop " << int(static_cast<unsigned char>(stop)) << " at " << at << " of " << length);
                EXPECT_EQ(plain_json_text_length(text), at);
                EXPECT_EQ(is_plain_json_text(text), at == length);
            }
        }
    }
}

}  // namespace
}  // namespace zorv::util
