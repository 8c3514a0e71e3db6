// The find bar over the source editor: find (Ctrl+F) with the options case,
// whole word and regular expression, the next and previous match (F3,
// Shift+F3), and replace (Ctrl+H) one by one or all at once.
#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SourceEditor;

class FindBar : public QWidget {
    Q_OBJECT
public:
    FindBar(SourceEditor* editor, QWidget* parent);

    // Shows the bar with the editor's selection (one line of it) as the
    // text to find; `replacing` shows the replace row too.
    void open(bool replacing);
    void close();
    // The next (or previous) match; opens the bar when nothing was sought yet.
    bool findNext(bool forward = true);
    bool replaceOne();
    int replaceAll();

    QLineEdit* findField() const { return m_find; }
    QLineEdit* replaceField() const { return m_replace; }
    QCheckBox* caseBox() const { return m_case; }
    QCheckBox* wordBox() const { return m_word; }
    QCheckBox* regexBox() const { return m_regex; }
    QLabel* status() const { return m_status; }
    bool replacing() const;

signals:
    void heightChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void report(bool found);
    SourceEditor* m_editor;
    QLineEdit* m_find;
    QLineEdit* m_replace;
    QCheckBox* m_case;
    QCheckBox* m_word;
    QCheckBox* m_regex;
    QLabel* m_status;
    QWidget* m_replaceRow;
};
