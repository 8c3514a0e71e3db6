// The source editor: QScintilla with the zerva lexer, margins for line
// numbers, breakpoints and folding, the Tab key of the original editor, the
// marking of a compile error and of the program's live errors and warnings.
#pragma once

#include <string>

#include <Qsci/qsciscintilla.h>
#include <Qsci/qscilexercustom.h>

#include <QList>
#include <QString>
#include <QTimer>

#include <functional>

#include <optional>
#include <utility>
#include <vector>

class EditorHelp;
class SourceEditor;

// Highlights type words, statement words, built-in names, numbers, strings
// and "//" comments, and gives each line its fold level from the braces.
class ZervaLexer : public QsciLexerCustom {
    Q_OBJECT
public:
    explicit ZervaLexer(QObject* parent = nullptr);

    // The style numbers.
    enum class Kind { Plain, TypeWord, StatementWord, BuiltinName, Number, String, Comment };
    // The kind of each byte of one line of UTF-8 text, as highlighted.
    static std::vector<Kind> Classify(const QByteArray& line);

    const char* language() const override { return "zerva"; }
    QString description(int style) const override;
    QColor defaultColor(int style) const override;
    QFont defaultFont(int style) const override;
    const char* blockStart(int* style = nullptr) const override;
    const char* blockEnd(int* style = nullptr) const override;
    const char* wordCharacters() const override;
    void styleText(int start, int end) override;
};

// A place of the text the compiler or the warnings pass pointed at: byte
// offset in the editor's UTF-8 text and the message.
struct EditorDiagnostic {
    int offset = 0;
    QString message;
    bool warning = false;
};

class SourceEditor : public QsciScintilla {
    Q_OBJECT
public:
    explicit SourceEditor(QWidget* parent = nullptr);

    // The text exactly as edited, lines separated by LF.
    QString text() const;
    // Replaces the text (when it differs) and forgets the undo history.
    void setText(const QString& text) override;
    void setPlainText(const QString& text) { setText(text); }
    QString toPlainText() const { return text(); }

    // Positions as character indexes of text() (UTF-16 units).
    int caretCharacter() const;
    void setCaretCharacter(int index, int anchor = -1);
    int selectionStartCharacter() const;
    // Line (from 0) and column (from 0, in characters) of a character index.
    void lineAndColumnOf(int index, int* line, int* column) const;
    // The byte position of a character index and back.
    int positionOfCharacter(int index) const;
    int characterOfPosition(int position) const;
    // The line (from 0) the caret stands on.
    int caretLine() const;

    // Selects the character at `position` of the text (the last character
    // for a position at or beyond the end), scrolls its line to the top,
    // marks the line until the next edit and takes the focus.
    void showErrorAt(int position);
    // The line marked as holding the last compile error (-1: none).
    int markedErrorLine() const;

    // The live errors and warnings, marked at their places until replaced.
    void setDiagnostics(const std::vector<EditorDiagnostic>& diagnostics);
    const std::vector<EditorDiagnostic>& diagnostics() const { return m_diagnostics; }
    // Live checking: a pause in typing compiles the text and marks what the
    // compiler and the warnings pass found. `allowed` answers whether a
    // check may run now (not inside a slice of the running program).
    void setLiveCheck(bool on, std::function<bool()> allowed = {});
    // Checks at once (the timer's work); answers the time it took in ms.
    double checkNow();
    // The program's file (empty: unsaved), where the missing-file warning
    // looks for the files the program names.
    void setProgramFile(const std::string& path) { m_programFile = path; }
    bool liveCheckPending() const { return m_liveTimer.isActive(); }
    int liveCheckDelay() const { return m_liveTimer.interval(); }
    // The message of a diagnostic at a byte position ("" when none).
    QString diagnosticAt(int position) const;
    // Whether the byte at `position` carries the error or the warning mark.
    bool hasErrorIndicator(int position) const;
    bool hasWarningIndicator(int position) const;

    // Completion, tooltips and F1 (see Completion.h); none until set.
    void setHelp(EditorHelp* help) { m_help = help; }
    EditorHelp* help() const { return m_help; }

    // Debugging: breakpoint lines (from 1), marked in the breakpoint margin
    // and toggled by a click on it or on the line numbers, and the line a
    // paused program stands at (0: none), highlighted.
    void toggleBreakpoint(int line);
    void setBreakpointLines(const QList<int>& lines);
    QList<int> breakpointLines() const;
    void setDebugLine(int line);
    int debugLine() const { return m_debugLine; }
    // The line of a caller's frame chosen in the call stack (0: none).
    void setFrameLine(int line);
    int frameLine() const;
    // The line (from 1) the debug mark stands on now: it moves with edits.
    int markedDebugLine() const;
    // The lines of the program a debugging run started with, followed
    // through edits: anchorLines marks every line; then a program line
    // (from 1) gives the line it stands on now and back (0 for a line the
    // program does not have). Without anchors both answer their argument.
    void anchorLines();
    void dropLineAnchors();
    int lineNow(int programLine) const;
    int programLine(int lineNow) const;
    // A point of the viewport in the breakpoint margin beside `line` (from 1).
    QPoint gutterPoint(int line) const;
    // The viewport point of a character index's place.
    QPoint pointOfCharacter(int index) const;

    // Find and replace over the text; they answer whether something was found.
    struct FindOptions {
        bool caseSensitive = false;
        bool wholeWord = false;
        bool regularExpression = false;
    };
    bool findText(const QString& expression, const FindOptions& options, bool forward);
    // Replaces the current match (when the selection is one) and finds the next.
    bool replaceOne(const QString& expression, const QString& replacement, const FindOptions& options);
    int replaceAll(const QString& expression, const QString& replacement, const FindOptions& options);
    void goToLine(int line);

    enum Marker {
        kBreakpoint = 1,
        kDebugArrow = 2,
        kDebugLine = 3,
        kErrorLine = 4,
        kLiveError = 5,
        kLiveWarning = 6,
        kLineAnchor = 7,
        kFrameLine = 10
    };
    enum Indicator { kErrorIndicator = 8, kWarningIndicator = 9 };

signals:
    void breakpointToggled(int line);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    void insertTabAtSelection();
    // The breakpoint lines once the text of a range is deleted (none when
    // the range stays within one line).
    std::optional<QList<int>> breakpointsAfterDeleting(int position, int length) const;
    std::optional<QList<int>> m_breakpointsAfterDelete;
    void updateCaretLine();
    ZervaLexer* m_lexer;
    EditorHelp* m_help = nullptr;
    int m_debugLine = 0;
    std::vector<EditorDiagnostic> m_diagnostics;
    std::vector<int> m_lineAnchors;                       // marker handles, one per program line
    std::vector<std::pair<int, int>> m_diagnosticRanges;  // the marked bytes of each
    QTimer m_liveTimer;
    bool m_liveCheck = false;
    std::string m_programFile;
    std::function<bool()> m_liveCheckAllowed;
};
