#include "HelpWindow.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBlock>
#include <QTextBrowser>
#include <QUrl>

#include <functional>

#include "Completion.h"

namespace {

// The GitHub-style anchor of a heading ("Move" -> "move", "5. Statements" ->
// "5-statements"), so the documents' links work both here and on the web.
QString Slug(const QString& heading) {
    QString slug;
    for (QChar c : heading.toLower()) {
        if (c.isLetterOrNumber() || c == u'-' || c == u'_')
            slug += c;
        else if (c == u' ')
            slug += u'-';
    }
    return slug;
}

class MessageLineLink : public QObject {
public:
    MessageLineLink(QLabel* line, std::function<void()> open) : QObject(line), m_open(std::move(open)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_open();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_open;
};

}  // namespace

HelpWindow::HelpWindow(const QString& docsDirectory, QWidget* owner)
    : QWidget(owner, Qt::Window),
      m_docs(docsDirectory),
      m_guide(new QTextBrowser),
      m_reference(new QTextBrowser) {
    setObjectName(QStringLiteral("helpWindow"));
    setWindowTitle(QStringLiteral("ZERVA文法"));
    m_guide->setObjectName(QStringLiteral("guidePane"));
    m_reference->setObjectName(QStringLiteral("referencePane"));
    for (QTextBrowser* pane : {m_guide, m_reference}) {
        pane->setOpenLinks(false);
        pane->setSearchPaths({m_docs});
        connect(pane, &QTextBrowser::anchorClicked, this, &HelpWindow::follow);
    }
    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(m_guide);
    splitter->addWidget(m_reference);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);
    resize(1100, 720);
    load(m_guide, QStringLiteral("guide.md"));
    load(m_reference, QStringLiteral("builtins.md"));
}

HelpWindow* HelpWindow::of(QWidget* owner) {
    if (auto* existing =
            owner->findChild<HelpWindow*>(QStringLiteral("helpWindow"), Qt::FindDirectChildrenOnly))
        return existing;
    return new HelpWindow(DocsDirectory(), owner);
}

bool HelpWindow::load(QTextBrowser* pane, const QString& file) {
    const QString path = QDir(m_docs).filePath(file);
    if (!QFileInfo::exists(path)) {
        pane->setPlainText(QStringLiteral("%1 が見つかりません。").arg(QDir::toNativeSeparators(path)));
        pane->setProperty("document", QString());
        return false;
    }
    if (pane->property("document").toString() != file) {
        pane->setSource(QUrl::fromLocalFile(path), QTextDocument::MarkdownResource);
        pane->setProperty("document", file);
        // Programs stand out from the text on a grey ground.
        QTextCursor cursor(pane->document());
        for (QTextBlock block = pane->document()->begin(); block.isValid(); block = block.next()) {
            if (!block.blockFormat().hasProperty(QTextFormat::BlockCodeFence)) continue;
            QTextBlockFormat format = block.blockFormat();
            format.setBackground(QColor(0xF2, 0xF2, 0xF0));
            cursor.setPosition(block.position());
            cursor.setBlockFormat(format);
        }
    }
    return true;
}

QString HelpWindow::headingAtTop(QTextBrowser* pane) {
    const QTextCursor top = pane->cursorForPosition(QPoint(4, 4));
    for (QTextBlock block = top.block(); block.isValid(); block = block.next())
        if (block.blockFormat().headingLevel() > 0) return block.text();
    return {};
}

bool HelpWindow::scrollToHeading(QTextBrowser* pane, const std::function<bool(const QString&)>& matches) {
    for (QTextBlock block = pane->document()->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() == 0 || !matches(block.text())) continue;
        QTextCursor cursor(block);
        pane->setTextCursor(cursor);
        const qreal y = pane->document()->documentLayout()->blockBoundingRect(block).top();
        pane->verticalScrollBar()->setValue(int(y));
        return true;
    }
    return false;
}

void HelpWindow::showGuide() {
    load(m_guide, QStringLiteral("guide.md"));
    m_guide->verticalScrollBar()->setValue(0);
    show();
    raise();
    activateWindow();
}

bool HelpWindow::showBuiltin(const QString& name) {
    show();
    raise();
    activateWindow();
    if (!load(m_reference, QStringLiteral("builtins.md"))) return false;
    const BuiltinHelp* help = BuiltinHelpIndex::installed().find(name);
    const QString title = help ? help->title : name;
    return scrollToHeading(m_reference, [&](const QString& heading) { return heading == title; });
}

bool HelpWindow::showError(const QString& message) {
    show();
    raise();
    activateWindow();
    if (!load(m_guide, QStringLiteral("errors.md"))) return false;
    const QString quoted = QStringLiteral("\"%1\"").arg(message);
    return scrollToHeading(m_guide, [&](const QString& heading) { return heading == quoted; });
}

bool HelpWindow::showRuntimeError(const QString& reason) {
    show();
    raise();
    activateWindow();
    if (!load(m_guide, QStringLiteral("runtime-errors.md"))) return false;
    if (reason.isEmpty()) {
        m_guide->verticalScrollBar()->setValue(0);
        return true;
    }
    return scrollToHeading(m_guide, [&](const QString& heading) { return heading.startsWith(reason); });
}

void HelpWindow::follow(const QUrl& link) {
    const QString file = QFileInfo(link.path()).fileName();
    QTextBrowser* pane = file == QStringLiteral("builtins.md") ? m_reference : m_guide;
    if (!file.isEmpty() && !load(pane, file)) return;
    if (file.isEmpty()) pane = qobject_cast<QTextBrowser*>(sender());
    if (!pane) return;
    if (link.fragment().isEmpty()) {
        pane->verticalScrollBar()->setValue(0);
        return;
    }
    const QString fragment = link.fragment();
    scrollToHeading(pane, [&](const QString& heading) { return Slug(heading) == fragment; });
}

void LinkMessageLine(QLabel* line, std::function<void()> open) {
    line->installEventFilter(new MessageLineLink(line, std::move(open)));
    line->setCursor(Qt::PointingHandCursor);
    line->setToolTip(QStringLiteral("クリックするとエラーの説明 (docs/errors.md) を開きます"));
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, QColor(0x00, 0x40, 0xC0));
    line->setPalette(palette);
    QFont font = line->font();
    font.setUnderline(true);
    line->setFont(font);
}
