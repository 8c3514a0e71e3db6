// Program files through the editor: encodings, line ends, error positions
// and highlighting.
#include <gtest/gtest.h>

#include "SourceEditor.h"
#include "TextFile.h"

namespace {

// The length comes from the terminating zero, so a sample cannot contain a zero byte.
QByteArray Bytes(const char* text) { return QByteArray(text); }

// "表示" in Shift-JIS: the second byte of 表 is a backslash.
const char kShiftJisWord[] = "\x95\x5c\x8e\xa6";

TEST(TextFile, Utf8ValidityFollowsTheStrictRules) {
    struct Case {
        const char* name;
        QByteArray bytes;
        bool valid;
    };
    // The refused samples each break one rule. C0 AF and E0 80 AF spell the slash (2F) in more
    // bytes than it needs, ED A0 80 would be the surrogate D800, and F4 90 80 80 would be 110000,
    // one past the last code point 10FFFF.
    const Case cases[] = {
        {"ascii", Bytes("int a;\n"), true},
        {"japanese", Bytes("// \xE8\xA1\xA8\xE7\xA4\xBA"), true},
        {"four bytes", Bytes("\xF0\x9F\x98\x80"), true},
        {"shift-jis", Bytes(kShiftJisWord), false},
        {"overlong slash", Bytes("\xC0\xAF"), false},
        {"overlong three", Bytes("\xE0\x80\xAF"), false},
        {"surrogate", Bytes("\xED\xA0\x80"), false},
        {"above range", Bytes("\xF4\x90\x80\x80"), false},
        {"cut at the end", Bytes("ab\xE8\xA1"), false},
        {"lone trail byte", Bytes("\x80"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.name;
}

// Each sample goes through detection, decoding and encoding, and must give the same bytes again.
// This is what keeps a file's encoding, line ends and mark when it is opened and saved.
TEST(TextFile, FormatIsDetectedAndTheTextComesBackUnchanged) {
    struct Case {
        const char* name;
        QByteArray bytes;
        TextEncoding encoding;
        LineEnd lineEnd;
        bool mark;
        QString text;
    };
    const QByteArray sjis = QByteArray("// ") + kShiftJisWord + "\r\nint a;\r\n";
    // The expected texts hold only \n and no byte order mark, whatever the bytes had; both are
    // remembered in the format alone. Text without a line end counts as Lf, and a missing last
    // line end is not added.
    const Case cases[] = {
        {"utf-8 lf", Bytes("int a;\nint b;\n"), TextEncoding::Utf8, LineEnd::Lf, false,
         u"int a;\nint b;\n"_qs},
        {"utf-8 crlf", Bytes("int a;\r\nint b;"), TextEncoding::Utf8, LineEnd::CrLf, false,
         u"int a;\nint b;"_qs},
        {"utf-8 mark", Bytes("\xEF\xBB\xBFint a;\n"), TextEncoding::Utf8, LineEnd::Lf, true, u"int a;\n"_qs},
        {"shift-jis crlf", sjis, TextEncoding::ShiftJis, LineEnd::CrLf, false, u"// 表示\nint a;\n"_qs},
        {"no line end", Bytes("x"), TextEncoding::Utf8, LineEnd::Lf, false, u"x"_qs},
    };
    for (const Case& c : cases) {
        const TextFormat format = DetectFormat(c.bytes);
        EXPECT_EQ(format.encoding, c.encoding) << c.name;
        EXPECT_EQ(format.lineEnd, c.lineEnd) << c.name;
        EXPECT_EQ(format.byteOrderMark, c.mark) << c.name;
        const QString text = DecodeText(c.bytes, format);
        EXPECT_EQ(text, c.text) << c.name;
        QByteArray again;
        ASSERT_TRUE(EncodeText(text, format, &again)) << c.name;
        EXPECT_EQ(again, c.bytes) << c.name;
    }
}

// A CR followed by LF is one line end, not two: "b\r\nc" gives no empty line, while the lone CR
// after a becomes a line end of its own.
TEST(TextFile, LoneCarriageReturnsBecomeLineEnds) {
    EXPECT_EQ(DecodeText(Bytes("a\rb\r\nc\n")), u"a\nb\nc\n"_qs);
}

TEST(TextFile, ShiftJisCannotHoldEveryCharacter) {
    TextFormat format;
    format.encoding = TextEncoding::ShiftJis;
    // A recognisable content, to show that a failed EncodeText leaves the output as it was instead
    // of half written.
    QByteArray out = "untouched";
    EXPECT_FALSE(EncodeText(u"// \U0001F600"_qs, format, &out));
    EXPECT_EQ(out, QByteArray("untouched"));
}

// Positions count characters of the decoded text, where CR LF is one character and the mark is
// none. In "ab\r\ncd" byte 4 is the c, at position 3.
TEST(TextFile, ByteOffsetsBecomeEditorPositions) {
    struct Case {
        const char* name;
        QByteArray bytes;
        int offset;
        int position;
    };
    // The b is a literal of its own: written straight after \xa6 it would be read as another hex
    // digit. The bytes are a at 0, the two characters at 1 and 3, and b at 5, hence position 3.
    const QByteArray sjis = QByteArray("a") + kShiftJisWord + "b";
    // An offset inside a character gives that character's position, and one inside the mark gives
    // 0. Offsets outside the text are clamped: 99 in "abc" becomes 3 and -5 becomes 0.
    const Case cases[] = {
        {"start", Bytes("abc"), 0, 0},
        {"lf", Bytes("ab\ncd"), 3, 3},
        {"after crlf", Bytes("ab\r\ncd"), 4, 3},
        {"on the lf of crlf", Bytes("ab\r\ncd"), 3, 2},
        {"utf-8 multibyte", Bytes("\xE8\xA1\xA8\xE7\xA4\xBAx"), 6, 2},
        {"inside a utf-8 character", Bytes("\xE8\xA1\xA8x"), 1, 0},
        {"shift-jis", sjis, 5, 3},
        {"mark", Bytes("\xEF\xBB\xBFxy"), 4, 1},
        {"inside the mark", Bytes("\xEF\xBB\xBFxy"), 1, 0},
        {"beyond the end", Bytes("abc"), 99, 3},
        {"negative", Bytes("abc"), -5, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(CharacterIndexOfByte(c.bytes, c.offset), c.position) << c.name;
}

TEST(TextFile, CompilerTextIsUtf8WithTheLineEndsKept) {
    // The word stands inside a string literal because its Shift-JIS form contains a backslash
    // byte; the UTF-8 form has none. Unlike DecodeText, this conversion keeps CR LF, but it drops
    // the mark too.
    const QByteArray sjis = QByteArray("s = \"") + kShiftJisWord + "\";\r\n";
    EXPECT_EQ(ToUtf8KeepingLineEnds(sjis), QByteArray("s = \"\xE8\xA1\xA8\xE7\xA4\xBA\";\r\n"));
    EXPECT_EQ(ToUtf8KeepingLineEnds(Bytes("\xEF\xBB\xBFint a;\r\n")), QByteArray("int a;\r\n"));
}

TEST(Highlighter, EachWordClassIsMarked) {
    using K = ZervaLexer::Kind;
    struct Case {
        QString line;
        QString word;
        K kind;
    };
    // Some words are traps: Render and 12 inside a comment stay Comment, render2 is neither a
    // builtin name nor a number, and a string left open is String to the end of the line.
    const Case cases[] = {
        {u"int a;"_qs, u"int"_qs, K::TypeWord},
        {u"  float f = 1.5;"_qs, u"float"_qs, K::TypeWord},
        {u"  float f = 1.5;"_qs, u"1.5"_qs, K::Number},
        {u"while (1) {"_qs, u"while"_qs, K::StatementWord},
        {u"  return;"_qs, u"return"_qs, K::StatementWord},
        {u"  Render();"_qs, u"Render"_qs, K::BuiltinName},
        {u"  m = LoadMesh(s, \"model\\cube.x\");"_qs, u"\"model\\cube.x\""_qs, K::String},
        {u"  a = b; // while Render 12"_qs, u"// while Render 12"_qs, K::Comment},
        {u"  render2 = 0x1F;"_qs, u"render2"_qs, K::Plain},
        {u"  c = 0x1F;"_qs, u"0x1F"_qs, K::Number},
        {u"  s = \"open"_qs, u"\"open"_qs, K::String},
    };
    for (const Case& c : cases) {
        const auto kinds = ZervaLexer::Classify(c.line.toUtf8());
        // Finds the first occurrence, so a new case needs a word that does not appear earlier in
        // its line. The index is used on kinds made from UTF-8, which agrees with the QString's
        // because these lines are all ASCII.
        const qsizetype at = c.line.indexOf(c.word);
        ASSERT_GE(at, 0);
        for (qsizetype i = at; i < at + c.word.size(); ++i)
            EXPECT_EQ(kinds[size_t(i)], c.kind) << c.line.toStdString() << " at " << i;
        // The character before the word must be of another kind, so a mark that starts too early
        // is caught. Plain words are left out, since the blank before them may be plain as well.
        if (at > 0 && c.kind != K::Plain) {
            EXPECT_NE(kinds[size_t(at - 1)], c.kind) << c.line.toStdString();
        }
    }
}

}  // namespace
