#include "Completion.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStringListModel>
#include <QTextBlock>
#include <QToolTip>

#include <algorithm>

#include "KelUtils.h"
#include "SourceEditor.h"
#include "app/App.h"
#include "machine/Builtins.h"

namespace {

bool IsWordCharacter(QChar c) { return c.isLetterOrNumber() || c == u'.'; }

QString TypeWord(char letter) {
    switch (letter) {
        case 'i': return QStringLiteral("int");
        case 'f': return QStringLiteral("float");
        case 'v': return QStringLiteral("vector");
        case 's': return QStringLiteral("string");
        default: return QStringLiteral("void");
    }
}

// The first sentence of a paragraph: up to the first ". " (or the end).
QString FirstSentence(const QString& paragraph) {
    const int end = int(paragraph.indexOf(QStringLiteral(". ")));
    return end < 0 ? paragraph : paragraph.left(end + 1);
}

}  // namespace

QString DocsDirectory() {
    const char* programDirectory = KelCBGetText("path.exe");
    const QString beside =
        programDirectory ? QString::fromUtf8(programDirectory) + QStringLiteral("docs")
                         : QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("docs"));
    if (QFileInfo(beside).isDir()) return beside;
    // An installed zerva keeps its documents in the data folder.
    const std::string data = AppDataDirectory();
    const QString installed = QString::fromStdString(data) + QStringLiteral("docs");
    return !data.empty() && QFileInfo(installed).isDir() ? installed : beside;
}

// ---------------------------------------------------------------------------

BuiltinHelpIndex::BuiltinHelpIndex(const QString& referenceMarkdown) {
    // From the table: every name, with a signature of types alone.
    for (const BuiltinRecord& r : builtinTable) {
        const QString name = QString::fromLatin1(r.name);
        BuiltinHelp help;
        help.title = name;
        QStringList args;
        for (const char* a = r.arguments; *a; ++a) args << TypeWord(*a);
        help.signature = QStringLiteral("%1 %2(%3)")
                             .arg(TypeWord(BuiltinHasResult(r) ? r.resultType : 0), name, args.join(u", "));
        m_help.insert(name, help);
        m_names << name;
    }
    // From the reference: "### Title", the signature line, "Names: ...",
    // then the description's first paragraph.
    const QStringList lines = referenceMarkdown.split(u'\n');
    static const QRegularExpression quotedName(QStringLiteral("`(\\w+)`"));
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith(QStringLiteral("### "))) continue;
        const QString title = lines[i].mid(4).trimmed();
        QString signature;
        QStringList names{title};
        QString description;
        for (int j = i + 1; j < lines.size() && !lines[j].startsWith(u'#'); ++j) {
            const QString line = lines[j].trimmed();
            if (line.isEmpty()) {
                if (!description.isEmpty()) break;
            } else if (signature.isEmpty() && line.startsWith(u'`') && line.endsWith(u'`')) {
                signature = line.mid(1, line.size() - 2);
            } else if (line.startsWith(QStringLiteral("Names:"))) {
                for (const auto& m : quotedName.globalMatch(line)) names << m.captured(1);
            } else if (!signature.isEmpty()) {
                description += (description.isEmpty() ? QString() : QStringLiteral(" ")) + line;
            }
        }
        for (const QString& name : names) {
            auto found = m_help.find(name);
            if (found == m_help.end()) continue;  // not a built-in of this table
            found->title = title;
            if (!signature.isEmpty()) found->signature = signature;
            found->summary = FirstSentence(description).remove(u'`');
        }
    }
    std::sort(m_names.begin(), m_names.end(), [](const QString& a, const QString& b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
}

const BuiltinHelpIndex& BuiltinHelpIndex::installed() {
    static const BuiltinHelpIndex index([] {
        QFile file(QDir(DocsDirectory()).filePath(QStringLiteral("builtins.md")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }());
    return index;
}

const BuiltinHelp* BuiltinHelpIndex::find(const QString& name) const {
    auto found = m_help.constFind(name);
    return found == m_help.constEnd() ? nullptr : &*found;
}

// ---------------------------------------------------------------------------

QStringList ProgramNames(const QString& text) {
    QStringList names;
    static const QRegularExpression declaration(
        QStringLiteral("^(?:int|float|vector|void)\\s+([A-Za-z][A-Za-z0-9.]*)"));
    int depth = 0;
    int i = 0;
    const int n = int(text.size());
    while (i < n) {
        const QChar c = text[i];
        if (c == u'/' && i + 1 < n && text[i + 1] == u'/') {
            while (i < n && text[i] != u'\n') ++i;
            continue;
        }
        if (c == u'"') {
            const int end = int(text.indexOf(u'"', i + 1));
            i = end < 0 ? n : end + 1;
            continue;
        }
        // Braces hold function bodies, parentheses parameters: no globals.
        if (c == u'{' || c == u'(') ++depth;
        if (c == u'}' || c == u')') depth = std::max(0, depth - 1);
        const bool wordStart = c.isLetter() && (i == 0 || !IsWordCharacter(text[i - 1]));
        if (depth == 0 && wordStart) {
            const auto match = declaration.match(QStringView(text).mid(i));
            if (match.hasMatch()) {
                const QString name = match.captured(1);
                if (!names.contains(name)) names << name;
                i += int(match.capturedLength(0));
                continue;
            }
        }
        ++i;
    }
    return names;
}

QString WordAt(const QString& text, int position, int* start) {
    int begin = std::clamp(position, 0, int(text.size()));
    int end = begin;
    while (begin > 0 && IsWordCharacter(text[begin - 1])) --begin;
    while (end < text.size() && IsWordCharacter(text[end])) ++end;
    if (start) *start = begin;
    return text.mid(begin, end - begin);
}

// ---------------------------------------------------------------------------

EditorHelp::EditorHelp(SourceEditor* editor, const BuiltinHelpIndex& index)
    : QObject(editor),
      m_editor(editor),
      m_viewport(editor->viewport()),
      m_index(index),
      m_completer(new QCompleter(this)),
      m_model(new QStringListModel(this)),
      m_signatureTip(new QLabel(editor, Qt::ToolTip)) {
    // A tooltip of its own: Qt's tooltip would close at the release of "(".
    m_signatureTip->setObjectName(QStringLiteral("signatureTip"));
    m_signatureTip->setPalette(QToolTip::palette());
    m_signatureTip->setFont(QToolTip::font());
    m_signatureTip->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_signatureTip->setMargin(4);
    m_signatureTip->setTextFormat(Qt::RichText);
    connect(editor, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (m_signatureTip->isVisible() && m_editor->textCursor().blockNumber() != m_signatureBlock)
            m_signatureTip->hide();
    });
    m_completer->setModel(m_model);
    m_completer->setWidget(editor);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setModelSorting(QCompleter::CaseInsensitivelySortedModel);
    m_completer->setWrapAround(false);
    m_completer->setMaxVisibleItems(10);
    m_completer->popup()->setObjectName(QStringLiteral("completionPopup"));
    connect(m_completer, qOverload<const QString&>(&QCompleter::activated), this,
            &EditorHelp::insertCompletion);
    editor->installEventFilter(this);
    editor->viewport()->installEventFilter(this);
}

QString EditorHelp::toolTipFor(const QString& name) const {
    const BuiltinHelp* help = m_index.find(name);
    if (!help) return {};
    QString tip = QStringLiteral("<b><nobr>%1</nobr></b>").arg(help->signature.toHtmlEscaped());
    if (!help->summary.isEmpty()) tip += QStringLiteral("<br>%1").arg(help->summary.toHtmlEscaped());
    tip += QStringLiteral("<br><i>F1</i>");
    return tip;
}

void EditorHelp::complete(bool forced) {
    QTextCursor cursor = m_editor->textCursor();
    const QString line = cursor.block().text();
    int start = 0;
    const int column = cursor.positionInBlock();
    const QString word = WordAt(line.left(column), column, &start);
    if (!forced && (word.size() < kAutoCompleteLetters || word[0].isDigit())) {
        m_completer->popup()->hide();
        return;
    }
    QStringList words = m_index.names();
    for (const QString& name : ProgramNames(m_editor->text()))
        if (name != word && !words.contains(name)) words << name;
    std::sort(words.begin(), words.end(), [](const QString& a, const QString& b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    if (m_model->stringList() != words) m_model->setStringList(words);
    m_completer->setCompletionPrefix(word);
    if (m_completer->completionCount() == 0 ||
        (!forced && m_completer->completionCount() == 1 && m_completer->currentCompletion() == word)) {
        m_completer->popup()->hide();
        return;
    }
    m_completer->popup()->setCurrentIndex(m_completer->completionModel()->index(0, 0));
    QRect rect = m_editor->cursorRect();
    rect.setWidth(m_completer->popup()->sizeHintForColumn(0) +
                  m_completer->popup()->verticalScrollBar()->sizeHint().width() + 8);
    m_completer->complete(rect);
}

void EditorHelp::insertCompletion(const QString& completion) {
    QTextCursor cursor = m_editor->textCursor();
    const int column = cursor.positionInBlock();
    int start = 0;
    WordAt(cursor.block().text().left(column), column, &start);
    cursor.setPosition(cursor.block().position() + start, QTextCursor::KeepAnchor);
    cursor.insertText(completion);
    m_editor->setTextCursor(cursor);
}

void EditorHelp::showSignatureTip() {
    const QTextCursor cursor = m_editor->textCursor();
    const int column = cursor.positionInBlock();
    const QString before = cursor.block().text().left(column);
    if (!before.endsWith(u'(')) return;
    int end = int(before.size()) - 1;
    while (end > 0 && before[end - 1].isSpace()) --end;
    const QString tip = toolTipFor(WordAt(before.left(end), end));
    if (tip.isEmpty()) return;
    const QRect at = m_editor->cursorRect();
    m_signatureTip->setText(tip);
    m_signatureTip->adjustSize();
    m_signatureTip->move(m_editor->viewport()->mapToGlobal(at.bottomLeft() + QPoint(0, 2)));
    m_signatureBlock = cursor.blockNumber();
    m_signatureTip->show();
}

bool EditorHelp::keyBefore(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && m_signatureTip->isVisible()) {
        m_signatureTip->hide();
        if (!m_completer->popup()->isVisible()) return true;
    }
    QAbstractItemView* popup = m_completer->popup();
    if (popup->isVisible()) {
        switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Tab:
            case Qt::Key_Escape:
            case Qt::Key_Backtab:
                // The completer takes these itself.
                event->ignore();
                return true;
            default: break;
        }
    }
    if (event->key() == Qt::Key_Space && (event->modifiers() & Qt::ControlModifier)) {
        complete(true);
        return true;
    }
    if (event->key() == Qt::Key_F1) {
        const QTextCursor cursor = m_editor->textCursor();
        const QString word = WordAt(cursor.block().text(), cursor.positionInBlock());
        const BuiltinHelp* help = m_index.find(word);
        emit helpRequested(help ? word : QString());
        return true;
    }
    return false;
}

void EditorHelp::keyAfter(QKeyEvent* event) {
    const QString typed = event->text();
    if (typed == QStringLiteral(")")) m_signatureTip->hide();
    if (typed == QStringLiteral("(")) {
        m_completer->popup()->hide();
        showSignatureTip();
        return;
    }
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return;
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        // Deleting refines an open list; it opens none.
        if (m_completer->popup()->isVisible()) complete(true);
        return;
    }
    if (typed.isEmpty() || !typed[0].isPrint()) return;
    if (!IsWordCharacter(typed[0])) {
        m_completer->popup()->hide();
        return;
    }
    complete(false);
}

bool EditorHelp::eventFilter(QObject* watched, QEvent* event) {
    // The editor may be half destroyed here (it hides itself on its way
    // out): compare pointers only, and call nothing of it.
    if (watched == m_editor && (event->type() == QEvent::FocusOut || event->type() == QEvent::Hide))
        m_signatureTip->hide();
    if (watched == m_viewport && event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QTextCursor cursor = m_editor->cursorForPosition(help->pos());
        const QString tip = toolTipFor(WordAt(cursor.block().text(), cursor.positionInBlock()));
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, m_editor->viewport());
        return true;
    }
    return QObject::eventFilter(watched, event);
}
