// Program files as the editor sees them: bytes decoded as UTF-8 or, when
// they are not valid UTF-8, as Shift-JIS, with their line ends remembered,
// so that saving an edited file writes it back the way it was read.
#pragma once

#include <QByteArray>
#include <QString>

enum class TextEncoding { Utf8, ShiftJis };
enum class LineEnd { Lf, CrLf };

// How a file's text is written: encoding, line ends and a UTF-8 byte-order
// mark.
struct TextFormat {
    TextEncoding encoding = TextEncoding::Utf8;
    LineEnd lineEnd = LineEnd::Lf;
    bool byteOrderMark = false;
};

// How a document that came from no file is written: UTF-8 with CR LF, the
// editor's own line ends (a file read keeps its own).
inline TextFormat NewFileFormat() { return {TextEncoding::Utf8, LineEnd::CrLf, false}; }

// Strict UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool IsValidUtf8(const QByteArray& bytes);

// The encoding, line ends and mark that `bytes` were written with. Line
// ends are CR LF when the first line end is CR LF.
TextFormat DetectFormat(const QByteArray& bytes);

// The bytes decoded (mark dropped) with every CR LF pair and every lone CR
// turned into one LF: the text as the editor holds it.
QString DecodeText(const QByteArray& bytes, const TextFormat& format);
QString DecodeText(const QByteArray& bytes);  // with DetectFormat

// `text` (lines separated by LF) written in `format`. False, leaving `out`
// alone, when the encoding cannot represent a character of the text.
bool EncodeText(const QString& text, const TextFormat& format, QByteArray* out);

// The editor position (in the decoded text) of byte `offset` of `bytes`;
// offsets beyond the end give the decoded text's length.
int CharacterIndexOfByte(const QByteArray& bytes, int offset);

// The text in UTF-8 (no byte-order mark) with its own line ends kept, for the compiler: file
// names and strings in programs are UTF-8 on this system.
QByteArray ToUtf8KeepingLineEnds(const QByteArray& bytes);
