// The source editor: a plain-text editor with line numbers, highlighting of
// the zerva language, the Tab key of the original editor and the marking
// of a compile error.
#pragma once

#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class EditorHelp;
class SourceEditor;

// Highlights type words, statement words, built-in names, numbers, strings
// and "//" comments.
class ZervaHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit ZervaHighlighter(QTextDocument* document);

    enum class Kind { Plain, TypeWord, StatementWord, BuiltinName, Number, String, Comment };
    // The kind of each character of one line, as highlighted.
    static std::vector<Kind> Classify(const QString& line);

protected:
    void highlightBlock(const QString& text) override;

private:
    QTextCharFormat m_formats[7];
};

class SourceEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit SourceEditor(QWidget* parent = nullptr);

    // The text exactly as edited, lines separated by LF (unlike
    // toPlainText, non-breaking spaces stay).
    QString text() const;
    void setText(const QString& text);

    // Selects the character at `position` of the text (the last character
    // for a position at or beyond the end), scrolls its line to the top,
    // marks the line until the next edit and takes the focus.
    void showErrorAt(int position);
    // The line marked as holding the last compile error (-1: none).
    int markedErrorLine() const { return m_errorLine; }
    int firstVisibleLine() const;

    // Completion, tooltips and F1 (see Completion.h); none until set.
    void setHelp(EditorHelp* help) { m_help = help; }
    EditorHelp* help() const { return m_help; }

    int lineNumberAreaWidth() const;
    void paintLineNumbers(QPaintEvent* event);

    // Debugging: breakpoint lines (from 1), marked in the line-number
    // gutter and toggled by a click on it, and the line a paused program
    // stands at (0: none), highlighted.
    void toggleBreakpoint(int line);
    void setBreakpointLines(const QList<int>& lines);
    QList<int> breakpointLines() const;
    void setDebugLine(int line);
    int debugLine() const { return m_debugLine; }
    // The line (from 1) shown at a y position of the gutter; 0 below the text.
    int lineAtGutterY(int y) const;

signals:
    void breakpointToggled(int line);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void insertTabAtSelection();
    void updateLineNumberArea(const QRect& rect, int dy);
    void updateExtraSelections();
    QWidget* m_lineNumbers;
    ZervaHighlighter* m_highlighter;
    int m_errorLine = -1;
    EditorHelp* m_help = nullptr;
    int m_debugLine = 0;
};
