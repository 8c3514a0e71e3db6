/*
 * Converts program text between Shift-JIS and UTF-8. The encoding is told by validity alone: bytes
 * that are well-formed UTF-8 throughout, plain ASCII and empty input included, count as UTF-8, and
 * everything else as Shift-JIS. Both directions go through Converter, whose Step leaves the input
 * position where it stopped; reading uses that to mark the bad byte and go on, while writing back
 * gives up.
 */
#include "app/ProgramText.h"

#include <iconv.h>

#include <cerrno>
#include <utility>

#include "FileBytes.h"

namespace {

// glibc's CP932 keeps 0x5C and 0x7E as ASCII; its SHIFT_JIS makes them a
// yen sign and an overline, which would break "model\fig.adf".
constexpr const char* kShiftJisCode = "CP932";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// One iconv descriptor for a conversion, closed with it.
class Converter {
public:
    Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~Converter() {
        if (valid()) iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    // iconv_open reports failure as -1 cast to the handle type, not as null.
    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much of [*in, *in + *left) as it can into `out`; answers
    // iconv's errno (0 when all went).
    int Step(const char** in, size_t* left, std::string* out) {
        char buffer[4096];
        while (*left > 0) {
            char* to = buffer;
            size_t room = sizeof buffer;
            char* from = const_cast<char*>(*in);
            const size_t done = iconv(handle_, &from, left, &to, &room);
            *in = from;
            // Appended before the result is checked, because iconv may have converted part of the
            // input before it stopped.
            out->append(buffer, static_cast<size_t>(to - buffer));
            if (done != static_cast<size_t>(-1)) continue;
            // E2BIG only means that the buffer is full; the next round goes on with an empty one.
            if (errno != E2BIG) return errno;
        }
        return 0;
    }

private:
    iconv_t handle_;
};

}  // namespace

bool ProgramTextIsUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        unsigned value = 0;
        // C0 and C1 could only begin overlong forms of ASCII, so leaving them out here spares
        // two-byte forms the check made below for the longer ones.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            value = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            value = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            value = c & 0x07;
        } else {
            return false;
        }
        // `i + extra` is the index of the last byte needed. E3 81 at the end of the text gives 0 +
        // 2 >= 2: a character cut off.
        if (i + extra >= n) return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char t = p[i + k];
            if ((t & 0xC0) != 0x80) return false;
            // Each further byte adds six bits: E3 81 82 goes from 0x3 to 0xC1 to 0x3042.
            value = (value << 6) | (t & 0x3F);
        }
        // Overlong forms: E0 80 AF decodes to 0x2F, which must be written as one byte.
        if ((extra == 2 && value < 0x800) || (extra == 3 && value < 0x10000)) return false;
        if (value >= 0xD800 && value <= 0xDFFF) return false;
        if (value > 0x10FFFF) return false;
        i += extra + 1;
    }
    return true;
}

bool ProgramTextHasUtf8Mark(std::string_view bytes) { return bytes.starts_with(kUtf8Mark); }

ProgramEncoding DetectProgramEncoding(std::string_view bytes) {
    return ProgramTextIsUtf8(bytes) ? ProgramEncoding::Utf8 : ProgramEncoding::ShiftJis;
}

std::string ShiftJisToUtf8(std::string_view bytes) {
    std::string out;
    Converter converter("UTF-8", kShiftJisCode);
    if (!converter.valid()) {
        // Without the converter only the ASCII bytes are known.
        for (char c : bytes) {
            if (static_cast<unsigned char>(c) < 0x80)
                out += c;
            else
                out += kReplacement;
        }
        return out;
    }
    // A first guess at the size: a two-byte character often becomes three bytes in UTF-8. The
    // string still grows when needed.
    out.reserve(bytes.size() + bytes.size() / 2);
    const char* in = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        if (converter.Step(&in, &left, &out) == 0) break;
        // An invalid or cut-off character: mark it and go on after its
        // first byte.
        out += kReplacement;
        // Without this step iconv would stop at the same byte again and the loop would not end.
        ++in;
        --left;
    }
    return out;
}

bool Utf8ToShiftJis(std::string_view utf8, std::string* out) {
    if (!ProgramTextIsUtf8(utf8)) return false;
    Converter converter(kShiftJisCode, "UTF-8");
    if (!converter.valid()) return false;
    std::string bytes;
    const char* in = utf8.data();
    size_t left = utf8.size();
    // A character that CP932 lacks stops the conversion here. `*out` is assigned only after full
    // success, so it keeps its old value on failure.
    if (converter.Step(&in, &left, &bytes) != 0) return false;
    *out = std::move(bytes);
    return true;
}

std::string ProgramTextToUtf8(std::string_view bytes) {
    if (DetectProgramEncoding(bytes) == ProgramEncoding::ShiftJis) return ShiftJisToUtf8(bytes);
    if (ProgramTextHasUtf8Mark(bytes)) bytes.remove_prefix(kUtf8Mark.size());
    return std::string(bytes);
}

bool ReadProgramText(const std::string& path, std::string* text) {
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) return false;
    *text = ProgramTextToUtf8(bytes);
    return true;
}
