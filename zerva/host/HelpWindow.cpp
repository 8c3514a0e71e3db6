/*
 * Shows the Markdown help in two panes, with a contents tree, a search field and a back and
 * forward history. A jump to a page or entry stores the place left with remember(), puts the file
 * into its pane with load(), moves to the heading with scrollToHeading(), and stores the place
 * reached with a second remember(). The dynamic property "docsFile" on each pane names the file it
 * shows; load() writes it, here() reads it into a Place, and go() loads from that Place. After a
 * failed load it is empty, and the second remember() is skipped.
 */
#include "HelpWindow.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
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
    // Characters other than letters, numbers, hyphens, underscores and spaces are dropped, and
    // spaces are not merged: "A & B" loses its "&" and becomes "a--b".
    QString slug;
    for (QChar c : heading.toLower()) {
        if (c.isLetterOrNumber() || c == u'-' || c == u'_')
            slug += c;
        else if (c == u' ')
            slug += u'-';
    }
    return slug;
}

// Makes a label clickable by watching its events. The label is the parent, so the filter goes when
// the label goes and needs no other owner.
class MessageLineLink : public QObject {
public:
    MessageLineLink(QLabel* line, std::function<void()> open) : QObject(line), m_open(std::move(open)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_open();
            // Returning true ends the event here; the label itself never sees the left button's
            // release.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_open;
};

}  // namespace

// The widgets start without a parent and are adopted by the splitter and the layouts. Loading
// comes last because it needs the panes set up, and the closing remember() makes the start page
// entry 0 of the history, which leaves both buttons disabled.
HelpWindow::HelpWindow(const QString& docsDirectory, QWidget* owner)
    : QWidget(owner, Qt::Window),
      m_docs(docsDirectory),
      m_guide(new QTextBrowser),
      m_reference(new QTextBrowser),
      m_contents(new QTreeWidget),
      m_search(new QLineEdit),
      m_searchStatus(new QLabel),
      m_back(new QToolButton),
      m_forward(new QToolButton) {
    setObjectName(QStringLiteral("helpWindow"));
    setWindowTitle(QStringLiteral("ZERVA文法"));
    m_guide->setObjectName(QStringLiteral("guidePane"));
    m_reference->setObjectName(QStringLiteral("referencePane"));
    for (QTextBrowser* pane : {m_guide, m_reference}) {
        // With link opening off a pane does not navigate by itself. The click arrives in follow(),
        // which chooses the pane and keeps the history and "docsFile" in step.
        pane->setOpenLinks(false);
        pane->setSearchPaths({m_docs});
        connect(pane, &QTextBrowser::anchorClicked, this, &HelpWindow::follow);
    }
    m_contents->setObjectName(QStringLiteral("helpContents"));
    m_contents->setHeaderLabel(QStringLiteral("目次"));
    // One click can arrive through both signals, depending on how the desktop activates items. The
    // second call ends at the same place, and remember() does not store it twice.
    connect(m_contents, &QTreeWidget::itemActivated, this, &HelpWindow::openContentsItem);
    connect(m_contents, &QTreeWidget::itemClicked, this, &HelpWindow::openContentsItem);
    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(m_contents);
    splitter->addWidget(m_guide);
    splitter->addWidget(m_reference);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);
    splitter->setStretchFactor(2, 2);
    splitter->setSizes({220, 520, 360});

    // Back, forward and the search field over the panes.
    m_back->setText(QStringLiteral("◀ 戻る"));
    m_back->setObjectName(QStringLiteral("helpBack"));
    m_back->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    m_forward->setText(QStringLiteral("進む ▶"));
    m_forward->setObjectName(QStringLiteral("helpForward"));
    m_forward->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Right));
    connect(m_back, &QToolButton::clicked, this, &HelpWindow::back);
    connect(m_forward, &QToolButton::clicked, this, &HelpWindow::forward);
    m_search->setObjectName(QStringLiteral("helpSearch"));
    m_search->setPlaceholderText(QStringLiteral("検索 (Enter で次へ)"));
    m_search->setClearButtonEnabled(true);
    connect(m_search, &QLineEdit::returnPressed, this, &HelpWindow::findNext);
    connect(m_search, &QLineEdit::textEdited, m_searchStatus, &QLabel::clear);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 4, 4, 0);
    bar->addWidget(m_back);
    bar->addWidget(m_forward);
    bar->addSpacing(12);
    bar->addWidget(new QLabel(QStringLiteral("検索:")));
    bar->addWidget(m_search, 1);
    bar->addWidget(m_searchStatus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    layout->addWidget(splitter, 1);
    resize(1200, 720);
    load(m_guide, QStringLiteral("guide.md"));
    load(m_reference, QStringLiteral("builtins.md"));
    fillContents();
    remember();
}

HelpWindow::Place HelpWindow::here() const {
    return {m_guide->property("docsFile").toString(), m_reference->property("docsFile").toString(),
            m_guide->verticalScrollBar()->value(), m_reference->verticalScrollBar()->value()};
}

// Adds nothing when both files and both scroll positions equal the current entry, so a caller may
// call it before and after a jump without making duplicates. In that case the entries ahead stay
// as well.
void HelpWindow::remember() {
    if (m_moving) return;
    const Place place = here();
    if (m_at >= 0) {
        const Place& last = m_history[size_t(m_at)];
        if (last.guideFile == place.guideFile && last.referenceFile == place.referenceFile &&
            last.guideScroll == place.guideScroll && last.referenceScroll == place.referenceScroll)
            return;
    }
    // A new place cuts off the entries ahead: with five entries and m_at = 2 the list shrinks to
    // three, the push makes four, and m_at becomes 3. On the first call m_at = -1 gives size 0.
    m_history.resize(size_t(m_at + 1));
    m_history.push_back(place);
    m_at = int(m_history.size()) - 1;
    updateButtons();
}

// `place` refers to an element of m_history, so the vector must not change during the move;
// m_moving makes remember() return at once. An empty file name, left by a failed load, keeps the
// pane's document as it is.
void HelpWindow::go(const Place& place) {
    m_moving = true;
    if (!place.guideFile.isEmpty()) load(m_guide, place.guideFile);
    if (!place.referenceFile.isEmpty()) load(m_reference, place.referenceFile);
    // Scroll values only fit the documents they were taken from, so they are set after both loads.
    m_guide->verticalScrollBar()->setValue(place.guideScroll);
    m_reference->verticalScrollBar()->setValue(place.referenceScroll);
    m_moving = false;
    updateButtons();
}

void HelpWindow::back() {
    if (!canGoBack()) return;
    // Where the reader scrolled to since counts as the place left.
    m_history[size_t(m_at)] = here();
    // With m_at = 2, entry 2 has just taken the present scroll positions and entry 1 is shown.
    // forward() does the same the other way, so going there and back returns to the spot last
    // read.
    go(m_history[size_t(--m_at)]);
}

void HelpWindow::forward() {
    if (!canGoForward()) return;
    m_history[size_t(m_at)] = here();
    go(m_history[size_t(++m_at)]);
}

void HelpWindow::updateButtons() {
    m_back->setEnabled(canGoBack());
    m_forward->setEnabled(canGoForward());
}

// Builds one top item for each document and a child for each "## " heading. The file name is kept
// in UserRole and the heading in UserRole + 1, where openContentsItem() reads them. A document
// that cannot be opened keeps its top item without children.
void HelpWindow::fillContents() {
    m_contents->clear();
    const std::pair<const char*, QString> documents[] = {
        {"guide.md", QStringLiteral("言語ガイド")},
        {"builtins.md", QStringLiteral("組み込み関数")},
        {"errors.md", QStringLiteral("コンパイルエラー")},
        {"runtime-errors.md", QStringLiteral("実行時エラー")},
    };
    for (const auto& [file, title] : documents) {
        auto* top = new QTreeWidgetItem(m_contents, {title});
        top->setData(0, Qt::UserRole, QString::fromUtf8(file));
        QFile in(QDir(m_docs).filePath(QString::fromUtf8(file)));
        if (!in.open(QIODevice::ReadOnly)) continue;
        bool fence = false;
        for (const QString& line : QString::fromUtf8(in.readAll()).split(u'\n')) {
            // A line starting with "## " inside a code fence is program text, so fences are
            // tracked first. "### " does not match, since its third character is not a space.
            if (line.startsWith(QStringLiteral("```"))) fence = !fence;
            if (fence || !line.startsWith(QStringLiteral("## "))) continue;
            auto* item = new QTreeWidgetItem(top, {line.mid(3).trimmed()});
            item->setData(0, Qt::UserRole, QString::fromUtf8(file));
            item->setData(0, Qt::UserRole + 1, line.mid(3).trimmed());
        }
    }
}

// A document's top item has no heading stored, which reads as an empty string and means the top of
// the page.
void HelpWindow::openContentsItem(QTreeWidgetItem* item) {
    if (!item) return;
    const QString file = item->data(0, Qt::UserRole).toString();
    const QString heading = item->data(0, Qt::UserRole + 1).toString();
    QTextBrowser* pane = file == QStringLiteral("builtins.md") ? m_reference : m_guide;
    remember();
    if (!load(pane, file)) return;
    if (heading.isEmpty())
        pane->verticalScrollBar()->setValue(0);
    else
        scrollToHeading(pane, [&](const QString& text) { return text == heading; });
    remember();
}

// Each pane searches on from its own cursor, so repeated calls walk through the guide's matches
// and then the reference's. Failure is reported only after the second round, which starts from the
// top of both.
bool HelpWindow::findNext() {
    const QString text = m_search->text();
    if (text.isEmpty()) return false;
    // From the selection on in the guide pane, then the reference, then
    // round again from the top of both.
    for (int round = 0; round < 2; ++round) {
        if (round == 1)
            for (QTextBrowser* pane : {m_guide, m_reference})
                pane->setTextCursor(QTextCursor(pane->document()));
        for (QTextBrowser* pane : {m_guide, m_reference}) {
            if (!pane->find(text)) continue;
            m_searchStatus->clear();
            remember();
            return true;
        }
    }
    m_searchStatus->setText(QStringLiteral("見つかりません"));
    return false;
}

// The object name set in the constructor is the key of this lookup. The owner must not be null; it
// also owns the window, so a closed help window is found again with its history.
HelpWindow* HelpWindow::of(QWidget* owner) {
    if (auto* existing =
            owner->findChild<HelpWindow*>(QStringLiteral("helpWindow"), Qt::FindDirectChildrenOnly))
        return existing;
    return new HelpWindow(DocsDirectory(), owner);
}

// Returns false when the file does not exist and shows the missing path in the pane. Clearing
// "docsFile" then makes the next load() of any file read it anew.
bool HelpWindow::load(QTextBrowser* pane, const QString& file) {
    const QString path = QDir(m_docs).filePath(file);
    if (!QFileInfo::exists(path)) {
        pane->setPlainText(QStringLiteral("%1 が見つかりません。").arg(QDir::toNativeSeparators(path)));
        pane->setProperty("docsFile", QString());
        return false;
    }
    // A file already shown is not read again, which keeps the pane's scroll position and search
    // cursor.
    if (pane->property("docsFile").toString() != file) {
        pane->setSource(QUrl::fromLocalFile(path), QTextDocument::MarkdownResource);
        pane->setProperty("docsFile", file);
        // Programs stand out from the text on a grey ground.
        QTextCursor cursor(pane->document());
        for (QTextBlock block = pane->document()->begin(); block.isValid(); block = block.next()) {
            if (!block.blockFormat().hasProperty(QTextFormat::BlockCodeFence)) continue;
            // setBlockFormat() replaces the whole format, so the change is made on a copy of the
            // block's own one.
            QTextBlockFormat format = block.blockFormat();
            format.setBackground(QColor(0xF2, 0xF2, 0xF0));
            cursor.setPosition(block.position());
            cursor.setBlockFormat(format);
        }
    }
    return true;
}

// Starts at the block near the pane's top left corner and walks down. In the middle of a section
// the answer is therefore the next heading below, not the section's own.
QString HelpWindow::headingAtTop(QTextBrowser* pane) {
    const QTextCursor top = pane->cursorForPosition(QPoint(4, 4));
    for (QTextBlock block = top.block(); block.isValid(); block = block.next())
        if (block.blockFormat().headingLevel() > 0) return block.text();
    return {};
}

// The first heading that `matches` accepts wins. Without one the pane does not move and the answer
// is false.
bool HelpWindow::scrollToHeading(QTextBrowser* pane, const std::function<bool(const QString&)>& matches) {
    for (QTextBlock block = pane->document()->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() == 0 || !matches(block.text())) continue;
        QTextCursor cursor(block);
        // The cursor moves too, so a later findNext() searches on from this heading. The scroll
        // bar is then set by hand to bring the heading to the top instead of merely into view.
        pane->setTextCursor(cursor);
        const qreal y = pane->document()->documentLayout()->blockBoundingRect(block).top();
        pane->verticalScrollBar()->setValue(int(y));
        return true;
    }
    return false;
}

void HelpWindow::showGuide() {
    remember();
    load(m_guide, QStringLiteral("guide.md"));
    m_guide->verticalScrollBar()->setValue(0);
    remember();
    show();
    raise();
    activateWindow();
}

bool HelpWindow::showBuiltin(const QString& name) {
    show();
    raise();
    activateWindow();
    remember();
    if (!load(m_reference, QStringLiteral("builtins.md"))) return false;
    const BuiltinHelp* help = BuiltinHelpIndex::installed().find(name);
    // A name the index does not know is tried as a heading itself.
    const QString title = help ? help->title : name;
    const bool found = scrollToHeading(m_reference, [&](const QString& heading) { return heading == title; });
    remember();
    return found;
}

bool HelpWindow::showError(const QString& message) {
    show();
    raise();
    activateWindow();
    remember();
    if (!load(m_guide, QStringLiteral("errors.md"))) return false;
    // The headings are compared with the message in double quotes, and the whole text must be
    // equal.
    const QString quoted = QStringLiteral("\"%1\"").arg(message);
    const bool found = scrollToHeading(m_guide, [&](const QString& heading) { return heading == quoted; });
    remember();
    return found;
}

bool HelpWindow::showRuntimeError(const QString& reason) {
    show();
    raise();
    activateWindow();
    remember();
    if (!load(m_guide, QStringLiteral("runtime-errors.md"))) return false;
    // An empty reason would match the first heading, because each string starts with the empty
    // one. It counts as found here and shows the top of the page instead.
    const bool found = reason.isEmpty() || scrollToHeading(m_guide, [&](const QString& heading) {
                           return heading.startsWith(reason);
                       });
    if (reason.isEmpty()) m_guide->verticalScrollBar()->setValue(0);
    remember();
    return found;
}

void HelpWindow::follow(const QUrl& link) {
    remember();
    // Only the last part of the path counts, so a link to "docs/guide.md" loads "guide.md" from
    // m_docs.
    const QString file = QFileInfo(link.path()).fileName();
    QTextBrowser* pane = file == QStringLiteral("builtins.md") ? m_reference : m_guide;
    if (!file.isEmpty() && !load(pane, file)) return;
    // A link without a file name stays in the pane that was clicked. sender() is set only while a
    // signal is being delivered; on a direct call it is null and the next line returns.
    if (file.isEmpty()) pane = qobject_cast<QTextBrowser*>(sender());
    if (!pane) return;
    if (link.fragment().isEmpty()) {
        pane->verticalScrollBar()->setValue(0);
    } else {
        const QString fragment = link.fragment();
        scrollToHeading(pane, [&](const QString& heading) { return Slug(heading) == fragment; });
    }
    remember();
}

// The colour is set through the palette, which a style sheet on the label overrides. MainWindow
// uses that to show plain notices in the same label and clears the sheet for errors.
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
