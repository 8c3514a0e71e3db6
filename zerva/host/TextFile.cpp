/*
 * Turns the raw bytes of a file into text with LF line ends and back again. DetectFormat derives a
 * TextFormat from the bytes, and DecodeText and EncodeText both work from it. Nothing is kept
 * between calls, so the caller must hold on to the format from reading until saving.
 */
#include "TextFile.h"

#include "app/ProgramText.h"

namespace {

bool HasUtf8Mark(const QByteArray& bytes) { return bytes.startsWith("\xEF\xBB\xBF"); }

std::string_view View(const QByteArray& bytes) { return {bytes.constData(), size_t(bytes.size())}; }

// Shift-JIS goes through the same conversion as the compiler's text.
QString DecodeRaw(const QByteArray& bytes, TextEncoding encoding) {
    if (encoding == TextEncoding::Utf8) return QString::fromUtf8(bytes);
    return QString::fromStdString(ShiftJisToUtf8(View(bytes)));
}

// The extra step of the index skips the LF of a pair: "a\r\n\rb" gives "a\n\nb".
QString JoinLineEnds(const QString& text) {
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

bool IsValidUtf8(const QByteArray& bytes) { return ProgramTextIsUtf8(View(bytes)); }

TextFormat DetectFormat(const QByteArray& bytes) {
    TextFormat format;
    format.encoding = IsValidUtf8(bytes) ? TextEncoding::Utf8 : TextEncoding::ShiftJis;
    format.byteOrderMark = format.encoding == TextEncoding::Utf8 && HasUtf8Mark(bytes);
    const qsizetype lf = bytes.indexOf('\n');
    // Testing lf > 0 keeps lf - 1 in range and covers -1, so bytes without any LF count as Lf.
    format.lineEnd = lf > 0 && bytes[lf - 1] == '\r' ? LineEnd::CrLf : LineEnd::Lf;
    return format;
}

QString DecodeText(const QByteArray& bytes, const TextFormat& format) {
    QByteArray body = bytes;
    if (format.encoding == TextEncoding::Utf8 && HasUtf8Mark(body)) body.remove(0, 3);
    return JoinLineEnds(DecodeRaw(body, format.encoding));
}

QString DecodeText(const QByteArray& bytes) { return DecodeText(bytes, DetectFormat(bytes)); }

bool EncodeText(const QString& text, const TextFormat& format, QByteArray* out) {
    QString lines = text;
    // Relies on the text holding no CR: "\r\n" would become "\r\r\n".
    if (format.lineEnd == LineEnd::CrLf) lines.replace(u"\n"_qs, u"\r\n"_qs);
    QByteArray bytes;
    if (format.encoding == TextEncoding::Utf8) {
        if (format.byteOrderMark) bytes = "\xEF\xBB\xBF";
        bytes += lines.toUtf8();
    } else {
        std::string shiftJis;
        if (!Utf8ToShiftJis(lines.toStdString(), &shiftJis)) return false;
        bytes = QByteArray::fromStdString(shiftJis);
    }
    *out = bytes;
    return true;
}

int CharacterIndexOfByte(const QByteArray& bytes, int offset) {
    const TextFormat format = DetectFormat(bytes);
    if (offset < 0) offset = 0;
    if (offset > bytes.size()) offset = int(bytes.size());
    // Offsets 1 and 2 cut the mark itself, which DecodeText drops only when whole.
    if (format.byteOrderMark && offset < 3) return 0;
    // A character cut in two by the offset counts as the character it starts.
    QByteArray prefix = bytes.left(offset);
    // Uses the format of all the bytes, since a prefix cut inside a character might be detected as
    // Shift-JIS.
    QString text = DecodeText(prefix, format);
    // A CR whose LF lies just past the offset is the same line end.
    if (!text.isEmpty() && text.endsWith(u'\n') && prefix.endsWith('\r') && offset < bytes.size() &&
        bytes[offset] == '\n')
        text.chop(1);
    // A continuation byte at the offset means the cut fell inside a character, whose first bytes
    // decoded to a replacement character. For "aあ" and offset 2 the prefix gives two characters,
    // and the chop leaves 1, the index of "あ".
    if (format.encoding == TextEncoding::Utf8 && !text.isEmpty() &&
        text.endsWith(QChar::ReplacementCharacter) && offset < bytes.size() &&
        (static_cast<unsigned char>(bytes[offset]) & 0xC0) == 0x80)
        text.chop(1);
    return int(text.size());
}

QByteArray ToUtf8KeepingLineEnds(const QByteArray& bytes) {
    return QByteArray::fromStdString(ProgramTextToUtf8(View(bytes)));
}
