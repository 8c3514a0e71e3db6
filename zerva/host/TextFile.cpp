#include "TextFile.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

const char* kShiftJisName = "Shift_JIS";

bool HasUtf8Mark(const QByteArray& bytes) { return bytes.startsWith("\xEF\xBB\xBF"); }

QString DecodeRaw(const QByteArray& bytes, TextEncoding encoding)
{
    if (encoding == TextEncoding::Utf8) return QString::fromUtf8(bytes);
    QStringDecoder decoder(kShiftJisName, QStringDecoder::Flag::Stateless);
    if (!decoder.isValid()) return QString::fromLatin1(bytes);
    return decoder.decode(bytes);
}

QString JoinLineEnds(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r') {
            out += u'\n';
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

bool IsValidUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        unsigned value = 0;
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
        if (i + extra >= n) return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char t = p[i + k];
            if ((t & 0xC0) != 0x80) return false;
            value = (value << 6) | (t & 0x3F);
        }
        if ((extra == 2 && value < 0x800) || (extra == 3 && value < 0x10000)) return false;
        if (value >= 0xD800 && value <= 0xDFFF) return false;
        if (value > 0x10FFFF) return false;
        i += extra + 1;
    }
    return true;
}

TextFormat DetectFormat(const QByteArray& bytes)
{
    TextFormat format;
    format.encoding = IsValidUtf8(bytes) ? TextEncoding::Utf8 : TextEncoding::ShiftJis;
    format.byteOrderMark = format.encoding == TextEncoding::Utf8 && HasUtf8Mark(bytes);
    const qsizetype lf = bytes.indexOf('\n');
    format.lineEnd = lf > 0 && bytes[lf - 1] == '\r' ? LineEnd::CrLf : LineEnd::Lf;
    return format;
}

QString DecodeText(const QByteArray& bytes, const TextFormat& format)
{
    QByteArray body = bytes;
    if (format.encoding == TextEncoding::Utf8 && HasUtf8Mark(body)) body.remove(0, 3);
    return JoinLineEnds(DecodeRaw(body, format.encoding));
}

QString DecodeText(const QByteArray& bytes) { return DecodeText(bytes, DetectFormat(bytes)); }

bool EncodeText(const QString& text, const TextFormat& format, QByteArray* out)
{
    QString lines = text;
    if (format.lineEnd == LineEnd::CrLf) lines.replace(u"\n"_qs, u"\r\n"_qs);
    QByteArray bytes;
    if (format.encoding == TextEncoding::Utf8) {
        if (format.byteOrderMark) bytes = "\xEF\xBB\xBF";
        bytes += lines.toUtf8();
    } else {
        QStringEncoder encoder(kShiftJisName, QStringEncoder::Flag::Stateless);
        if (!encoder.isValid()) return false;
        bytes = encoder.encode(lines);
        if (encoder.hasError()) return false;
    }
    *out = bytes;
    return true;
}

int CharacterIndexOfByte(const QByteArray& bytes, int offset)
{
    const TextFormat format = DetectFormat(bytes);
    if (offset < 0) offset = 0;
    if (offset > bytes.size()) offset = int(bytes.size());
    if (format.byteOrderMark && offset < 3) return 0;
    // A character cut in two by the offset counts as the character it starts.
    QByteArray prefix = bytes.left(offset);
    QString text = DecodeText(prefix, format);
    // A CR whose LF lies just past the offset is the same line end.
    if (!text.isEmpty() && text.endsWith(u'\n') && prefix.endsWith('\r') && offset < bytes.size() &&
        bytes[offset] == '\n')
        text.chop(1);
    if (format.encoding == TextEncoding::Utf8 && !text.isEmpty() && text.endsWith(QChar::ReplacementCharacter) &&
        offset < bytes.size() && (static_cast<unsigned char>(bytes[offset]) & 0xC0) == 0x80)
        text.chop(1);
    return int(text.size());
}

QByteArray ToUtf8KeepingLineEnds(const QByteArray& bytes)
{
    const TextFormat format = DetectFormat(bytes);
    if (format.encoding == TextEncoding::Utf8) return format.byteOrderMark ? bytes.mid(3) : bytes;
    return DecodeRaw(bytes, format.encoding).toUtf8();
}
