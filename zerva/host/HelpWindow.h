// The help window of "ZERVA文法": the language guide (or the compile
// errors) on the left and the built-in reference beside it, rendered from
// the Markdown files of docs/ beside the program. Links between the
// documents open in the pane that shows that document.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QTextBrowser;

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

    QTextBrowser* guidePane() const { return m_guide; }
    QTextBrowser* referencePane() const { return m_reference; }
    // The heading shown at the top of a pane ("" when none).
    static QString headingAtTop(QTextBrowser* pane);

private:
    bool load(QTextBrowser* pane, const QString& file);
    static bool scrollToHeading(QTextBrowser* pane, const std::function<bool(const QString&)>& matches);
    void follow(const QUrl& link);
    QString m_docs;
    QTextBrowser* m_guide;
    QTextBrowser* m_reference;
};

// Makes a message line a link: the pointer turns into a hand over it and a
// click calls `open` (with the compile error the line shows).
void LinkMessageLine(QLabel* line, std::function<void()> open);
