// The help window of "ZERVA文法": the language guide (or the compile
// errors) on the left and the built-in reference beside it, rendered from
// the Markdown files of docs/ beside the program. Links between the
// documents open in the pane that shows that document.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QTextBrowser;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(const QString& docsDirectory, QWidget* owner = nullptr);

    // The one help window of `owner`, made on first use.
    static HelpWindow* of(QWidget* owner);

    void showGuide();
    // Opens the reference at the entry of a built-in name (an alias opens
    // its function's entry); answers whether the entry was found.
    bool showBuiltin(const QString& name);
    // Opens docs/errors.md at a compile error message's entry; answers
    // whether the entry was found.
    bool showError(const QString& message);
    // Opens docs/runtime-errors.md at a run-time fault's entry (its reason
    // as RunFaultReasonText gives it); answers whether it was found.
    bool showRuntimeError(const QString& reason);

    // The contents (the documents and their sections), the search field and
    // the history of places shown (back and forward).
    QTreeWidget* contents() const { return m_contents; }
    QLineEdit* searchField() const { return m_search; }
    // Finds the search field's text from the place shown on, in the pane
    // of the guide and then the reference; answers whether it was found.
    bool findNext();
    void back();
    void forward();
    bool canGoBack() const { return m_at > 0; }
    bool canGoForward() const { return m_at + 1 < int(m_history.size()); }

    QTextBrowser* guidePane() const { return m_guide; }
    QTextBrowser* referencePane() const { return m_reference; }
    // The heading shown at the top of a pane ("" when none).
    static QString headingAtTop(QTextBrowser* pane);

private:
    struct Place {
        QString guideFile, referenceFile;
        int guideScroll = 0, referenceScroll = 0;
    };
    Place here() const;
    void go(const Place& place);
    // Called after each move to a new place: it joins the history.
    void remember();
    void fillContents();
    void openContentsItem(QTreeWidgetItem* item);
    void updateButtons();
    bool load(QTextBrowser* pane, const QString& file);
    static bool scrollToHeading(QTextBrowser* pane, const std::function<bool(const QString&)>& matches);
    void follow(const QUrl& link);
    QString m_docs;
    QTextBrowser* m_guide;
    QTextBrowser* m_reference;
    QTreeWidget* m_contents;
    QLineEdit* m_search;
    QLabel* m_searchStatus;
    QToolButton* m_back;
    QToolButton* m_forward;
    std::vector<Place> m_history;
    int m_at = -1;
    bool m_moving = false;
};

// Makes a message line a link: the pointer turns into a hand over it and a
// click calls `open` (with the compile error the line shows).
void LinkMessageLine(QLabel* line, std::function<void()> open);
