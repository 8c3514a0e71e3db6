/*
 * Builds a code editor on Scintilla: a lexer that colours and folds line by line, and a widget
 * with error display, breakpoints, debug marks, line tracking, search and key handling. With live
 * checking on, edits restart a timer whose timeout runs the program check and redraws the
 * squiggles. Scintilla works in UTF-8 byte positions and 0-based lines, while many methods here
 * take UTF-16 character indexes or 1-based lines, so they convert on the way in and out. Line
 * marks are Scintilla markers, which move with the text.
 */
#include "SourceEditor.h"

#include <Qsci/qsciscintillabase.h>

#include <QFontDatabase>
#include <QKeyEvent>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <string_view>

#include "Completion.h"
#include "ProgramCheck.h"
#include "compiler/Compiler.h"

namespace {

// These are Scintilla margin indexes and so also the order from left to right, which gutterPoint
// relies on.
constexpr int kLineNumberMargin = 0;
constexpr int kSymbolMargin = 1;
constexpr int kFoldMargin = 2;
// The pause in typing after which the text is checked.
constexpr int kLiveCheckDelayMs = 300;

QFont EditorFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    return font;
}

}  // namespace

// ---------------------------------------------------------------------------

ZervaLexer::ZervaLexer(QObject* parent) : QsciLexerCustom(parent) {}

// Gives one kind per byte of a single line. Nothing carries over between lines: a string left open
// ends with its line. A // inside a string is no comment, because the string is consumed first.
// The first character decides about numbers, so 3abc is a Number as a whole.
std::vector<ZervaLexer::Kind> ZervaLexer::Classify(const QByteArray& line) {
    std::vector<Kind> kinds(size_t(line.size()), Kind::Plain);
    auto mark = [&](qsizetype from, qsizetype to, Kind kind) {
        for (qsizetype i = from; i < to; ++i) kinds[size_t(i)] = kind;
    };
    qsizetype i = 0;
    const qsizetype n = line.size();
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < n) {
        const char c = line[i];
        if (c == '/' && i + 1 < n && line[i + 1] == '/') {
            mark(i, n, Kind::Comment);
            break;
        }
        if (c == '"') {
            qsizetype end = line.indexOf('"', i + 1);
            end = end < 0 ? n : end + 1;
            mark(i, end, Kind::String);
            i = end;
            continue;
        }
        if (IsWordSeparator(c)) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < n && !IsWordSeparator(line[end])) ++end;
        const std::string_view word(line.constData() + i, size_t(end - i));
        // The length test guards the look at the next byte when a lone dot ends the line.
        if (isDigit(c) || (c == '.' && end - i > 1 && isDigit(line[i + 1]))) {
            mark(i, end, Kind::Number);
        } else {
            switch (ClassifyWord(word)) {
                case WordClass::TypeWord: mark(i, end, Kind::TypeWord); break;
                case WordClass::ReservedWord: mark(i, end, Kind::StatementWord); break;
                case WordClass::BuiltinName: mark(i, end, Kind::BuiltinName); break;
                case WordClass::Other: break;
            }
        }
        i = end;
    }
    return kinds;
}

// QScintilla takes an empty description to mean that the style number is unused, so a new Kind
// needs a text here to be styled.
QString ZervaLexer::description(int style) const {
    switch (Kind(style)) {
        case Kind::Plain: return QStringLiteral("Default");
        case Kind::TypeWord: return QStringLiteral("Type word");
        case Kind::StatementWord: return QStringLiteral("Statement word");
        case Kind::BuiltinName: return QStringLiteral("Built-in name");
        case Kind::Number: return QStringLiteral("Number");
        case Kind::String: return QStringLiteral("String");
        case Kind::Comment: return QStringLiteral("Comment");
    }
    return {};
}

QColor ZervaLexer::defaultColor(int style) const {
    switch (Kind(style)) {
        case Kind::TypeWord: return QColor(0x00, 0x60, 0xA0);
        case Kind::StatementWord: return QColor(0x80, 0x00, 0x80);
        case Kind::BuiltinName: return QColor(0x00, 0x70, 0x70);
        case Kind::Number: return QColor(0xB0, 0x50, 0x00);
        case Kind::String: return QColor(0xA0, 0x10, 0x10);
        case Kind::Comment: return QColor(0x40, 0x80, 0x40);
        default: return QColor(0, 0, 0);
    }
}

QFont ZervaLexer::defaultFont(int style) const {
    QFont font = EditorFont();
    if (Kind(style) == Kind::TypeWord || Kind(style) == Kind::StatementWord) font.setBold(true);
    if (Kind(style) == Kind::Comment) font.setItalic(true);
    return font;
}

// Auto-indent looks for the brace in this style, so one inside a string or comment does not
// indent.
const char* ZervaLexer::blockStart(int* style) const {
    if (style) *style = int(Kind::Plain);
    return "{";
}

const char* ZervaLexer::blockEnd(int* style) const {
    if (style) *style = int(Kind::Plain);
    return "}";
}

// Scintilla gets these as its word characters: a dot joins a word, an underscore ends it.
// Whole-word search and the word underlined by setDiagnostics depend on this set.
const char* ZervaLexer::wordCharacters() const {
    return "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.";
}

// Restyles whole lines, starting with the one that holds `start`. That is enough because kinds
// depend on one line alone and the brace depth comes from the state of the line before. For each
// line it colours runs of equal kind, counts the braces in Plain text and derives the fold level
// from them.
void ZervaLexer::styleText(int start, int end) {
    QsciScintilla* e = editor();
    if (!e || start >= end) return;
    using B = QsciScintillaBase;
    const int firstLine = int(e->SendScintilla(B::SCI_LINEFROMPOSITION, start));
    const int lastLine = int(e->SendScintilla(B::SCI_LINEFROMPOSITION, end - 1));
    // The brace depth at the end of each line is its line state: the next
    // line's fold level starts from it.
    int depth = firstLine > 0 ? int(e->SendScintilla(B::SCI_GETLINESTATE, firstLine - 1)) : 0;
    const int lineStart = int(e->SendScintilla(B::SCI_POSITIONFROMLINE, firstLine));
    startStyling(lineStart);
    for (int line = firstLine; line <= lastLine; ++line) {
        const int from = int(e->SendScintilla(B::SCI_POSITIONFROMLINE, line));
        const int to = int(e->SendScintilla(B::SCI_GETLINEENDPOSITION, line));
        const int next = line + 1 < e->lines() ? int(e->SendScintilla(B::SCI_POSITIONFROMLINE, line + 1))
                                               : int(e->SendScintilla(B::SCI_GETLENGTH));
        // One byte longer than the text, as SCI_GETTEXTRANGE writes a terminating zero; the resize
        // cuts it off again.
        QByteArray bytes(to - from + 1, '\0');
        if (to > from) e->SendScintilla(B::SCI_GETTEXTRANGE, from, to, bytes.data());
        bytes.resize(to - from);
        const std::vector<Kind> kinds = Classify(bytes);
        // `lowest` is the smallest depth reached at a closing brace. "} else {" at depth 1 gives
        // lowest 0 and after 1, so level 0 and a fold header. A lone "}" at depth 1 gives 0 and 0:
        // it sits at the level of its opening line and stays visible when the block is folded.
        int opens = 0, closes = 0, lowest = depth;
        for (size_t i = 0; i < kinds.size();) {
            size_t j = i + 1;
            while (j < kinds.size() && kinds[j] == kinds[i]) ++j;
            setStyling(int(j - i), int(kinds[i]));
            if (kinds[i] == Kind::Plain) {
                for (size_t k = i; k < j; ++k) {
                    if (bytes[qsizetype(k)] == '{') ++opens;
                    if (bytes[qsizetype(k)] == '}') {
                        ++closes;
                        lowest = std::min(lowest, depth + opens - closes);
                    }
                }
            }
            i = j;
        }
        // The line end has to be styled too: setStyling advances by byte counts, and leaving these
        // bytes out would shift the colours of the lines that follow.
        if (next > to) setStyling(next - to, int(Kind::Plain));
        // Surplus closing braces stop at 0, so they can't push later lines below the base level.
        const int after = std::max(0, depth + opens - closes);
        // A line that closes a block and opens another ("} else {") heads
        // the new one.
        const int level = std::max(0, std::min(depth, lowest));
        int flags = B::SC_FOLDLEVELBASE + level;
        if (after > level) flags |= B::SC_FOLDLEVELHEADERFLAG;
        // This marks lines of length zero; a line of blanks has kinds and does not count.
        if (kinds.empty()) flags |= B::SC_FOLDLEVELWHITEFLAG;
        e->SendScintilla(B::SCI_SETFOLDLEVEL, line, flags);
        e->SendScintilla(B::SCI_SETLINESTATE, line, after);
        depth = after;
    }
}

// ---------------------------------------------------------------------------

SourceEditor::SourceEditor(QWidget* parent) : QsciScintilla(parent), m_lexer(new ZervaLexer(this)) {
    // Positions are UTF-8 byte offsets because of this setting, and positionOfCharacter decodes
    // the buffer on that basis.
    setUtf8(true);
    setEolMode(EolUnix);
    setFont(EditorFont());
    m_lexer->setDefaultFont(EditorFont());
    m_lexer->setDefaultPaper(Qt::white);
    m_lexer->setPaper(Qt::white);
    setLexer(m_lexer);
    setTabWidth(4);
    setIndentationsUseTabs(true);
    setAutoIndent(true);
    setIndentationGuides(true);
    setBraceMatching(SloppyBraceMatch);
    setMatchedBraceBackgroundColor(QColor(0xC8, 0xE8, 0xFF));
    setUnmatchedBraceForegroundColor(QColor(0xD0, 0x00, 0x00));
    setCaretLineBackgroundColor(QColor(0xF2, 0xF6, 0xFF));
    setCaretLineVisible(true);
    setWrapMode(WrapNone);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    // Pasted line ends are converted to the LF mode set above.
    SendScintilla(SCI_SETPASTECONVERTENDINGS, 1);
    // Completion and call tips come from EditorHelp, not from word lists.
    setAutoCompletionSource(AcsNone);
    setCallTipsStyle(CallTipsNone);
    setCallTipsForegroundColor(QColor(0x20, 0x20, 0x20));
    setCallTipsBackgroundColor(QColor(0xFF, 0xFF, 0xE8));
    SendScintilla(SCI_AUTOCSETIGNORECASE, 1);
    SendScintilla(SCI_AUTOCSETMAXHEIGHT, 10);
    SendScintilla(SCI_SETMOUSEDWELLTIME, 500);

    // Margins: line numbers, the breakpoint and debug marks, folding.
    setMarginType(kLineNumberMargin, NumberMargin);
    setMarginLineNumbers(kLineNumberMargin, true);
    setMarginWidth(kLineNumberMargin, QStringLiteral("00000"));
    setMarginMarkerMask(kLineNumberMargin, 0);
    setMarginMarkerMask(kFoldMargin, SC_MASK_FOLDERS);
    setMarginType(kSymbolMargin, SymbolMargin);
    setMarginWidth(kSymbolMargin, 14);
    // kDebugLine, kErrorLine and kFrameLine stay out of this mask: a background marker colours the
    // whole text line only when no margin claims it.
    setMarginMarkerMask(kSymbolMargin,
                        (1 << kBreakpoint) | (1 << kDebugArrow) | (1 << kLiveError) | (1 << kLiveWarning));
    setMarginSensitivity(kLineNumberMargin, true);
    setMarginSensitivity(kSymbolMargin, true);
    setFolding(BoxedTreeFoldStyle, kFoldMargin);
    setMarginsBackgroundColor(QColor(0xF0, 0xF0, 0xF0));
    setMarginsForegroundColor(QColor(0x80, 0x80, 0x80));
    setFoldMarginColors(QColor(0xF4, 0xF4, 0xF4), QColor(0xF4, 0xF4, 0xF4));

    markerDefine(Circle, kBreakpoint);
    setMarkerBackgroundColor(QColor(0xD0, 0x20, 0x20), kBreakpoint);
    setMarkerForegroundColor(QColor(0x90, 0x10, 0x10), kBreakpoint);
    markerDefine(RightArrow, kDebugArrow);
    setMarkerBackgroundColor(QColor(0xF0, 0xC0, 0x00), kDebugArrow);
    setMarkerForegroundColor(QColor(0x80, 0x60, 0x00), kDebugArrow);
    markerDefine(Background, kDebugLine);
    setMarkerBackgroundColor(QColor(0xFF, 0xF0, 0x90), kDebugLine);
    markerDefine(Background, kErrorLine);
    setMarkerBackgroundColor(QColor(0xFF, 0xD8, 0xD8), kErrorLine);
    markerDefine(SmallRectangle, kLiveError);
    setMarkerBackgroundColor(QColor(0xD0, 0x00, 0x00), kLiveError);
    markerDefine(SmallRectangle, kLiveWarning);
    setMarkerBackgroundColor(QColor(0xE0, 0x90, 0x00), kLiveWarning);
    // Shows nothing; anchorLines uses it for the marker handles, which follow their lines through
    // edits.
    markerDefine(Invisible, kLineAnchor);
    markerDefine(Background, kFrameLine);
    setMarkerBackgroundColor(QColor(0xD8, 0xF0, 0xD8), kFrameLine);
    indicatorDefine(SquiggleIndicator, kErrorIndicator);
    setIndicatorForegroundColor(QColor(0xD0, 0x00, 0x00), kErrorIndicator);
    indicatorDefine(SquiggleIndicator, kWarningIndicator);
    setIndicatorForegroundColor(QColor(0xE0, 0x90, 0x00), kWarningIndicator);

    // Margin clicks count lines from 0, breakpoints from 1.
    connect(this, &QsciScintilla::marginClicked, this, [this](int margin, int line, Qt::KeyboardModifiers) {
        if (margin == kLineNumberMargin || margin == kSymbolMargin) toggleBreakpoint(line + 1);
    });
    // The compile error's mark goes with the next edit.
    connect(this, &QsciScintilla::textChanged, this, [this] {
        if (markerFindNext(0, 1 << kErrorLine) >= 0) {
            markerDeleteAll(kErrorLine);
            updateCaretLine();
        }
    });
    // A breakpoint goes with its line's text; Scintilla itself would move
    // the marks of deleted lines onto the line before.
    connect(this, &QsciScintillaBase::SCN_MODIFIED, this,
            [this](int position, int type, const char*, int length, int, int, int, int, int, int) {
                // This takes two steps: the new lines are computed while the text to be deleted
                // can still be measured, and set after Scintilla has moved its own markers. A
                // deletion within one line yields nullopt and leaves the markers alone.
                if (type & SC_MOD_BEFOREDELETE)
                    m_breakpointsAfterDelete = breakpointsAfterDeleting(position, length);
                if ((type & SC_MOD_DELETETEXT) && m_breakpointsAfterDelete) {
                    setBreakpointLines(*m_breakpointsAfterDelete);
                    m_breakpointsAfterDelete.reset();
                }
            });
    m_liveTimer.setSingleShot(true);
    m_liveTimer.setInterval(kLiveCheckDelayMs);
    connect(&m_liveTimer, &QTimer::timeout, this, [this] {
        if (!m_liveCheck) return;
        // Hidden or not allowed now: the check waits for the next pause.
        if (isHidden() || (m_liveCheckAllowed && !m_liveCheckAllowed())) {
            m_liveTimer.start();
            return;
        }
        // A check of 50 ms makes the next pause 300 + 4 * 50 = 500 ms; from 675 ms on, the limit
        // of 3000 applies.
        const double ms = checkNow();
        // A long text checks less often, so typing stays quick.
        m_liveTimer.setInterval(std::clamp(int(kLiveCheckDelayMs + 4 * ms), kLiveCheckDelayMs, 3000));
    });
    connect(this, &QsciScintilla::textChanged, this, [this] {
        // Starting a running timer begins the wait anew, so a burst of edits leads to one check
        // after the last of them.
        if (m_liveCheck) m_liveTimer.start();
    });
    connect(this, &QsciScintilla::linesChanged, this, [this] {
        const int digits = int(QString::number(lines()).size());
        // One digit is spare, with a minimum of four: 99 lines get room for 4 digits, 1000 lines
        // for 5.
        setMarginWidth(kLineNumberMargin, QString(std::max(4, digits + 1), u'0'));
    });
}

QString SourceEditor::text() const { return QsciScintilla::text(); }

void SourceEditor::setText(const QString& text) {
    // Equal text is left alone, which keeps the caret and the undo history. Other text empties the
    // history, so undo can't bring back the former document.
    if (text == this->text()) return;
    QsciScintilla::setText(text);
    SendScintilla(SCI_EMPTYUNDOBUFFER);
}

// Converts a UTF-16 index to a byte position by walking the lead bytes; a 4-byte character counts
// as two units. In "aあ😀b" index 4 gives 1 + 3 + 4 = 8. An index inside a surrogate pair lands
// behind the character, a negative one on 0 and one past the end on the length. The walk starts at
// the top of the text, so its cost grows with the index.
int SourceEditor::positionOfCharacter(int index) const {
    const int length = int(SendScintilla(SCI_GETLENGTH));
    const auto* bytes = static_cast<const unsigned char*>(SendScintillaPtrResult(SCI_GETCHARACTERPOINTER));
    int units = 0, p = 0;
    while (p < length && units < index) {
        const unsigned char c = bytes[p];
        const int size = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        units += size == 4 ? 2 : 1;
        p = std::min(length, p + size);
    }
    return p;
}

// The way back: decodes the bytes before `position` and counts the UTF-16 units. The position
// should lie on a character boundary, as a sequence cut in two decodes to replacement characters.
int SourceEditor::characterOfPosition(int position) const {
    const int length = int(SendScintilla(SCI_GETLENGTH));
    const char* bytes = static_cast<const char*>(SendScintillaPtrResult(SCI_GETCHARACTERPOINTER));
    return int(QString::fromUtf8(bytes, std::clamp(position, 0, length)).size());
}

int SourceEditor::caretCharacter() const {
    return characterOfPosition(int(SendScintilla(SCI_GETCURRENTPOS)));
}

// A negative anchor leaves nothing selected. SCI_SETSEL takes the anchor first and the caret
// second, so an anchor beyond `index` selects backwards.
void SourceEditor::setCaretCharacter(int index, int anchor) {
    const int caret = positionOfCharacter(index);
    SendScintilla(SCI_SETSEL, anchor < 0 ? caret : positionOfCharacter(anchor), caret);
}

int SourceEditor::selectionStartCharacter() const {
    return characterOfPosition(int(SendScintilla(SCI_GETSELECTIONSTART)));
}

// Counts from 0, unlike the line numbers of breakpoints and goToLine.
int SourceEditor::caretLine() const {
    return int(SendScintilla(SCI_LINEFROMPOSITION, SendScintilla(SCI_GETCURRENTPOS)));
}

void SourceEditor::lineAndColumnOf(int index, int* line, int* column) const {
    const int position = positionOfCharacter(index);
    const int l = int(SendScintilla(SCI_LINEFROMPOSITION, position));
    const int start = int(SendScintilla(SCI_POSITIONFROMLINE, l));
    if (line) *line = l;
    if (column) *column = index - characterOfPosition(start);
}

void SourceEditor::updateCaretLine() {
    // The marked lines keep their own colour under the caret.
    const bool marked = markerFindNext(0, (1 << kErrorLine) | (1 << kDebugLine)) >= 0;
    setCaretLineVisible(!marked);
}

void SourceEditor::showErrorAt(int position) {
    const int length = int(SendScintilla(SCI_GETLENGTH));
    int from = 0, to = 0;
    if (length > 0) {
        const int at = positionOfCharacter(std::max(0, position));
        if (position < 0 || at >= length) {
            to = length;
            from = int(SendScintilla(SCI_POSITIONBEFORE, length));
        } else {
            from = at;
            to = int(SendScintilla(SCI_POSITIONAFTER, at));
        }
    }
    setFocus();
    SendScintilla(SCI_SETSEL, from, to);
    const int line = int(SendScintilla(SCI_LINEFROMPOSITION, from));
    setFirstVisibleLine(line);
    markerDeleteAll(kErrorLine);
    markerAdd(line, kErrorLine);
    // Has to follow the marker changes, since it looks for the markers to decide whether the caret
    // line is drawn.
    updateCaretLine();
    setFocus();
}

// Counts from 0; -1 means that no line is marked.
int SourceEditor::markedErrorLine() const { return markerFindNext(0, 1 << kErrorLine); }

// Replaces what the last check showed. Offsets are byte positions, as CheckProgramText gives them,
// and are clamped to the text. m_diagnosticRanges is filled in step with m_diagnostics, because
// diagnosticAt pairs the two by index.
void SourceEditor::setDiagnostics(const std::vector<EditorDiagnostic>& diagnostics) {
    m_diagnostics = diagnostics;
    const int length = int(SendScintilla(SCI_GETLENGTH));
    for (int indicator : {int(kErrorIndicator), int(kWarningIndicator)}) {
        // Clearing and filling act on the current indicator, so it has to be chosen before either.
        SendScintilla(SCI_SETINDICATORCURRENT, indicator);
        SendScintilla(SCI_INDICATORCLEARRANGE, 0, length);
    }
    markerDeleteAll(kLiveError);
    markerDeleteAll(kLiveWarning);
    m_diagnosticRanges.clear();
    const char* bytes = static_cast<const char*>(SendScintillaPtrResult(SCI_GETCHARACTERPOINTER));
    for (EditorDiagnostic& d : m_diagnostics) {
        d.offset = std::clamp(d.offset, 0, length);
        // The word at the place (past blanks on its line), or the one
        // character there (the last one at the end).
        int from = d.offset;
        while (from < length && (bytes[from] == ' ' || bytes[from] == '\t')) ++from;
        // For "  foo" and offset 0, `from` has become 2 and `to` is 5. On a symbol the word end
        // equals `from`, and one character is taken. At the end of the text there is none to take,
        // so `from` steps back instead.
        int to = int(SendScintilla(SCI_WORDENDPOSITION, from, 1));
        if (to <= from) to = int(SendScintilla(SCI_POSITIONAFTER, from));
        if (to <= from && from > 0) from = int(SendScintilla(SCI_POSITIONBEFORE, from));
        SendScintilla(SCI_SETINDICATORCURRENT, d.warning ? kWarningIndicator : kErrorIndicator);
        SendScintilla(SCI_INDICATORFILLRANGE, from, to - from);
        markerAdd(int(SendScintilla(SCI_LINEFROMPOSITION, from)), d.warning ? kLiveWarning : kLiveError);
        m_diagnosticRanges.push_back({from, to});
    }
}

// Turning the check on schedules a first run without waiting for an edit; turning it off leaves
// the present marks in place. An empty `allowed` sets no restriction.
void SourceEditor::setLiveCheck(bool on, std::function<bool()> allowed) {
    m_liveCheck = on;
    m_liveCheckAllowed = std::move(allowed);
    if (on)
        m_liveTimer.start();
    else
        m_liveTimer.stop();
}

// Checks at once, whether or not live checking is on, and answers the milliseconds it took, which
// the timer uses to set its next pause. A pending timer is stopped, as its check would repeat this
// one.
double SourceEditor::checkNow() {
    QElapsedTimer clock;
    clock.start();
    m_liveTimer.stop();
    const size_t length = size_t(SendScintilla(SCI_GETLENGTH));
    // This is Scintilla's own buffer, not a copy: the pointer holds until the text changes, so
    // nothing may edit the text before the check has returned.
    const char* bytes = static_cast<const char*>(SendScintillaPtrResult(SCI_GETCHARACTERPOINTER));
    std::vector<EditorDiagnostic> found;
    for (const ProgramFinding& f : CheckProgramText(bytes, length, m_programFile))
        found.push_back({int(f.offset), QString::fromStdString(f.message), f.warning});
    setDiagnostics(found);
    return double(clock.nsecsElapsed()) / 1e6;
}

bool SourceEditor::hasErrorIndicator(int position) const {
    return SendScintilla(SCI_INDICATORVALUEAT, kErrorIndicator, position) != 0;
}

bool SourceEditor::hasWarningIndicator(int position) const {
    return SendScintilla(SCI_INDICATORVALUEAT, kWarningIndicator, position) != 0;
}

// `position` is a byte position. The end of a range counts as inside, so for a word from 2 to 5,
// position 5 right behind it still answers. The ranges are those of the last setDiagnostics and do
// not follow edits made since.
QString SourceEditor::diagnosticAt(int position) const {
    QStringList messages;
    for (size_t i = 0; i < m_diagnostics.size() && i < m_diagnosticRanges.size(); ++i) {
        const auto [from, to] = m_diagnosticRanges[i];
        if (position >= from && position <= to) messages << m_diagnostics[i].message;
    }
    return messages.join(u'\n');
}

// The signal comes after the marker has changed, so a receiver reads the new state from
// breakpointLines. setBreakpointLines changes markers without this signal.
void SourceEditor::toggleBreakpoint(int line) {
    if (line < 1 || line > lines()) return;
    if (markersAtLine(line - 1) & (1 << kBreakpoint))
        markerDelete(line - 1, kBreakpoint);
    else
        markerAdd(line - 1, kBreakpoint);
    emit breakpointToggled(line);
}

void SourceEditor::setBreakpointLines(const QList<int>& lines) {
    markerDeleteAll(kBreakpoint);
    for (int line : lines)
        if (line >= 1 && line <= this->lines()) markerAdd(line - 1, kBreakpoint);
}

// Ascending, counted from 1. The next search starts one line past the last hit, as it would
// otherwise find the same line again.
QList<int> SourceEditor::breakpointLines() const {
    QList<int> lines;

    for (int line = markerFindNext(0, 1 << kBreakpoint); line >= 0;
         line = markerFindNext(line + 1, 1 << kBreakpoint))
        lines.append(line + 1);
    return lines;
}

std::optional<QList<int>> SourceEditor::breakpointsAfterDeleting(int position, int length) const {
    const int first = int(SendScintilla(SCI_LINEFROMPOSITION, position));
    const int last = int(SendScintilla(SCI_LINEFROMPOSITION, position + length));
    if (last == first) return std::nullopt;
    const QList<int> before = breakpointLines();
    QList<int> after;
    for (int line : before) {
        const int l = line - 1;
        if (l < first) {
            after << line;
        } else if (l > last) {
            after << line - (last - first);
        } else {
            // The lines of the range become one: a breakpoint stays when
            // text of its line stays.
            const int start = int(SendScintilla(SCI_POSITIONFROMLINE, l));
            const int end = int(SendScintilla(SCI_GETLINEENDPOSITION, l));
            const bool keepsText = (l == first && start < position) || (l == last && end > position + length);
            // The first and the last line may both keep text and both have a breakpoint; joined,
            // they get one.
            if (keepsText && !after.contains(first + 1)) after << first + 1;
        }
    }
    return after;
}

void SourceEditor::setDebugLine(int line) {
    m_debugLine = line;
    markerDeleteAll(kDebugArrow);
    markerDeleteAll(kDebugLine);
    if (line > 0 && line <= lines()) {
        markerAdd(line - 1, kDebugArrow);
        markerAdd(line - 1, kDebugLine);
        setCursorPosition(line - 1, 0);
        ensureLineVisible(line - 1);
    }
    updateCaretLine();
}

void SourceEditor::setFrameLine(int line) {
    markerDeleteAll(kFrameLine);
    if (line > 0 && line <= lines()) {
        markerAdd(line - 1, kFrameLine);
        setCursorPosition(line - 1, 0);
        ensureLineVisible(line - 1);
    }
}

// A failed search gives -1, so 0 means that no line is marked.
int SourceEditor::frameLine() const { return markerFindNext(0, 1 << kFrameLine) + 1; }

int SourceEditor::markedDebugLine() const { return markerFindNext(0, 1 << kDebugLine) + 1; }

// Puts a marker on each line and keeps its handle; entry i stands for program line i + 1. It has
// to run while the editor still shows the lines of the program, because lookups take the index for
// the program's line number.
void SourceEditor::anchorLines() {
    dropLineAnchors();
    m_lineAnchors.reserve(size_t(lines()));
    for (int line = 0; line < lines(); ++line) m_lineAnchors.push_back(markerAdd(line, kLineAnchor));
}

void SourceEditor::dropLineAnchors() {
    if (m_lineAnchors.empty()) return;
    markerDeleteAll(kLineAnchor);
    m_lineAnchors.clear();
}

int SourceEditor::lineNow(int programLine) const {
    if (m_lineAnchors.empty()) return programLine;
    if (programLine < 1 || size_t(programLine) > m_lineAnchors.size()) return 0;
    const int line = markerLine(m_lineAnchors[size_t(programLine - 1)]);
    return line < 0 ? 0 : line + 1;
}

int SourceEditor::programLine(int lineNow) const {
    if (m_lineAnchors.empty()) return lineNow;
    // Anchors keep their order through edits: the first one on the line.
    for (size_t i = 0; i < m_lineAnchors.size(); ++i) {
        const int line = markerLine(m_lineAnchors[i]) + 1;
        if (line == lineNow) return int(i) + 1;
        if (line > lineNow) break;
    }
    return 0;
}

// `line` counts from 1. The point is the middle of the symbol margin, which is why the width of
// the line-number margin to its left is added.
QPoint SourceEditor::gutterPoint(int line) const {
    const int position = int(SendScintilla(SCI_POSITIONFROMLINE, line - 1));
    const int y = int(SendScintilla(SCI_POINTYFROMPOSITION, 0, position));
    const int height = int(SendScintilla(SCI_TEXTHEIGHT, line - 1));
    return {marginWidth(kLineNumberMargin) + marginWidth(kSymbolMargin) / 2, y + height / 2};
}

QPoint SourceEditor::pointOfCharacter(int index) const {
    const int position = positionOfCharacter(index);
    return {
        int(SendScintilla(SCI_POINTXFROMPOSITION, 0, position)),
        int(SendScintilla(SCI_POINTYFROMPOSITION, 0, position)) + int(SendScintilla(SCI_TEXTHEIGHT, 0)) / 2};
}

// ---------------------------------------------------------------------------
// Find and replace

namespace {

// SCFIND_CXX11REGEX takes effect together with SCFIND_REGEXP, so the two are set as a pair.
int SearchFlags(const SourceEditor::FindOptions& options) {
    int flags = 0;
    if (options.caseSensitive) flags |= QsciScintillaBase::SCFIND_MATCHCASE;
    if (options.wholeWord) flags |= QsciScintillaBase::SCFIND_WHOLEWORD;
    if (options.regularExpression)
        flags |= QsciScintillaBase::SCFIND_REGEXP | QsciScintillaBase::SCFIND_CXX11REGEX;
    return flags;
}

}  // namespace

// Selects the next match and answers whether there is one. Forward starts behind the selection and
// backward before it, so repeated calls step through the text. In "ab ab" with the second ab
// selected, the range 5 to 5 is empty, and the search from the top finds 0. A sole match that is
// already selected is found again.
bool SourceEditor::findText(const QString& expression, const FindOptions& options, bool forward) {
    if (expression.isEmpty()) return false;
    const QByteArray pattern = expression.toUtf8();
    const int length = int(SendScintilla(SCI_GETLENGTH));
    SendScintilla(SCI_SETSEARCHFLAGS, SearchFlags(options));
    auto search = [&](int from, int to) {
        // A start beyond the end makes Scintilla search backwards.
        SendScintilla(SCI_SETTARGETRANGE, from, to);
        return int(SendScintilla(SCI_SEARCHINTARGET, pattern.size(), pattern.constData()));
    };
    const int selStart = int(SendScintilla(SCI_GETSELECTIONSTART));
    const int selEnd = int(SendScintilla(SCI_GETSELECTIONEND));
    int found = forward ? search(selEnd, length) : search(selStart, 0);
    // Round the end of the text to the other side.
    if (found < 0) found = forward ? search(0, length) : search(length, 0);
    if (found < 0) return false;
    // A successful search moves the target onto the match, so this is the end of the match and not
    // of the range searched.
    const int end = int(SendScintilla(SCI_GETTARGETEND));
    const int line = int(SendScintilla(SCI_LINEFROMPOSITION, found));
    ensureLineVisible(line);
    SendScintilla(SCI_SETSEL, found, end);
    return true;
}

// Replaces the selection if it is exactly a match, then goes on to the next one. With no match
// selected yet, the first call just selects one and the second replaces it. The result tells
// whether a next match was found, not whether anything was replaced.
bool SourceEditor::replaceOne(const QString& expression, const QString& replacement,
                              const FindOptions& options) {
    if (expression.isEmpty()) return false;
    const int selStart = int(SendScintilla(SCI_GETSELECTIONSTART));
    const int selEnd = int(SendScintilla(SCI_GETSELECTIONEND));
    // The selection is replaced when it is a match of its own.
    const QByteArray pattern = expression.toUtf8();
    SendScintilla(SCI_SETSEARCHFLAGS, SearchFlags(options));
    SendScintilla(SCI_SETTARGETRANGE, selStart, selEnd);
    const int found =
        selEnd > selStart ? int(SendScintilla(SCI_SEARCHINTARGET, pattern.size(), pattern.constData())) : -1;
    if (found == selStart && int(SendScintilla(SCI_GETTARGETEND)) == selEnd) {
        const QByteArray with = replacement.toUtf8();
        const int written =
            int(options.regularExpression ? SendScintilla(SCI_REPLACETARGETRE, with.size(), with.constData())
                                          : SendScintilla(SCI_REPLACETARGET, with.size(), with.constData()));
        // With the caret behind the new text, the search below does not start inside what was just
        // written.
        SendScintilla(SCI_SETSEL, selStart + written, selStart + written);
    }
    return findText(expression, options, true);
}

// Replaces from the top of the text as one undo step and answers the count. The search resumes
// behind the inserted text: replacing a with aa in "aba" finds 0 and then 3, and ends with a count
// of 2. Resuming at the match itself would find the inserted a again without end.
int SourceEditor::replaceAll(const QString& expression, const QString& replacement,
                             const FindOptions& options) {
    if (expression.isEmpty()) return 0;
    const QByteArray pattern = expression.toUtf8();
    const QByteArray with = replacement.toUtf8();
    SendScintilla(SCI_SETSEARCHFLAGS, SearchFlags(options));
    int count = 0;
    int from = 0;
    beginUndoAction();
    for (;;) {
        // Read anew in each round, because replacements change the length.
        const int length = int(SendScintilla(SCI_GETLENGTH));
        SendScintilla(SCI_SETTARGETRANGE, from, length);
        const int found = int(SendScintilla(SCI_SEARCHINTARGET, pattern.size(), pattern.constData()));
        if (found < 0) break;
        const int end = int(SendScintilla(SCI_GETTARGETEND));
        const int written =
            int(options.regularExpression ? SendScintilla(SCI_REPLACETARGETRE, with.size(), with.constData())
                                          : SendScintilla(SCI_REPLACETARGET, with.size(), with.constData()));
        ++count;
        from = found + written;
        // An empty match moves on by one character.
        if (end == found) {
            // At the end of the text there is no character to step over, and the same empty match
            // would come back for ever.
            if (from >= int(SendScintilla(SCI_GETLENGTH))) break;
            from = int(SendScintilla(SCI_POSITIONAFTER, from));
        }
    }
    endUndoAction();
    return count;
}

// A line outside the text goes to the nearest one, so 0 means the first line. A fold that hides
// the line is opened.
void SourceEditor::goToLine(int line) {
    line = std::clamp(line, 1, std::max(1, lines()));
    setCursorPosition(line - 1, 0);
    ensureLineVisible(line - 1);
    setFocus();
}

// ---------------------------------------------------------------------------
// Keys

void SourceEditor::insertTabAtSelection() {
    // SCI_INSERTTEXT leaves the selected text in place: the tab goes in front of it, and the caret
    // goes behind the tab with nothing selected. Setting the first visible line again takes back
    // any scrolling that SCI_SETSEL caused.
    const int firstLine = firstVisibleLine();
    const int start = int(SendScintilla(SCI_GETSELECTIONSTART));
    SendScintilla(SCI_INSERTTEXT, start, "\t");
    SendScintilla(SCI_SETSEL, start + 1, start + 1);
    setFirstVisibleLine(firstLine);
}

void SourceEditor::keyPressEvent(QKeyEvent* event) {
    // Hidden (the scene shows), the editor takes no keys: they go on to the
    // view, and nothing changes the text unseen.
    if (isHidden()) {
        event->ignore();
        return;
    }
    // The help sees the key first and may consume it. keyAfter runs once Scintilla has handled the
    // key, so it finds the text and caret already changed; a tab inserted below does not reach it.
    if (m_help && m_help->keyBefore(event)) return;
    const bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
    // Shift+Tab arrives as Backtab and inserts a tab as well. With a list open, the key goes on to
    // Scintilla, which can then use it for the list.
    if (tab && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && !isListActive()) {
        insertTabAtSelection();
        event->accept();
        return;
    }
    QsciScintilla::keyPressEvent(event);
    if (m_help) m_help->keyAfter(event);
}

bool SourceEditor::event(QEvent* event) {
    // Escape is the window's Stop unless a list or a tip is open: Scintilla
    // would take it for itself.
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !isListActive() && !isCallTipActive()) {
        // Left unaccepted, the override lets Qt deliver Escape as a shortcut.
        event->ignore();
        return false;
    }
    return QsciScintilla::event(event);
}

// Composed text from an input method does not come through keyPressEvent, so a hidden editor has
// to refuse it here as well.
void SourceEditor::inputMethodEvent(QInputMethodEvent* event) {
    if (isHidden()) {
        event->ignore();
        return;
    }
    QsciScintilla::inputMethodEvent(event);
}
