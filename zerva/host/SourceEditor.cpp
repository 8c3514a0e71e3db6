#include "SourceEditor.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>
#include <string_view>

#include "Completion.h"
#include "ZervaWords.h"

namespace {

class LineNumberArea : public QWidget {
public:
    explicit LineNumberArea(SourceEditor* editor) : QWidget(editor), m_editor(editor) {
        setObjectName(QStringLiteral("lineNumbers"));
    }
    QSize sizeHint() const override { return {m_editor->lineNumberAreaWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent* event) override { m_editor->paintLineNumbers(event); }
    void mousePressEvent(QMouseEvent* event) override {
        if (const int line = m_editor->lineAtGutterY(int(event->position().y())))
            m_editor->toggleBreakpoint(line);
    }

private:
    SourceEditor* m_editor;
};

// A breakpoint is a mark on its line's block, so it moves with the line
// when lines are added or removed above it.
struct BreakpointMark : QTextBlockUserData {};

bool HasBreakpoint(const QTextBlock& block) {
    return dynamic_cast<BreakpointMark*>(block.userData()) != nullptr;
}

bool IsSeparator(QChar c) {
    static const QString separators = QStringLiteral(" !\"#$%&'()=-^|\\{}[]`@*:+;_/?<>,\n\t\r");
    return separators.contains(c);
}

}  // namespace

// ---------------------------------------------------------------------------

ZervaHighlighter::ZervaHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
    m_formats[int(Kind::TypeWord)].setForeground(QColor(0x00, 0x60, 0xA0));
    m_formats[int(Kind::TypeWord)].setFontWeight(QFont::Bold);
    m_formats[int(Kind::StatementWord)].setForeground(QColor(0x80, 0x00, 0x80));
    m_formats[int(Kind::StatementWord)].setFontWeight(QFont::Bold);
    m_formats[int(Kind::BuiltinName)].setForeground(QColor(0x00, 0x70, 0x70));
    m_formats[int(Kind::Number)].setForeground(QColor(0xB0, 0x50, 0x00));
    m_formats[int(Kind::String)].setForeground(QColor(0xA0, 0x10, 0x10));
    m_formats[int(Kind::Comment)].setForeground(QColor(0x40, 0x80, 0x40));
    m_formats[int(Kind::Comment)].setFontItalic(true);
}

std::vector<ZervaHighlighter::Kind> ZervaHighlighter::Classify(const QString& line) {
    std::vector<Kind> kinds(size_t(line.size()), Kind::Plain);
    auto mark = [&](qsizetype from, qsizetype to, Kind kind) {
        for (qsizetype i = from; i < to; ++i) kinds[size_t(i)] = kind;
    };
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        const QChar c = line[i];
        if (c == u'/' && i + 1 < n && line[i + 1] == u'/') {
            mark(i, n, Kind::Comment);
            break;
        }
        if (c == u'"') {
            qsizetype end = line.indexOf(u'"', i + 1);
            end = end < 0 ? n : end + 1;
            mark(i, end, Kind::String);
            i = end;
            continue;
        }
        if (IsSeparator(c)) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < n && !IsSeparator(line[end])) ++end;
        const QByteArray word = line.mid(i, end - i).toUtf8();
        const std::string_view view(word.constData(), size_t(word.size()));
        if (c.isDigit() || (c == u'.' && end - i > 1 && line[i + 1].isDigit()))
            mark(i, end, Kind::Number);
        else if (IsZervaTypeWord(view))
            mark(i, end, Kind::TypeWord);
        else if (IsZervaStatementWord(view))
            mark(i, end, Kind::StatementWord);
        else if (IsZervaBuiltinName(view))
            mark(i, end, Kind::BuiltinName);
        i = end;
    }
    return kinds;
}

void ZervaHighlighter::highlightBlock(const QString& text) {
    const std::vector<Kind> kinds = Classify(text);
    qsizetype start = 0;
    for (qsizetype i = 1; i <= qsizetype(kinds.size()); ++i) {
        if (i < qsizetype(kinds.size()) && kinds[size_t(i)] == kinds[size_t(start)]) continue;
        if (kinds[size_t(start)] != Kind::Plain)
            setFormat(int(start), int(i - start), m_formats[int(kinds[size_t(start)])]);
        start = i;
    }
}

// ---------------------------------------------------------------------------

SourceEditor::SourceEditor(QWidget* parent)
    : QPlainTextEdit(parent),
      m_lineNumbers(new LineNumberArea(this)),
      m_highlighter(new ZervaHighlighter(document())) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    setFont(font);
    // One tab stop every four characters.
    setTabStopDistance(4 * fontMetrics().horizontalAdvance(u' '));
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    connect(this, &QPlainTextEdit::blockCountChanged, this,
            [this] { setViewportMargins(lineNumberAreaWidth(), 0, 0, 0); });
    connect(this, &QPlainTextEdit::updateRequest, this, &SourceEditor::updateLineNumberArea);
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        if (m_errorLine < 0) return;
        m_errorLine = -1;
        // Not from inside the change: clear() and setPlainText() are still
        // walking the document's cursors, the mark's cursor among them,
        // and replacing the selections would free it under them.
        QMetaObject::invokeMethod(this, &SourceEditor::updateExtraSelections, Qt::QueuedConnection);
    });
    setViewportMargins(lineNumberAreaWidth(), 0, 0, 0);
}

int SourceEditor::lineNumberAreaWidth() const {
    int digits = 1;
    for (int lines = qMax(1, blockCount()); lines >= 10; lines /= 10) ++digits;
    return 8 + fontMetrics().horizontalAdvance(u'9') * qMax(3, digits);
}

QString SourceEditor::text() const {
    QString raw = document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, u'\n');
    return raw;
}

void SourceEditor::setText(const QString& text) {
    if (text != this->text()) setPlainText(text);
}

int SourceEditor::firstVisibleLine() const { return verticalScrollBar()->value(); }

void SourceEditor::updateLineNumberArea(const QRect& rect, int dy) {
    if (dy)
        m_lineNumbers->scroll(0, dy);
    else
        m_lineNumbers->update(0, rect.y(), m_lineNumbers->width(), rect.height());
}

void SourceEditor::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    m_lineNumbers->setGeometry(area.left(), area.top(), lineNumberAreaWidth(), area.height());
}

void SourceEditor::paintLineNumbers(QPaintEvent* event) {
    QPainter painter(m_lineNumbers);
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    QTextBlock block = firstVisibleBlock();
    int number = block.blockNumber();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + qRound(blockBoundingRect(block).height());
    const int width = m_lineNumbers->width() - 4;
    while (block.isValid() && top <= event->rect().bottom()) {
        if (block.isVisible() && bottom >= event->rect().top() && HasBreakpoint(block)) {
            const int size = qMin(fontMetrics().height(), 10);
            painter.setBrush(QColor(0xD0, 0x20, 0x20));
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(2, top + (fontMetrics().height() - size) / 2, size, size);
        }
        if (block.isVisible() && bottom >= event->rect().top()) {
            painter.setPen(number == m_errorLine ? QColor(0xC0, 0, 0) : QColor(0x80, 0x80, 0x80));
            painter.drawText(0, top, width, fontMetrics().height(), Qt::AlignRight,
                             QString::number(number + 1));
        }
        block = block.next();
        top = bottom;
        bottom = top + qRound(blockBoundingRect(block).height());
        ++number;
    }
}

void SourceEditor::toggleBreakpoint(int line) {
    QTextBlock block = document()->findBlockByNumber(line - 1);
    if (!block.isValid()) return;
    block.setUserData(HasBreakpoint(block) ? nullptr : new BreakpointMark);
    m_lineNumbers->update();
    emit breakpointToggled(line);
}

void SourceEditor::setBreakpointLines(const QList<int>& lines) {
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        block.setUserData(lines.contains(block.blockNumber() + 1) ? new BreakpointMark : nullptr);
    m_lineNumbers->update();
}

QList<int> SourceEditor::breakpointLines() const {
    QList<int> lines;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        if (HasBreakpoint(block)) lines.append(block.blockNumber() + 1);
    return lines;
}

void SourceEditor::setDebugLine(int line) {
    m_debugLine = line;
    if (line > 0) {
        const QTextBlock block = document()->findBlockByNumber(line - 1);
        if (block.isValid()) {
            QTextCursor cursor(block);
            setTextCursor(cursor);
            ensureCursorVisible();
        }
    }
    updateExtraSelections();
}

int SourceEditor::lineAtGutterY(int y) const {
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF box = blockBoundingGeometry(block).translated(contentOffset());
        if (y < box.top()) return 0;
        if (y < box.bottom()) return block.blockNumber() + 1;
    }
    return 0;
}

void SourceEditor::updateExtraSelections() {
    QList<QTextEdit::ExtraSelection> selections;
    if (m_debugLine > 0) {
        QTextEdit::ExtraSelection line;
        line.format.setBackground(QColor(0xFF, 0xF0, 0x90));
        line.format.setProperty(QTextFormat::FullWidthSelection, true);
        line.cursor = QTextCursor(document()->findBlockByNumber(m_debugLine - 1));
        selections.append(line);
    }
    if (m_errorLine >= 0) {
        QTextEdit::ExtraSelection line;
        line.format.setBackground(QColor(0xFF, 0xD8, 0xD8));
        line.format.setProperty(QTextFormat::FullWidthSelection, true);
        line.cursor = QTextCursor(document()->findBlockByNumber(m_errorLine));
        selections.append(line);
    }
    setExtraSelections(selections);
    m_lineNumbers->update();
}

void SourceEditor::showErrorAt(int position) {
    const int length = document()->characterCount() - 1;  // without the final paragraph mark
    QTextCursor cursor(document());
    if (length <= 0) {
        cursor.setPosition(0);
    } else if (position < 0 || position >= length) {
        cursor.setPosition(length - 1);
        cursor.setPosition(length, QTextCursor::KeepAnchor);
    } else {
        cursor.setPosition(position);
        cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
    }
    setFocus();
    const int line = cursor.block().blockNumber();
    setTextCursor(cursor);
    verticalScrollBar()->setValue(line);
    m_errorLine = line;
    updateExtraSelections();
    setFocus();
}

void SourceEditor::insertTabAtSelection() {
    const int firstLine = firstVisibleLine();
    QTextCursor cursor = textCursor();
    const int start = cursor.selectionStart();
    QTextCursor insert(document());
    insert.setPosition(start);
    insert.insertText(QStringLiteral("\t"));
    QTextCursor caret(document());
    caret.setPosition(start + 1);
    setTextCursor(caret);
    verticalScrollBar()->setValue(firstLine);
}

void SourceEditor::keyPressEvent(QKeyEvent* event) {
    // Hidden (the scene shows), the editor takes no keys: they go on to the
    // view, and nothing changes the text unseen.
    if (isHidden()) {
        event->ignore();
        return;
    }
    if (m_help && m_help->keyBefore(event)) return;
    if (event->key() == Qt::Key_Tab && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        insertTabAtSelection();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
    if (m_help) m_help->keyAfter(event);
}

void SourceEditor::inputMethodEvent(QInputMethodEvent* event) {
    if (isHidden()) {
        event->ignore();
        return;
    }
    QPlainTextEdit::inputMethodEvent(event);
}
