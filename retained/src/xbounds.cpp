// Bounds of an X file before it is parsed.
//
// Assimp's X reader sizes its arrays from the counts written in the file
// (vertices, faces, normals, skin weights) before it reads the elements, and
// in the binary encoding it reads past the end of the data as zeros. A
// hundred-byte file claiming 2x10^8 vertices thus costs gigabytes. This scan
// walks the file the way the reader does, without keeping anything, and
// rejects a count whose elements cannot fit in the bytes that follow it (at
// least two bytes per number in text, four in binary). Where the file stops
// making sense to the scan, the reader fails on it as well; the scan then
// leaves the verdict to the reader and its memory cap.
//
// Compressed files (MSZIP blocks of deflate data) are expanded here, bounded
// by kMaxXFileBytes, and handed on as the plain encoding, so the reader's
// own decompression (which reserves 32 KiB per block header) never runs.
#include <zlib.h>

#include <cctype>
#include <cstring>
#include <string_view>

#include "xdata.h"

namespace rm::detail {

namespace {

constexpr size_t kHeaderBytes = 16;
constexpr size_t kBlockOutput = 32786;  // the most one MSZIP block expands to
// A Frame inside a Frame is scanned by recursion, so this bounds the stack use of the scan. The
// outermost Frame has depth 0 and the test is "greater than", so depth 512 passes and depth 513 is
// refused.
constexpr int kMaxNesting = 512;

// Builds a little-endian value byte by byte, so neither alignment nor the host's byte order
// matters: 0x34 0x12 gives 0x1234. Word and DWord do no bounds check; the caller must have made
// sure of two or four readable bytes.
uint16_t Word(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t DWord(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Expands the MSZIP blocks after the header: a total size, then per block
// its expanded size, its stored size and "CK" with deflate data; each block
// starts from the previous block's output as its dictionary.
bool Expand(const std::string& file, std::string* out, std::string* why) {
    const auto* data = reinterpret_cast<const unsigned char*>(file.data());
    // The four bytes after the header hold the total size. It is skipped unread; the limit below
    // is applied to the bytes really produced.
    size_t at = kHeaderBytes + 4;
    z_stream z{};
    // The negative window size selects raw deflate, without a zlib header or checksum. From here
    // on each exit must pass inflateEnd, which is why errors in the loop clear `ok` and break
    // instead of returning.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        *why = "no decompressor";
        return false;
    }
    std::string block(kBlockOutput, '\0');
    bool ok = true;
    // Fewer than four bytes left cannot hold a block's two sizes, so the loop ends there without
    // an error. A file with no block at all gives an empty result and true.
    while (ok && at + 4 <= file.size()) {
        // Only the second word, the stored size, is used. It includes the two bytes "CK", hence
        // the `stored - 2` for the deflate data.
        const size_t stored = Word(data + at + 2);
        at += 4;
        // The order matters: the first two tests prove that both bytes of "CK" lie within the
        // file. The subtraction cannot wrap, because the loop condition guaranteed the four bytes
        // just stepped over.
        if (stored < 2 || stored > file.size() - at || data[at] != 'C' || data[at + 1] != 'K') {
            *why = "damaged compressed block";
            ok = false;
            break;
        }
        z.next_in = const_cast<unsigned char*>(data + at + 2);
        z.avail_in = static_cast<uInt>(stored - 2);
        z.next_out = reinterpret_cast<unsigned char*>(block.data());
        z.avail_out = static_cast<uInt>(block.size());
        int r = inflate(&z, Z_SYNC_FLUSH);
        // Z_OK is accepted next to Z_STREAM_END, so a block need not mark its deflate data as
        // final. A block of just "CK" offers no input, for which inflate reports an error.
        if (r != Z_OK && r != Z_STREAM_END) {
            *why = "damaged compressed data";
            ok = false;
            break;
        }
        const size_t made = block.size() - z.avail_out;
        // Tested before the append, so the output does not exceed the limit even briefly; beyond
        // it, only the one block buffer is needed.
        if (out->size() + made > kMaxXFileBytes) {
            *why = "expands beyond the size limit";
            ok = false;
            break;
        }
        out->append(block.data(), made);
        // The reset forgets the window, so the dictionary has to be set after it. It must also be
        // set before the next round, which overwrites `block`, the buffer holding the previous
        // output.
        inflateReset(&z);
        inflateSetDictionary(&z, reinterpret_cast<const unsigned char*>(block.data()),
                             static_cast<uInt>(made));
        at += stored;
    }
    inflateEnd(&z);
    return ok;
}

// Thrown out of the scan: `impossible` for a count that cannot fit, else
// the scan lost its way (the reader fails there too).
struct Halt {
    bool impossible;
};

// One forward pass over a borrowed range, which must stay alive and unchanged meanwhile. Each
// method takes up at p_ where the last one stopped, and p_ stays at or before end_. The methods
// named after objects start after the object's name has been read and consume everything through
// its closing brace. A Halt from any depth unwinds straight to PrepareXBytes.
class CountScan {
public:
    CountScan(const char* begin, const char* end, bool binary, unsigned floatSize)
        : p_(begin), end_(end), binary_(binary), floatSize_(floatSize) {}

    void File() {
        // The scan starts right after the 16 header bytes, so in text the rest of that line is
        // dropped first.
        if (!binary_) SkipLine();
        while (true) {
            std::string name = Token();
            // An empty token is the normal end here, at top level. Inside an object the same empty
            // token means a missing brace and raises Halt.
            if (name.empty()) return;
            if (name == "template")
                Template();
            else if (name == "Frame")
                Frame(0);
            else if (name == "Mesh")
                Mesh();
            else if (name == "AnimTicksPerSecond") {
                Head();
                Int();
                Close();
            } else if (name == "AnimationSet")
                AnimationSet();
            else if (name == "Material")
                Material();
            else if (name == "}")
                continue;
            else
                Unknown();
        }
    }

private:
    size_t Left() const { return static_cast<size_t>(end_ - p_); }

    // `count` elements of `numbers` numbers each must fit in what is left.
    void Room(uint64_t count, uint64_t numbers, bool floats) {
        // The least size of one number: in text a digit and its separator, in binary the bare
        // value. List headers and optional separators are not counted, so this errs towards
        // letting a file through.
        uint64_t least = binary_ ? (floats ? floatSize_ : 4) : 2;
        // With a 32-bit count, at most 3 numbers and at most 8 bytes, the product stays far below
        // 64 bits. For 200,000,000 vertices in text it is 200,000,000 * 3 * 2 = 1.2x10^9 bytes. An
        // exact fit passes, and so does a count of zero.
        if (count * numbers * least > Left()) throw Halt{true};
    }

    // ---- text primitives
    void SkipLine() {
        while (p_ < end_) {
            char c = *p_++;
            if (c == '\n' || c == '\r') return;
        }
    }
    void SkipSpace() {
        if (binary_) return;
        // Loops because a comment may be followed by more space or another comment. A single '/'
        // is no comment and is left for the token.
        while (true) {
            while (p_ < end_ && std::isspace(static_cast<unsigned char>(*p_))) ++p_;
            if (p_ >= end_) return;
            if ((*p_ == '/' && p_ + 1 < end_ && p_[1] == '/') || *p_ == '#')
                SkipLine();
            else
                return;
        }
    }
    bool At(std::string_view s) const {
        return Left() >= s.size() && std::memcmp(p_, s.data(), s.size()) == 0;
    }

    // ---- tokens, as the reader splits them
    std::string Token() {
        std::string s;
        if (binary_) return BinaryToken();
        SkipSpace();
        while (p_ < end_ && !std::isspace(static_cast<unsigned char>(*p_))) {
            char c = *p_;
            if (c == ';' || c == '}' || c == '{' || c == ',') {
                // A delimiter is a token of its own only when nothing was collected before it;
                // otherwise it waits for the next call. "Mesh{" gives "Mesh", then "{". In text
                // the result is empty only at the end of the data.
                if (s.empty()) s.push_back(*p_++);
                break;
            }
            s.push_back(c);
            ++p_;
        }
        return s;
    }
    // Compares before it adds, so a huge length moves p_ to end_ and no further. The 64-bit
    // parameter lets callers pass a product that would wrap in 32 bits.
    void Skip(uint64_t bytes) { p_ = bytes >= Left() ? end_ : p_ + bytes; }
    uint32_t ReadDWord() {
        uint32_t v = DWord(reinterpret_cast<const unsigned char*>(p_));
        p_ += 4;
        return v;
    }
    // Reads a two-byte code and whatever payload belongs to it. Numbers and whole lists are
    // stepped over and come back as placeholder words, so their bytes cannot be mistaken for
    // braces while an object is being skipped. Truncated data gives an empty token.
    std::string BinaryToken() {
        if (Left() < 2) return {};
        unsigned code = Word(reinterpret_cast<const unsigned char*>(p_));
        p_ += 2;
        switch (code) {
            case 1:
            case 2: {
                if (Left() < 4) return {};
                uint32_t len = ReadDWord();
                if (len > Left()) return {};
                std::string s(p_, len);
                // Code 2 has two more bytes behind its text, which code 1 lacks. Leaving them
                // would put the next code out of step.
                Skip(uint64_t(len) + (code == 2 ? 2 : 0));
                return s;
            }
            case 3: Skip(4); return "<integer>";
            case 5: Skip(16); return "<guid>";
            case 6:
                if (Left() < 4) return {};
                // Widened before the multiplication: a length of 0x40000000 times 4 would be 0 in
                // 32 bits, and the list would not be skipped.
                Skip(uint64_t(ReadDWord()) * 4);
                return "<int_list>";
            case 7:
                if (Left() < 4) return {};
                Skip(uint64_t(ReadDWord()) * floatSize_);
                return "<flt_list>";
            case 0x0a: return "{";
            case 0x0b: return "}";
            case 0x0c: return "(";
            case 0x0d: return ")";
            case 0x0e: return "[";
            case 0x0f: return "]";
            case 0x10: return "<";
            case 0x11: return ">";
            case 0x12: return ".";
            case 0x13: return ",";
            case 0x14: return ";";
            case 0x1f: return "template";
            default:
                // Type names the reader turns into words; none of them matters
                // here, and any other code ends its token stream.
                if (code >= 0x28 && code <= 0x34) return "<type>";
                return {};
        }
    }

    // ---- numbers, as the reader takes them
    void Separator() {
        if (binary_) return;
        // Whatever trails a number ends up in this token, so "12abc;" halts on "abc".
        std::string t = Token();
        if (t != "," && t != ";") throw Halt{false};
    }
    void OptionalSeparator() {
        if (binary_) return;
        // Takes one separator at most and accepts none. In "1.0;2.0;3.0;," the three numbers
        // consume their semicolons and this consumes the comma.
        SkipSpace();
        if (p_ < end_ && (*p_ == ';' || *p_ == ',')) ++p_;
    }
    void Semicolon() {
        if (!binary_ && Token() != ";") throw Halt{false};
    }
    void Close() {
        if (Token() != "}") throw Halt{false};
    }
    // Starts a binary number: a list header gives how many follow, any other
    // word stands for one.
    void BinaryNumber(unsigned listCode) {
        if (listLeft_ == 0 && Left() >= 2) {
            unsigned code = Word(reinterpret_cast<const unsigned char*>(p_));
            p_ += 2;
            // A list header with count 3 serves this number and the next two, whichever methods
            // ask for them; the fourth reads a new word. The header code differs for integers (6)
            // and floats (7).
            listLeft_ = (code == listCode && Left() >= 4) ? ReadDWord() : 1;
        }
        --listLeft_;
    }
    uint32_t Int() {
        if (binary_) {
            BinaryNumber(6);
            // Past the end a binary integer is 0 and nothing is thrown. Loops over Int therefore
            // do not stop by themselves at the end of the data; the Room check before them is what
            // bounds them.
            if (Left() < 4) {
                p_ = end_;
                return 0;
            }
            return ReadDWord();
        }
        SkipSpace();
        bool negative = p_ < end_ && *p_ == '-';
        if (negative) ++p_;
        if (p_ >= end_ || !std::isdigit(static_cast<unsigned char>(*p_))) throw Halt{false};
        // Unsigned arithmetic keeps overflow defined, modulo 2^32. A count of "-1" becomes
        // 4294967295 and reaches Room as that large number.
        uint32_t n = 0;
        while (p_ < end_ && std::isdigit(static_cast<unsigned char>(*p_))) n = n * 10 + uint32_t(*p_++ - '0');
        Separator();
        return negative ? uint32_t(0) - n : n;
    }
    void Digits() {
        while (p_ < end_ && std::isdigit(static_cast<unsigned char>(*p_))) ++p_;
    }
    bool DigitAt(size_t k) const { return Left() > k && std::isdigit(static_cast<unsigned char>(p_[k])); }
    // Only moves past the number; its value is not needed. In text the separator behind it is
    // consumed too, in binary there is none.
    void Float() {
        if (binary_) {
            BinaryNumber(7);
            Skip(floatSize_);
            return;
        }
        SkipSpace();
        if (At("-1.#IND00") || At("1.#IND00")) {
            Skip(9);
        } else if (At("1.#QNAN0")) {
            Skip(8);
        } else {
            if (p_ < end_ && (*p_ == '-' || *p_ == '+')) ++p_;
            // Compares without regard to case and does not move p_. `w` must be lower case and `n`
            // its length.
            auto word = [&](const char* w, size_t n) {
                if (Left() < n) return false;
                for (size_t k = 0; k < n; ++k)
                    if (std::tolower(static_cast<unsigned char>(p_[k])) != w[k]) return false;
                return true;
            };
            if (word("nan", 3)) {
                Skip(3);
            } else if (word("inf", 3)) {
                Skip(3);
                // "inf" is already behind p_, so the rest of "infinity" is tested at the new
                // position.
                if (word("inity", 5)) Skip(5);
            } else {
                bool point = p_ < end_ && (*p_ == '.' || *p_ == ',');
                // Needs a digit, or a point with a digit behind it: ".5" passes, a lone "." halts.
                if (!DigitAt(0) && !(point && DigitAt(1))) throw Halt{false};
                Digits();
                // A comma counts as a decimal point only with a digit right behind it. "1,5;" is
                // one number, while in "1, 5;" the comma is left for Separator and 5 is the next
                // number. A point without digits, as in "1.;", is taken by the branch below.
                if (p_ < end_ && (*p_ == '.' || *p_ == ',') && DigitAt(1)) {
                    ++p_;
                    Digits();
                } else if (p_ < end_ && *p_ == '.') {
                    ++p_;
                }
                if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
                    ++p_;
                    if (p_ < end_ && (*p_ == '-' || *p_ == '+')) ++p_;
                    Digits();
                }
            }
        }
        Separator();
    }
    void Floats(int n) {
        for (int i = 0; i < n; ++i) Float();
    }
    void Vector(int n) {
        Floats(n);
        OptionalSeparator();
    }
    void String() {
        if (binary_) {
            Token();
            return;
        }
        SkipSpace();
        if (p_ >= end_ || *p_ != '"') throw Halt{false};
        ++p_;
        while (p_ < end_ && *p_ != '"') ++p_;
        // p_ is at the closing quote or at the end. The length test covers an unclosed string as
        // well as a quote that is the last byte; the semicolon must follow the quote directly.
        if (Left() < 2 || p_[1] != ';') throw Halt{false};
        p_ += 2;
    }

    // ---- data objects
    void Head() {
        std::string t = Token();
        // An object may have a name before its brace. The second token is read only if the first
        // was not the brace, so both "{" and "Body {" are consumed exactly.
        if (t != "{" && Token() != "{") throw Halt{false};
    }
    // Skips an object by counting braces: for "a { b { } }" depth goes 1, 2, 1, 0. Being a loop,
    // it handles any nesting without using more stack.
    void Unknown() {
        while (true) {
            std::string t = Token();
            if (t.empty()) throw Halt{false};
            if (t == "{") break;
        }
        unsigned depth = 1;
        while (depth > 0) {
            std::string t = Token();
            if (t.empty()) throw Halt{false};
            if (t == "{") ++depth;
            if (t == "}") --depth;
        }
    }
    void Template() {
        Head();
        Token();  // the GUID
        while (true) {
            std::string t = Token();
            // Stops at the first closing brace; braces are not counted inside a template.
            if (t == "}") return;
            if (t.empty()) throw Halt{false};
        }
    }
    void Frame(int depth) {
        // Too deep a nesting is thrown as `impossible`, so the file is rejected instead of being
        // left to the reader.
        if (depth > kMaxNesting) throw Halt{true};
        Head();
        while (true) {
            std::string t = Token();
            if (t.empty()) throw Halt{false};
            if (t == "}") return;
            if (t == "Frame")
                Frame(depth + 1);
            else if (t == "FrameTransformMatrix") {
                Head();
                Floats(16);
                // The last of the 16 numbers has consumed its own separator; this is the second
                // semicolon of the closing ";;".
                Semicolon();
                Close();
            } else if (t == "Mesh")
                Mesh();
            else
                Unknown();
        }
    }
    // Faces: an index count, then the indices.
    void Faces(uint32_t faces) {
        // Each face has at least its index count, so one number per face is the minimum. 1000
        // faces in text need 2000 bytes.
        Room(faces, 1, false);
        for (uint32_t f = 0; f < faces; ++f) {
            uint32_t indices = Int();
            // Checked again for each face, against what is left at that point, since a small face
            // count can still carry one enormous index count.
            Room(indices, 1, false);
            for (uint32_t k = 0; k < indices; ++k) Int();
            OptionalSeparator();
        }
    }
    void Mesh() {
        Head();
        // Kept in the object, like faces_ below, because the blocks nested in this mesh are
        // checked against both. They must be set before the loop over those blocks, and the next
        // mesh overwrites them.
        vertices_ = Int();
        Room(vertices_, 3, true);
        for (uint32_t i = 0; i < vertices_; ++i) Vector(3);
        faces_ = Int();
        Faces(faces_);
        while (true) {
            std::string t = Token();
            if (t.empty()) throw Halt{false};
            if (t == "}") return;
            if (t == "MeshNormals")
                Normals();
            else if (t == "MeshTextureCoords")
                PerVertex(2);
            else if (t == "MeshVertexColors")
                Colors();
            else if (t == "MeshMaterialList")
                MaterialList();
            else if (t == "XSkinMeshHeader") {
                Head();
                Int(), Int(), Int();
                Close();
            } else if (t == "SkinWeights")
                SkinWeights();
            else
                Unknown();
        }
    }
    void Normals() {
        Head();
        // Normals have a count of their own, independent of the vertices, so it needs its own Room
        // check. Only the number of faces has to agree with the mesh.
        uint32_t normals = Int();
        Room(normals, 3, true);
        for (uint32_t i = 0; i < normals; ++i) Vector(3);
        uint32_t faces = Int();
        if (faces != faces_) throw Halt{false};
        Faces(faces);
        Close();
    }
    void PerVertex(int numbers) {
        Head();
        uint32_t n = Int();
        // The equality stands in for a Room check: vertices_ has already been held against the
        // file's size, so this loop is bounded too.
        if (n != vertices_) throw Halt{false};
        for (uint32_t i = 0; i < n; ++i) Vector(numbers);
        Close();
    }
    void Colors() {
        Head();
        uint32_t n = Int();
        if (n != vertices_) throw Halt{false};
        for (uint32_t i = 0; i < n; ++i) {
            // Each entry is a vertex index and four numbers. In "0;1.0;1.0;1.0;1.0;;," the index
            // and the numbers consume one semicolon each, Vector takes the extra one and the
            // optional separator the comma.
            if (Int() >= vertices_) throw Halt{false};
            Vector(4);
            OptionalSeparator();
        }
        Close();
    }
    void MaterialList() {
        Head();
        Int();
        uint32_t indices = Int();
        // Either one index per face or a single index is accepted. The number of materials read
        // before it is not used.
        if (indices != faces_ && indices != 1) throw Halt{false};
        Room(indices, 1, false);
        for (uint32_t i = 0; i < indices; ++i) Int();
        if (!binary_ && p_ < end_ && *p_ == ';') ++p_;
        while (true) {
            std::string t = Token();
            if (t.empty()) throw Halt{false};
            if (t == "}") return;
            if (t == "{") {
                // A brace without a type name before it encloses a reference: one token, then the
                // closing brace.
                Token();
                Close();
            } else if (t == "Material")
                Material();
            else if (t == ";")
                continue;
            else
                Unknown();
        }
    }
    void Material() {
        Head();
        // The fixed part is 4 + 1 + 3 + 3 = 11 numbers whatever the file claims, so no Room check
        // is needed. The vectors may carry an extra separator, the single number may not.
        Vector(4);
        Float();
        Vector(3);
        Vector(3);
        while (true) {
            std::string t = Token();
            if (t.empty()) throw Halt{false};
            if (t == "}") return;
            if (t == "TextureFilename" || t == "TextureFileName" || t == "NormalmapFilename" ||
                t == "NormalmapFileName") {
                Head();
                String();
                Close();
            } else {
                Unknown();
            }
        }
    }
    void SkinWeights() {
        Head();
        String();
        uint32_t weights = Int();
        // Each weight costs two numbers, an index here and a float in the second loop. Both are
        // counted at the integer size, a lower bound that also holds for 64-bit floats: 100
        // weights need 400 bytes in text, 800 in binary.
        Room(weights, 2, false);
        for (uint32_t i = 0; i < weights; ++i) Int();
        for (uint32_t i = 0; i < weights; ++i) Float();
        Floats(16);
        Semicolon();
        Close();
    }
    void AnimationSet() {
        Head();
        while (true) {
            std::string t = Token();
            if (t.empty()) throw Halt{false};
            if (t == "}") return;
            if (t == "Animation")
                Animation();
            else
                Unknown();
        }
    }
    void Animation() {
        Head();
        while (true) {
            std::string t = Token();
            if (t.empty()) throw Halt{false};
            if (t == "}") return;
            if (t == "AnimationKey")
                AnimationKey();
            else if (t == "{") {
                Token();
                Close();
            } else
                Unknown();
        }
    }
    void AnimationKey() {
        Head();
        uint32_t type = Int();
        uint32_t keys = Int();
        // Two numbers per key are certain, the time and the value count; the values come on top.
        Room(keys, 2, false);
        for (uint32_t k = 0; k < keys; ++k) {
            Int();  // time
            uint32_t n = Int();
            // The value count must match the key type, so no key can ask for more than 16 numbers.
            // For "0;4;1.0,0.0,0.0,0.0;;," the time and the count take "0;" and "4;", the last
            // float the first of the two semicolons, Semicolon the second, and the Separator below
            // the comma.
            if (type == 0 && n == 4) {
                Floats(4);
                Semicolon();
            } else if ((type == 1 || type == 2) && n == 3) {
                Vector(3);
            } else if ((type == 3 || type == 4) && n == 16) {
                Floats(16);
                Semicolon();
            } else {
                throw Halt{false};
            }
            Separator();
        }
        Close();
    }

    const char* p_;
    const char* end_;
    bool binary_;
    unsigned floatSize_;
    // Outlives a single call: numbers still owed by the current binary list, shared by Int and
    // Float.
    uint32_t listLeft_ = 0;
    uint32_t vertices_ = 0;
    uint32_t faces_ = 0;
};

}  // namespace

// Returns false with a reason in *why and *plain empty, or true with uncompressed bytes in *plain.
// True does not mean the file is well formed: a Halt that is not `impossible` also ends in true.
// `plain` must not be the same string as `file`, since it is cleared before `file` is read.
bool PrepareXBytes(const std::string& file, std::string* plain, std::string* why) {
    plain->clear();
    // The length test comes first; it makes the fixed header offsets below valid.
    if (file.size() < kHeaderBytes || file.compare(0, 4, "xof ") != 0) {
        *why = "not an X file";
        return false;
    }
    if (file.size() > kMaxXFileBytes) {
        *why = "beyond the size limit";
        return false;
    }
    const std::string format = file.substr(8, 4);
    const std::string bits = file.substr(12, 4);
    const bool binary = format == "bin " || format == "bzip";
    const bool compressed = format == "tzip" || format == "bzip";
    if (!binary && !compressed && format != "txt ") {
        *why = "unknown encoding";
        return false;
    }
    if (bits != "0032" && bits != "0064") {
        *why = "unknown float size";
        return false;
    }
    if (compressed) {
        std::string expanded;
        if (!Expand(file, &expanded, why)) return false;
        plain->reserve(kHeaderBytes + 1 + expanded.size());
        // Rebuilds a 16-byte header: the first 8 bytes as they were, the plain encoding's name,
        // the float size. The scan can thus start at the same offset in both cases.
        plain->append(file, 0, 8);
        plain->append(binary ? "bin " : "txt ");
        plain->append(bits);
        // Ends the header line. Without it, File's SkipLine would swallow the first line of the
        // expanded text. Binary data starts directly after the header.
        if (!binary) plain->push_back('\n');
        plain->append(expanded);
    } else {
        *plain = file;
    }
    // The scan points into *plain, so the string may be changed only after File has returned or
    // thrown.
    CountScan scan(plain->data() + kHeaderBytes, plain->data() + plain->size(), binary,
                   bits == "0064" ? 8 : 4);
    try {
        scan.File();
    } catch (const Halt& halt) {
        if (halt.impossible) {
            *why = "claims more elements than the file holds";
            plain->clear();
            return false;
        }
    }
    return true;
}

}  // namespace rm::detail
