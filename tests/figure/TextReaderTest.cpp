// The MDF and ADF readers on byte buffers: statements, values, clamps,
// skipped lines, and arbitrary bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>

#include "figure/Figure.h"
#include "scene/MdfReader.h"
#include "scene/TextNumbers.h"

namespace {

// Lower-case digits without a prefix or padding: 0xFF00FF00 becomes "ff00ff00" and 1 becomes "1".
std::string Hex(uint32_t value) {
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

// Default stream formatting drops trailing zeros, so 1.0f, 2.0f and 0.0f print as "(1,2,0)". The
// caller must pass no more than the number of values the statement holds.
std::string Values(const float* v, int count) {
    std::ostringstream out;
    out << '(';
    for (int i = 0; i < count; ++i) out << (i ? "," : "") << v[i];
    out << ')';
    return out.str();
}

std::string Skipped(const std::vector<int>& lines) {
    std::string out;
    if (lines.empty()) return out;
    out += "skip";
    for (int line : lines) out += " " + std::to_string(line);
    return out;
}

// One compact line per scan: "line:statement ... skip lines".
std::string Describe(const MdfScan& scan) {
    // Each statement is followed by a space, so the expected text of a scan without skipped lines
    // ends in a space. Skipped lines come last, wherever they stood in the text: "1:shading=1
    // 2:basecolor=ff00ff00 4:shading=8a skip 3".
    std::ostringstream out;
    for (const MdfStatement& s : scan.statements) {
        out << s.line << ':';
        switch (s.key) {
            case MdfKey::PartName: out << "name[" << s.path << ']'; break;
            case MdfKey::Position: out << "pos" << Values(s.values, 3); break;
            case MdfKey::Quaternion: out << "quat" << Values(s.values, 4); break;
            case MdfKey::Scale: out << "scale=" << s.values[0]; break;
            case MdfKey::WScale: out << "wscale=" << s.values[0]; break;
            case MdfKey::HScale: out << "hscale=" << s.values[0]; break;
            case MdfKey::DScale: out << "dscale=" << s.values[0]; break;
            case MdfKey::Reflex: out << "reflex=" << s.values[0]; break;
            case MdfKey::Shading: out << "shading=" << Hex(s.hex); break;
            case MdfKey::BaseColor: out << "basecolor=" << Hex(s.hex); break;
        }
        out << ' ';
    }
    return out.str() + Skipped(scan.skippedLines);
}

// Same layout as for an MDF scan, with the statements only an ADF scan yields added. A cleared
// part name has its own wording, since it is a statement in its own right and must not be mistaken
// for an empty name.
std::string Describe(const AdfScan& scan) {
    std::ostringstream out;
    for (const AdfStatement& s : scan.statements) {
        out << s.line << ':';
        switch (s.key) {
            case AdfKey::PartName:
                out << (s.cleared ? std::string("name-cleared") : "name[" + s.text + "]");
                break;
            case AdfKey::FileName: out << "file[" << s.text << ']'; break;
            case AdfKey::Texture: out << "texture[" << s.text << ']'; break;
            case AdfKey::Quaternion: out << "quat" << Values(s.values, 4); break;
            case AdfKey::Position: out << "pos" << Values(s.values, 3); break;
            // A direction keeps six numbers in one array: the forward vector in values 0 to 2 and
            // the up vector in 3 to 5.
            case AdfKey::Direction: out << "dir" << Values(s.values, 3) << Values(s.values + 3, 3); break;
            case AdfKey::Scale: out << "scale=" << s.values[0]; break;
            case AdfKey::WScale: out << "wscale=" << s.values[0]; break;
            case AdfKey::HScale: out << "hscale=" << s.values[0]; break;
            case AdfKey::DScale: out << "dscale=" << s.values[0]; break;
            case AdfKey::Reflex: out << "reflex=" << s.values[0]; break;
            case AdfKey::Shading: out << "shading=" << Hex(s.hex); break;
            case AdfKey::BaseColor: out << "basecolor=" << Hex(s.hex); break;
        }
        out << ' ';
    }
    return out.str() + Skipped(scan.skippedLines);
}

// The text is a std::string, not a plain pointer, so that a case can carry a NUL byte and a length
// of its own. The label names the case in a failure message.
struct TextCase {
    const char* what;
    std::string text;
    const char* expected;
};

// Leading white space, line ends included, is passed over, and reading stops at the first
// character that does not fit. At least one digit is required, so "." and "-" fail. An exponent
// without digits is left out: "1e+" reads as 1. "0x10" reads as 0, because the x ends the number,
// and the words inf and nan are not numbers here.
TEST(NumberReading, DecimalsFollowTheScanRules) {
    struct Case {
        const char* text;
        bool reads;
        float value;
    };
    const Case cases[] = {
        {"1.5", true, 1.5f},     {"  \t\n\r-2e3x", true, -2000.0f},
        {"+.5", true, 0.5f},     {"7.", true, 7.0f},
        {"1e", true, 1.0f},      {"1e+", true, 1.0f},
        {"2E-1)", true, 0.2f},   {"0x10", true, 0.0f},
        {"1,5", true, 1.0f},     {".", false, 0},
        {"-", false, 0},         {"abc", false, 0},
        {"", false, 0},          {"inf", false, 0},
        {"nan", false, 0},       {"1e-999", true, 0.0f},
        {"-0.000", true, -0.0f}, {"3.4e38", true, 3.4e38f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A starting value that no case expects, so a reader that reports success without storing
        // a result is caught.
        float value = 12345.0f;
        std::string text = c.text;
        EXPECT_EQ(ReadDecimal(text.data(), text.data() + text.size(), &value), c.reads);
        if (c.reads) {
            // This comparison tolerates four units in the last place, so 2E-1 need not round to
            // exactly the same bits as 0.2f.
            EXPECT_FLOAT_EQ(value, c.value);
        }
    }
    // Beyond the float range: infinities of the right sign.
    for (const char* text : {"1e999", "-4e38", "1000000000000000000000000000000000000000"}) {
        SCOPED_TRACE(text);
        float value = 0;
        std::string s = text;
        // Overflow still counts as a successful read; only the stored value shows it. "-4e38" lies
        // just past the largest float, about 3.4e38, and has to come out as negative infinity.
        ASSERT_TRUE(ReadDecimal(s.data(), s.data() + s.size(), &value));
        EXPECT_TRUE(std::isinf(value));
        EXPECT_EQ(std::signbit(value), s[0] == '-');
    }
    // The end bound is respected: "12" of "123".
    std::string digits = "123";
    float value = 0;
    // The readers take a start and an end pointer and cannot count on a terminator. The 3 is right
    // behind the end here, and reading it would give 123.
    ASSERT_TRUE(ReadDecimal(digits.data(), digits.data() + 2, &value));
    EXPECT_FLOAT_EQ(value, 12.0f);
}

// The prefix is optional, in either case, and no sign is accepted. A bare "0x" still reads as 0,
// and so does "0xg". Values that need more than 32 bits are held at the maximum and do not wrap:
// "123456789" has nine digits and gives 0xFFFFFFFF, not 0x23456789.
TEST(NumberReading, HexadecimalsFollowTheScanRules) {
    struct Case {
        const char* text;
        bool reads;
        uint32_t value;
    };
    const Case cases[] = {
        {"ff", true, 0xFF},
        {"0xFF00ff00", true, 0xFF00FF00},
        {"0X1a", true, 0x1A},
        {" \t12 34", true, 0x12},
        {"0x", true, 0},
        {"0xg", true, 0},
        {"123456789", true, 0xFFFFFFFF},
        {"FFFFFFFF", true, 0xFFFFFFFF},
        {"g", false, 0},
        {"-1", false, 0},
        {"", false, 0},
        {"  ", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t value = 77;
        std::string text = c.text;
        EXPECT_EQ(ReadHex(text.data(), text.data() + text.size(), &value), c.reads);
        if (c.reads) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// Every case compares the whole description, so a statement too many, a wrong line number or a
// missing skip fails just as a wrong value does.
TEST(MdfReader, ReadsLinesAsTheFormatSays) {
    const TextCase cases[] = {
        {"name, position and quaternion", "partsname \"a.b\"\nposition (1, 2, 3)\nquaternion (1,0,0,0)\n",
         "1:name[a.b] 2:pos(1,2,3) 3:quat(1,0,0,0) "},
        {"CR before LF is harmless", "partsname \"a\"\r\nscale = 2\r\n", "1:name[a] 2:scale=2 "},
        {"factors below 0.01 and unreadable factors",
         "scale = 0\nwscale = -5\nhscale = abc\ndscale=0.01\nreflex = 3.5\n",
         "1:scale=0.01 2:wscale=0.01 3:hscale=1 4:dscale=0.01 5:reflex=3.5 "},
        {"last scale line without LF is ignored", "partsname \"a\"\nscale = 2", "1:name[a] skip 2"},
        {"last position line without LF is applied", "position (1,2,3)", "1:pos(1,2,3) "},
        {"hexadecimal values; an unreadable one has no effect",
         "shading = 1\nbasecolor = ff00ff00\nbasecolor = zz\nshading=0x8A\n",
         "1:shading=1 2:basecolor=ff00ff00 4:shading=8a skip 3"},
        {"comments, blank lines and unknown words", "# c\n\n   \nfoo bar\n\tposition(1,1,1)\n",
         "5:pos(1,1,1) skip 4"},
        {"a comment without LF ends the text", "# only", ""},
        {"keywords are case-sensitive", "Position (1,2,3)\nPARTSNAME \"a\"\n", "skip 1 2"},
        {"keywords are prefixes", "positional(4,5,6)\nscaled = 2\n", "1:pos(4,5,6) 2:scale=2 "},
        {"a missing delimiter skips the rest of the line", "position (1, 2\nscale = 3\n", "2:scale=3 skip 1"},
        {"delimiters are searched across lines", "position (1, 2\nquaternion (1, 0, 0, 0)\nscale = 4\n",
         "1:pos(1,2,0) 3:scale=4 "},
        {"unreadable components are 0", "quaternion (1, x, 2, 3)\nposition (,,)\n",
         "1:quat(1,0,2,3) 2:pos(0,0,0) "},
        {"an unclosed quote", "partsname \"abc\nscale = 2\n", "2:scale=2 skip 1"},
        {"no quote at all", "partsname abc\nscale = 2\n", "2:scale=2 skip 1"},
        {"a quoted path may hold anything but a quote", "partsname \"a b.c\"\n", "1:name[a b.c] "},
        {"reading stops at a NUL byte", std::string("scale = 2\n\0scale = 3\n", 21), "1:scale=2 "},
        {"empty text", "", ""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The size is passed explicitly, which is what lets the NUL case put 11 further bytes
        // behind the first statement's line: 10 + 1 + 10 = 21.
        EXPECT_EQ(Describe(ScanMdf(c.text.data(), c.text.size())), c.expected);
    }
}

// Unlike an MDF line, an ADF line may hold several statements, and one statement may spread over
// several lines.
TEST(AdfReader, ReadsStatementsAsTheFormatSays) {
    const TextCase cases[] = {
        {"statements may share a line",
         "partsname \"a\" filename \"b.x\" position (1,2,3) quaternion (1,0,0,0) "
         "direction ((0,0,1),(0,1,0)) texture \"t.bmp\"\n",
         "1:name[a] 1:file[b.x] 1:pos(1,2,3) 1:quat(1,0,0,0) 1:dir(0,0,1)(0,1,0) "
         "1:texture[t.bmp] "},
        {"statements may span lines", "position\n(\n1,\n2,\n3\n)\nscale = 5\n", "1:pos(1,2,3) 7:scale=5 "},
        {"factors below 0.01 and unreadable factors",
         "scale = 0\nwscale = abc\nhscale=2\ndscale = -1\nreflex = 0.5\n",
         "1:scale=0.01 2:wscale=1 3:hscale=2 4:dscale=0.01 5:reflex=0.5 "},
        {"an \"=\" form without a line end is skipped", "reflex = 2", "skip 1"},
        {"hexadecimal values; an unreadable one has no effect",
         "shading = 1\nbasecolor = 0xFF00FF00\nshading = q\n", "1:shading=1 2:basecolor=ff00ff00 skip 3"},
        {"a comment runs to the end of its line", "# filename \"no\"\nfilename \"yes\"\n", "2:file[yes] "},
        {"an unknown word skips its line", "bogus \"x\" position (1,2,3)\nposition (4,5,6)\n",
         "2:pos(4,5,6) skip 1"},
        {"keywords are case-sensitive prefixes", "Scale = 2\nscaleX = 3\n", "2:scale=3 skip 1"},
        {"an incomplete part name clears the name", "partsname \"abc\n", "1:name-cleared skip 1"},
        {"a missing ')' skips from the last delimiter found", "position (1, 2, 3\nfilename \"a.x\"\n",
         "2:file[a.x] skip 1"},
        {"a direction without its up vector", "direction ((0,0,1))\nscale = 2\n", "2:scale=2 skip 1"},
        {"the closing parenthesis of a direction is optional",
         "direction ((0,0,1),(0,1,0)) scale = 3\ndirection ((1,0,0),(0,1,0) scale = 4\n",
         "1:dir(0,0,1)(0,1,0) 1:scale=3 2:dir(1,0,0)(0,1,0) 2:scale=4 "},
        {"unreadable components are 0", "quaternion (a, 1, b, 2)\n", "1:quat(0,1,0,2) "},
        {"reading stops at a NUL byte", std::string("scale = 2\n\0scale = 3\n", 21), "1:scale=2 "},
        {"white space only", " \t\r\n\n ", ""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A clean scan must match to the last character, including the space behind its final
        // statement.
        EXPECT_EQ(Describe(ScanAdf(c.text.data(), c.text.size())), c.expected);
    }
}

// Arbitrary bytes, cut at every length: the readers stay inside the buffer
// (the sanitizer build checks every access) and report plausible lines.
TEST(TextReaders, AcceptAnyBytes) {
    // The letters of the keywords together with delimiters, line ends and number characters, so
    // the noise keeps touching the parts of the readers that look for them.
    const std::string alphabet = "partsnamefilepositionquaternionscaledirection\"(),=#\n\r\t 0.5e-x";
    // A fixed seed: every run tries the same 400 buffers.
    std::mt19937 random(20261218);
    for (int round = 0; round < 400; ++round) {
        // From 0 to 199 bytes, so empty input is among the lengths that can be drawn.
        size_t length = random() % 200;
        std::string bytes(length, ' ');
        for (char& c : bytes) {
            // About one byte in four may have any value, NUL and those above 127 included; the
            // others come from the alphabet.
            c = (random() % 4 == 0) ? static_cast<char>(random() & 0xFF)
                                    : alphabet[random() % alphabet.size()];
        }
        // A copy on the heap of exactly that size, so that a read past the
        // end is a sanitizer error.
        std::unique_ptr<char[]> heap(new char[length ? length : 1]);
        std::memcpy(heap.get(), bytes.data(), length);
        // Both readers get the same buffer and the true length, so a length of 0 is passed as 0
        // even though one byte was allocated.
        MdfScan mdf = ScanMdf(heap.get(), length);
        AdfScan adf = ScanAdf(heap.get(), length);
        // The highest line number a report can carry: "a\nb" has one line end and so two lines.
        // Line ends behind a NUL are counted too, although reading stops there, which leaves this
        // an upper bound and not an exact count.
        const int lines = static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
        for (int line : mdf.skippedLines) EXPECT_LE(line, lines);
        for (int line : adf.skippedLines) EXPECT_LE(line, lines);
        for (const MdfStatement& s : mdf.statements) EXPECT_LE(s.line, lines);
        for (const AdfStatement& s : adf.statements) EXPECT_LE(s.line, lines);
    }
}

}  // namespace
