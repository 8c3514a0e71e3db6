// Program text decoding shared by the window, the command line and
// autoexec.txt: UTF-8 kept (mark dropped), Shift-JIS converted to UTF-8,
// line ends untouched.
#include <gtest/gtest.h>

#include <string>

#include "app/ProgramText.h"

namespace {

// Spelled as hex bytes, so the expected values do not depend on the encoding the compiler assumes
// for this source.
const std::string kBody = "\xE4\xBD\x93";   // 体 in UTF-8
const std::string kBodySjis = "\x91\xCC";   // 体 in Shift-JIS
const std::string kTable = "\xE8\xA1\xA8";  // 表 in UTF-8
const std::string kTableSjis = "\x95\x5C";  // 表 in Shift-JIS: its second byte is "\"
const std::string kMark = "\xEF\xBB\xBF";
const std::string kReplacement = "\xEF\xBF\xBD";

// Detection has to be strict for the fallback to work: C0 AF would be an overlong "/" in UTF-8, so
// it is read as two half-width katakana, C0 giving U+FF80 and AF giving U+FF6F. In the invalid
// byte row the literal is split after \x80 because a hex escape would otherwise take the "b" as
// another digit.
TEST(ProgramText, EveryEncodingReachesTheCompilerAsUtf8) {
    struct Case {
        const char* name;
        std::string bytes;
        // What detection answers for the raw bytes, before a mark is dropped.
        ProgramEncoding encoding;
        std::string text;
    } cases[] = {
        {"plain ASCII", "int a;\r\n", ProgramEncoding::Utf8, "int a;\r\n"},
        {"empty", "", ProgramEncoding::Utf8, ""},
        {"UTF-8 kept", "s = \"" + kBody + "\";\n", ProgramEncoding::Utf8, "s = \"" + kBody + "\";\n"},
        {"UTF-8 mark dropped", kMark + "int a;\r\n", ProgramEncoding::Utf8, "int a;\r\n"},
        {"a mark inside stays", "a" + kMark, ProgramEncoding::Utf8, "a" + kMark},
        {"Shift-JIS file name", "m = LoadMotion(\"model\\" + kBodySjis + ".mdf\");\r\n",
         ProgramEncoding::ShiftJis, "m = LoadMotion(\"model\\" + kBody + ".mdf\");\r\n"},
        {"Shift-JIS trail byte 0x5C is no backslash", "\"" + kTableSjis + "\"", ProgramEncoding::ShiftJis,
         "\"" + kTable + "\""},
        {"Shift-JIS half-width katakana", "\xB1\xB2", ProgramEncoding::ShiftJis, "\xEF\xBD\xB1\xEF\xBD\xB2"},
        {"an invalid byte becomes U+FFFD",
         "a\x80"
         "b" +
             kBodySjis,
         ProgramEncoding::ShiftJis, "a" + kReplacement + "b" + kBody},
        {"a lead byte cut off at the end", "ab\x91", ProgramEncoding::ShiftJis, "ab" + kReplacement},
        {"overlong UTF-8 is Shift-JIS katakana", "\xC0\xAF", ProgramEncoding::ShiftJis,
         "\xEF\xBE\x80\xEF\xBD\xAF"},
        {"NUL kept", std::string("a\0b", 3), ProgramEncoding::Utf8, std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DetectProgramEncoding(c.bytes), c.encoding);
        EXPECT_EQ(ProgramTextToUtf8(c.bytes), c.text);
        // Holds for the broken inputs too, since a bad byte becomes a whole U+FFFD sequence.
        EXPECT_TRUE(ProgramTextIsUtf8(ProgramTextToUtf8(c.bytes)));
    }
}

TEST(ProgramText, ShiftJisWritesBackWhatItRead) {
    // Holds 5C both as the trail byte of a character and as a real backslash, plus a tilde, which
    // some Shift-JIS tables map to an overline.
    const std::string sjis = "s = \"" + kTableSjis + kBodySjis + "\\\";\r\n~\n";
    std::string again;
    ASSERT_TRUE(Utf8ToShiftJis(ShiftJisToUtf8(sjis), &again));
    EXPECT_EQ(again, sjis);

    // Preset so that a failed conversion that still wrote to its output would show.
    std::string untouched = "keep";
    EXPECT_FALSE(Utf8ToShiftJis("\xF0\x9F\x98\x80", &untouched));  // an emoji has no Shift-JIS form
    // FF occurs nowhere in UTF-8, so here the input itself is malformed.
    EXPECT_FALSE(Utf8ToShiftJis("\xFF", &untouched));
    EXPECT_EQ(untouched, "keep");
}

TEST(ProgramText, LargeShiftJisTextConvertsWhole) {
    std::string sjis, utf8;
    // The text grows as it converts: 60000 bytes of Shift-JIS become 80000 of UTF-8.
    for (int i = 0; i < 20000; ++i) {
        sjis += kBodySjis + "a";
        utf8 += kBody + "a";
    }
    // The stray last byte shows that the conversion reaches the very end.
    EXPECT_EQ(ProgramTextToUtf8(sjis + "\x80"), utf8 + kReplacement);
}

}  // namespace
