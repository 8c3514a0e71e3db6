/*
 * Provides the search and replace bar over a source editor. The bar holds the texts, the options
 * and the result message, while the editor does the searching and replacing. Each command reads
 * the check boxes afresh and passes them on, so no search state is kept here between calls.
 * Opening, closing and showing the replace row change the bar's height, which heightChanged
 * announces to whoever lays it out.
 */
#include "FindBar.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "SourceEditor.h"

FindBar::FindBar(SourceEditor* editor, QWidget* parent)
    : QWidget(parent),
      m_editor(editor),
      m_find(new QLineEdit),
      m_replace(new QLineEdit),
      m_case(new QCheckBox(QStringLiteral("大文字と小文字を区別(&C)"))),
      m_word(new QCheckBox(QStringLiteral("単語単位(&W)"))),
      m_regex(new QCheckBox(QStringLiteral("正規表現(&E)"))),
      m_status(new QLabel),
      m_replaceRow(new QWidget) {
    setObjectName(QStringLiteral("findBar"));
    setAutoFillBackground(true);
    m_find->setObjectName(QStringLiteral("findText"));
    m_replace->setObjectName(QStringLiteral("replaceText"));
    m_find->setPlaceholderText(QStringLiteral("検索する文字列"));
    m_replace->setPlaceholderText(QStringLiteral("置換後の文字列"));
    m_status->setObjectName(QStringLiteral("findStatus"));

    // TabFocus keeps a mouse click from taking the focus, so the user can go on typing in the text
    // field after pressing a button.
    auto button = [this](const QString& text, auto slot) {
        auto* b = new QPushButton(text);
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::TabFocus);
        connect(b, &QPushButton::clicked, this, slot);
        return b;
    };
    auto* findRow = new QHBoxLayout;
    findRow->setContentsMargins(0, 0, 0, 0);
    findRow->addWidget(new QLabel(QStringLiteral("検索:")));
    findRow->addWidget(m_find, 1);
    findRow->addWidget(button(QStringLiteral("次を検索"), [this] { findNext(true); }));
    findRow->addWidget(button(QStringLiteral("前を検索"), [this] { findNext(false); }));
    findRow->addWidget(m_case);
    findRow->addWidget(m_word);
    findRow->addWidget(m_regex);
    findRow->addWidget(m_status);
    auto* close = new QToolButton;
    close->setText(QStringLiteral("×"));
    close->setAutoRaise(true);
    close->setToolTip(QStringLiteral("閉じる (Esc)"));
    connect(close, &QToolButton::clicked, this, &FindBar::close);
    findRow->addWidget(close);

    // The row lives in a widget of its own so that open() can show or hide it as a whole.
    auto* replaceRow = new QHBoxLayout(m_replaceRow);
    replaceRow->setContentsMargins(0, 0, 0, 0);
    replaceRow->addWidget(new QLabel(QStringLiteral("置換:")));
    replaceRow->addWidget(m_replace, 1);
    replaceRow->addWidget(button(QStringLiteral("置換"), [this] { replaceOne(); }));
    replaceRow->addWidget(button(QStringLiteral("すべて置換"), [this] { replaceAll(); }));
    replaceRow->addStretch();

    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(4, 2, 4, 2);
    rows->setSpacing(2);
    rows->addLayout(findRow);
    rows->addWidget(m_replaceRow);
    m_replaceRow->hide();
    hide();

    connect(m_find, &QLineEdit::returnPressed, this, [this] { findNext(true); });
    connect(m_replace, &QLineEdit::returnPressed, this, [this] { replaceOne(); });
    // textEdited reports typing only, not setText(), which is why open() clears the message
    // itself.
    connect(m_find, &QLineEdit::textEdited, this, [this] { m_status->clear(); });
}

// Asks for the row's own hidden flag. isVisible() would be false whenever the bar is closed, and
// the mode would be lost.
bool FindBar::replacing() const { return !m_replaceRow->isHidden(); }

void FindBar::open(bool replacing) {
    const QString selected = m_editor->selectedText();
    // A selection within one line becomes the search text. One that spans lines is left out, and
    // the previous search text stays.
    if (!selected.isEmpty() && !selected.contains(u'\n')) m_find->setText(selected);
    m_replaceRow->setVisible(replacing);
    m_status->clear();
    show();
    raise();
    m_find->setFocus();
    m_find->selectAll();
    adjustSize();
    // Sent after adjustSize(), so a receiver that reads the size gets the new one.
    emit heightChanged();
}

void FindBar::close() {
    // A bar that is already closed neither signals nor takes the focus to the editor.
    if (isHidden()) return;
    hide();
    emit heightChanged();
    m_editor->setFocus();
}

void FindBar::report(bool found) { m_status->setText(found ? QString() : QStringLiteral("見つかりません")); }

bool FindBar::findNext(bool forward) {
    if (m_find->text().isEmpty()) {
        // With nothing to search for, the bar opens for input instead and keeps the replace row as
        // it was. The false result then means that no search was made.
        open(replacing());
        return false;
    }
    // The values are given by position: case, whole word, regular expression. The two replace
    // functions rely on the same order.
    SourceEditor::FindOptions options{m_case->isChecked(), m_word->isChecked(), m_regex->isChecked()};
    const bool found = m_editor->findText(m_find->text(), options, forward);
    report(found);
    return found;
}

bool FindBar::replaceOne() {
    SourceEditor::FindOptions options{m_case->isChecked(), m_word->isChecked(), m_regex->isChecked()};
    const bool found = m_editor->replaceOne(m_find->text(), m_replace->text(), options);
    // The message follows the editor's answer: success clears it, and false shows that nothing was
    // found.
    report(found);
    return found;
}

int FindBar::replaceAll() {
    SourceEditor::FindOptions options{m_case->isChecked(), m_word->isChecked(), m_regex->isChecked()};
    const int count = m_editor->replaceAll(m_find->text(), m_replace->text(), options);
    // The count is shown even when it is 0, in place of the message that report() would give.
    m_status->setText(QStringLiteral("%1 個置換しました").arg(count));
    return count;
}

// Receives the keys that the focused child leaves unhandled. Escape is accepted here so that it
// closes the bar and goes no further up to the parent.
void FindBar::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & Qt::ShiftModifier)) {
        findNext(false);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
