// Locale-independent "%f" and "%X" readers for the MDF and ADF formats.
#include <charconv>
#include <cfloat>
#include <cmath>
#include <string>

#include "scene/TextNumbers.h"

namespace {

bool IsScanSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Roughly the power of ten of a decimal text (sign-free, well formed): used
// only to tell overflow from underflow when the text is out of range.
long long DecimalMagnitude(const char* p, const char* end) {
    long long magnitude = 0;
    bool seenNonZero = false;
    while (p < end && IsDigit(*p)) {
        if (*p != '0') seenNonZero = true;
        if (seenNonZero) ++magnitude;
        ++p;
    }
    if (p < end && *p == '.') {
        ++p;
        while (p < end && IsDigit(*p)) {
            if (seenNonZero) break;
            if (*p != '0')
                seenNonZero = true;
            else
                --magnitude;
            ++p;
        }
        while (p < end && IsDigit(*p)) ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        long long exponent = 0;
        while (p < end && IsDigit(*p)) {
            if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
            ++p;
        }
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude;
}

}  // namespace

bool ReadDecimal(const char* begin, const char* end, float* out) {
    if (!begin || !end || begin >= end) return false;
    const char* p = begin;
    while (p < end && IsScanSpace(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    const char* mantissa = p;
    int digits = 0;
    while (p < end && IsDigit(*p)) ++p, ++digits;
    if (p < end && *p == '.') {
        ++p;
        while (p < end && IsDigit(*p)) ++p, ++digits;
    }
    if (digits == 0) return false;
    // An exponent counts only when at least one digit follows its sign.
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        if (q < end && (*q == '+' || *q == '-')) ++q;
        if (q < end && IsDigit(*q)) {
            while (q < end && IsDigit(*q)) ++q;
            p = q;
        }
    }
    // from_chars takes no leading '+' and no lone leading '.': give it both
    // a sign-free text and a leading zero.
    std::string number = "0";
    number.append(mantissa, p);
    double value = 0.0;
    auto [last, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)last;
    if (error == std::errc::result_out_of_range) {
        value = DecimalMagnitude(mantissa, p) > 0 ? HUGE_VAL : 0.0;
    } else if (error != std::errc()) {
        return false;
    }
    float result;
    if (value > FLT_MAX) {
        result = HUGE_VALF;
    } else {
        result = static_cast<float>(value);
    }
    *out = negative ? -result : result;
    return true;
}

bool ReadHex(const char* begin, const char* end, uint32_t* out) {
    if (!begin || !end || begin >= end) return false;
    const char* p = begin;
    while (p < end && IsScanSpace(*p)) ++p;
    if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) p += 2;
    if (p >= end || HexDigit(*p) < 0) return false;
    uint64_t value = 0;
    while (p < end && HexDigit(*p) >= 0) {
        value = value * 16 + static_cast<uint64_t>(HexDigit(*p));
        if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu + 1ull;  // keep saturating
        ++p;
    }
    *out = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
    return true;
}
