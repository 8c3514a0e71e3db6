// Help while typing in the source editor: completion of the built-ins'
// names and of the program's own globals and functions (Ctrl+Space, or by
// itself after a few letters), a tooltip with a built-in's signature and
// first sentence (when the pointer rests on its name, or when "(" is typed
// after it), and F1 on a name asking for its entry in the reference.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QKeyEvent;
class QWidget;
class SourceEditor;

// The folder of the user documentation: docs/ beside the program ("path.exe"),
// else docs/ in the installed data folder (AppDataDirectory).
QString DocsDirectory();

// What the editor tells about one built-in name.
struct BuiltinHelp {
    QString title;      // the entry's name in the reference (Move for move)
    QString signature;  // "void Move(int object, vector offset, float seconds)"
    QString summary;    // the first sentence of its description
};

// The help of every built-in name: names and types from the built-in table,
// argument names and first sentences from the reference (docs/builtins.md)
// where it has them.
class BuiltinHelpIndex {
public:
    explicit BuiltinHelpIndex(const QString& referenceMarkdown);
    // The index of the reference beside the program, read once.
    static const BuiltinHelpIndex& installed();

    const BuiltinHelp* find(const QString& name) const;
    const QStringList& names() const { return m_names; }
    // One name per entry of the reference: an alias pair (Clone, clone)
    // gives the entry's own name only.
    const QStringList& entryNames() const { return m_entryNames; }

private:
    QHash<QString, BuiltinHelp> m_help;
    QStringList m_names;
    QStringList m_entryNames;
};

// The globals and functions a program declares at its top level, in text
// order. A plain scan: it also works while the text does not compile.
QStringList ProgramNames(const QString& text);

// The word of the language (letters, digits, ".") that contains or ends at
// `position` of `text`, and where it starts.
QString WordAt(const QString& text, int position, int* start = nullptr);

// A name the program declares at its top level: a global or a function,
// with its declaration ("int stage", "void walk(int steps)").
struct ProgramDeclaration {
    QString name;
    bool function = false;
    QString declaration;
};
QList<ProgramDeclaration> ProgramDeclarations(const QString& text);

// The parameters and the locals declared so far of the function whose body
// holds `position` of `text` (none outside every body); `parameter` tells
// which is which (the `function` field is unused).
struct LocalDeclaration {
    QString name;
    bool parameter = false;
    QString declaration;
};
QList<LocalDeclaration> LocalDeclarations(const QString& text, int position);

class EditorHelp : public QObject {
    Q_OBJECT
public:
    // Letters a word needs before the completion offers itself.
    static constexpr int kAutoCompleteLetters = 3;
    // The id of the completion list among QScintilla's user lists.
    static constexpr int kCompletionList = 1;

    EditorHelp(SourceEditor* editor, const BuiltinHelpIndex& index);

    // Called by the editor around its own key handling. keyBefore answers
    // true when it took the key (the editor then does nothing with it).
    bool keyBefore(QKeyEvent* event);
    void keyAfter(QKeyEvent* event);

    // The entries offered for a word: "name  kind  signature", one per
    // built-in (aliases folded into one) and per name of the program.
    QStringList entriesFor(const QString& prefix) const;
    // The entries of the open list (empty when none is open).
    QStringList shownEntries() const { return m_shown; }
    // The signature shown while a call's arguments are typed (it stays
    // until ")" is typed, Escape, or the cursor leaves the line).
    QString callTip() const { return m_callTip; }
    bool callTipShown() const;
    // The rich text of a built-in's tooltip; empty for other names.
    QString toolTipFor(const QString& name) const;
    // Offers the completions of the word before the cursor; `forced` shows
    // them whatever the word's length (Ctrl+Space).
    void complete(bool forced);

signals:
    // F1: the built-in under the cursor ("" when it is no built-in).
    void helpRequested(const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void insertCompletion(const QString& entry);
    void showCallTip();
    void hideCallTip();
    QString lineBeforeCaret() const;
    SourceEditor* m_editor;
    QWidget* m_viewport;
    const BuiltinHelpIndex& m_index;
    QStringList m_shown;
    QString m_callTip;
    int m_callTipLine = -1;
    bool m_listWasOpen = false;  // before the key being handled
};
