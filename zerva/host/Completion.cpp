/*
 * Gives the source editor its typing help: completion lists, call tips, tooltips and F1 look-up. A
 * BuiltinHelpIndex is filled first from the built-in table and then refined from builtins.md,
 * while two plain scanners read the program's own declarations straight from the text. EditorHelp
 * joins these sources: the editor calls keyBefore, handles the key itself, then calls keyAfter,
 * which looks at the word before the caret and opens, refines or closes the list or the tip.
 * Scintilla counts positions in UTF-8 bytes and QString in UTF-16 units, so code that crosses
 * between them has to convert.
 */
#include "Completion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QToolTip>

#include <algorithm>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "SourceEditor.h"
#include "app/App.h"
#include "machine/Builtins.h"
#include "machine/Values.h"

namespace {

// The dot belongs to a word, so a name such as a.b is looked up and completed whole; an underscore
// ends a word.
bool IsWordCharacter(QChar c) { return c.isLetterOrNumber() || c == u'.'; }

QString TypeWord(ValueType type) { return QString::fromLatin1(TypeName(type)); }

// The first sentence of a paragraph: up to the first ". " (or the end).
QString FirstSentence(const QString& paragraph) {
    // The stop must be followed by a space, so the dot in 3.5 does not end the sentence. "Moves
    // it. Then waits." has its match at 8 and gives left(9), "Moves it.", with the stop kept.
    const int end = int(paragraph.indexOf(QStringLiteral(". ")));
    return end < 0 ? paragraph : paragraph.left(end + 1);
}

}  // namespace

QString DocsDirectory() {
    const char* programDirectory = KelCBGetText(kKeyPathExe);
    // The folder name is appended without a separator, so the program directory must already end
    // in one. The same holds for the data directory below.
    const QString beside =
        programDirectory ? QString::fromUtf8(programDirectory) + QStringLiteral("docs")
                         : QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("docs"));
    if (QFileInfo(beside).isDir()) return beside;
    // An installed zerva keeps its documents in the data folder.
    const std::string data = AppDataDirectory();
    const QString installed = QString::fromStdString(data) + QStringLiteral("docs");
    // When neither folder exists the answer is still the one beside the program, so a caller must
    // be ready for a path that cannot be opened.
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
        // Each letter of the argument string stands for one argument, and the terminating NUL ends
        // the list; an empty string gives "()".
        for (const char* a = r.arguments; *a; ++a) args << TypeWord(TypeOfLetter(*a));
        // All three values go into one arg call, so text already put in is not searched again for
        // place markers.
        help.signature =
            QStringLiteral("%1 %2(%3)")
                .arg(TypeWord(BuiltinHasResult(r) ? TypeOfLetter(r.resultType) : ValueType::Void), name,
                     args.join(u", "));
        // The title starts out as the name itself, so a built-in the reference does not mention
        // still forms an entry of its own later on.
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
        // The next heading of any level ends the entry, so one without a signature or description
        // cannot take those of its neighbour.
        for (int j = i + 1; j < lines.size() && !lines[j].startsWith(u'#'); ++j) {
            const QString line = lines[j].trimmed();
            if (line.isEmpty()) {
                // Blank lines before the description are passed over; the first one after it has
                // begun ends the paragraph.
                if (!description.isEmpty()) break;
            } else if (signature.isEmpty() && line.startsWith(u'`') && line.endsWith(u'`')) {
                signature = line.mid(1, line.size() - 2);
            } else if (line.startsWith(QStringLiteral("Names:"))) {
                // The names in backquotes are added to the title, so all aliases receive the same
                // title, signature and summary.
                for (const auto& m : quotedName.globalMatch(line)) names << m.captured(1);
            } else if (!signature.isEmpty()) {
                // Text counts as description only once the signature has been seen; wrapped lines
                // are joined with one space so that a sentence can run across them.
                description += (description.isEmpty() ? QString() : QStringLiteral(" ")) + line;
            }
        }
        for (const QString& name : names) {
            auto found = m_help.find(name);
            if (found == m_help.end()) continue;  // not a built-in of this table
            found->title = title;
            // Without a signature line in the reference, the types-only one from the table stays.
            if (!signature.isEmpty()) found->signature = signature;
            found->summary = FirstSentence(description).remove(u'`');
        }
    }
    // Compares without regard to case first and by case only on a tie, so Clone and clone stand
    // together and still have a fixed order.
    auto byFoldedName = [](const QString& a, const QString& b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    };
    std::sort(m_names.begin(), m_names.end(), byFoldedName);
    // One name per entry: the entry's own title where it is a name, else
    // the first of its names.
    QHash<QString, QString> byTitle;
    // Aliases are grouped by their shared title. For the names Clone and clone under the title
    // "clone", Clone is stored first because it sorts first, then clone replaces it because it
    // equals the title. If no name equals the title, the first in sorted order stays.
    for (const QString& name : m_names) {
        const QString& title = m_help[name].title;
        auto it = byTitle.find(title);
        if (it == byTitle.end())
            byTitle.insert(title, name);
        else if (name == title)
            *it = name;
    }
    // A QHash has no useful order, so the names are sorted again after being collected from it.
    for (auto it = byTitle.cbegin(); it != byTitle.cend(); ++it) m_entryNames << it.value();
    std::sort(m_entryNames.begin(), m_entryNames.end(), byFoldedName);
}

const BuiltinHelpIndex& BuiltinHelpIndex::installed() {
    // Built on the first call and kept until the program ends, so later changes to the file are
    // not seen. If the file cannot be opened the text is empty, and the index holds the table's
    // names and types alone.
    static const BuiltinHelpIndex index([] {
        QFile file(QDir(DocsDirectory()).filePath(QStringLiteral("builtins.md")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }());
    return index;
}

// The pointer leads into the index's own hash, which is not changed after construction, so it is
// good for as long as the index lives. The look-up is case-sensitive.
const BuiltinHelp* BuiltinHelpIndex::find(const QString& name) const {
    auto found = m_help.constFind(name);
    return found == m_help.constEnd() ? nullptr : &*found;
}

// ---------------------------------------------------------------------------

QStringList ProgramNames(const QString& text) {
    QStringList names;
    for (const ProgramDeclaration& declaration : ProgramDeclarations(text)) names << declaration.name;
    return names;
}

QString WordAt(const QString& text, int position, int* start) {
    // Clamping lets a caller pass any position. The word then grows both ways from there: in "a
    // Move(" position 6 is the parenthesis, begin walks back to 2, end stays at 6, and the result
    // is "Move". With no word character on either side the result is empty.
    int begin = std::clamp(position, 0, int(text.size()));
    int end = begin;
    while (begin > 0 && IsWordCharacter(text[begin - 1])) --begin;
    while (end < text.size() && IsWordCharacter(text[end])) ++end;
    if (start) *start = begin;
    return text.mid(begin, end - begin);
}

// ---------------------------------------------------------------------------

QList<ProgramDeclaration> ProgramDeclarations(const QString& text) {
    // Walks the text once, keeping a nesting depth, and tries the pattern only at depth 0 where a
    // word starts. Comments and strings are skipped first, so braces and type words inside them do
    // not count.
    QList<ProgramDeclaration> found;
    static const QRegularExpression declaration(
        QStringLiteral("^(int|float|vector|void)\\s+([A-Za-z][A-Za-z0-9.]*)\\s*(\\([^)]*\\))?"));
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
            // A string with no closing quote swallows the rest of the text, so nothing after it is
            // found until the quote is typed.
            i = end < 0 ? n : end + 1;
            continue;
        }
        if (c == u'{' || c == u'(') ++depth;
        // Held at 0 so that a stray closing brace, common in half-typed text, does not push the
        // depth below the top level and hide what follows.
        if (c == u'}' || c == u')') depth = std::max(0, depth - 1);
        // Without the look at the preceding character, the "int" inside "print x" would be taken
        // for a type.
        const bool wordStart = c.isLetter() && (i == 0 || !IsWordCharacter(text[i - 1]));
        if (depth == 0 && wordStart) {
            const auto match = declaration.match(QStringView(text).mid(i));
            if (match.hasMatch()) {
                ProgramDeclaration d;
                d.name = match.captured(2);
                d.function = match.capturedLength(3) > 0;
                // simplified() folds the line breaks and runs of spaces in a parameter list: "int
                // sum (int a,", continued on the next line by "int b)", becomes "int sum(int a,
                // int b)".
                d.declaration = match.captured(1) + u' ' + d.name + match.captured(3).simplified();
                const bool known = std::any_of(found.begin(), found.end(),
                                               [&](const ProgramDeclaration& f) { return f.name == d.name; });
                // The first declaration of a name wins; later ones are dropped.
                if (!known) found << d;
                // Past the name only: parentheses count as before.
                i += int(match.capturedEnd(2));
                // The loop now meets the opening parenthesis itself and raises the depth, which
                // keeps "int steps" in a parameter list from being listed as a global.
                continue;
            }
        }
        ++i;
    }
    return found;
}

// Finds the outermost open brace before the position, then reads the parameters in front of it and
// the locals after it. For "void f(int a) { float b, c;" with the position at the end, the result
// is a, b and c, declared as "int a", "float b" and "float c".
QList<LocalDeclaration> LocalDeclarations(const QString& text, int position) {
    // Where the outermost brace around `position` opens, past comments and strings.
    const int end = std::clamp(position, 0, int(text.size()));
    // The text so far with its comments and strings blanked out.
    QString clean = text.left(end);
    int depth = 0, bodyStart = -1;
    for (int i = 0; i < end; ++i) {
        const QChar c = text[i];
        // Blanking puts a space for each character instead of removing it, so an index into the
        // cleaned copy equals the index into the text.
        if (c == u'/' && i + 1 < end && text[i + 1] == u'/') {
            while (i < end && text[i] != u'\n') clean[i++] = u' ';
            continue;
        }
        if (c == u'"') {
            int close = int(text.indexOf(u'"', i + 1));
            // A string still open at the position, or closed only after it, is blanked up to the
            // position.
            if (close < 0 || close >= end) close = end - 1;
            for (int k = i; k <= close; ++k) clean[k] = u' ';
            i = close;
            continue;
        }
        if (c == u'{' && depth++ == 0) bodyStart = i;
        // Closing the outermost brace means the position is no longer in that body; a stray
        // closing brace at depth 0 is ignored.
        if (c == u'}' && depth > 0 && --depth == 0) bodyStart = -1;
    }
    QList<LocalDeclaration> found;
    if (bodyStart < 0) return found;
    auto add = [&](const QString& type, const QString& name, bool parameter) {
        const bool known = std::any_of(found.begin(), found.end(),
                                       [&](const LocalDeclaration& d) { return d.name == name; });
        // Parameters are added before locals, so a parameter keeps its entry when a local has the
        // same name.
        if (!known) found << LocalDeclaration{name, parameter, type + u' ' + name};
    };
    // The parameters: the parentheses before the body.
    const int close = int(clean.lastIndexOf(u')', bodyStart));
    const int open = close < 0 ? -1 : int(clean.lastIndexOf(u'(', close));
    static const QRegularExpression parameter(
        QStringLiteral("(int|float|vector)\\s+([A-Za-z][A-Za-z0-9.]*)"));
    if (open >= 0)
        for (const auto& m : parameter.globalMatch(QStringView(clean).mid(open, close - open)))
            add(m.captured(1), m.captured(2), true);
    // The locals: "TYPE a, b;" statements of the body so far.
    static const QRegularExpression local(
        QStringLiteral("(?<![A-Za-z0-9.])(int|float|vector)\\s+([A-Za-z][A-Za-z0-9.]*(?:\\s*,\\s*[A-Za-z][A-"
                       "Za-z0-9.]*)*)\\s*;"));
    for (const auto& m : local.globalMatch(QStringView(clean).mid(bodyStart, end - bodyStart)))
        for (const QString& name : m.captured(2).split(u',')) add(m.captured(1), name.trimmed(), false);
    return found;
}

// The editor is the QObject parent and deletes this object with itself. The index is held by
// reference and must outlive it.
EditorHelp::EditorHelp(SourceEditor* editor, const BuiltinHelpIndex& index)
    : QObject(editor), m_editor(editor), m_viewport(editor->viewport()), m_index(index) {
    // A tip line of -1 means that no tip is up; moving within the tip's own line leaves it open.
    connect(editor, &QsciScintilla::cursorPositionChanged, this, [this](int line, int) {
        if (m_callTipLine >= 0 && line != m_callTipLine) hideCallTip();
    });
    connect(editor, &QsciScintilla::userListActivated, this, [this](int id, const QString& entry) {
        if (id == kCompletionList) insertCompletion(entry);
    });
    // Entries hold spaces: the list's items are separated by a newline.
    editor->SendScintilla(QsciScintillaBase::SCI_AUTOCSETSEPARATOR, '\n');
    editor->installEventFilter(this);
    editor->viewport()->installEventFilter(this);
}

QString EditorHelp::toolTipFor(const QString& name) const {
    const BuiltinHelp* help = m_index.find(name);
    if (!help) return {};
    // The signature and summary are plain text placed in rich text, so both are escaped, or a
    // character such as < would be read as markup.
    QString tip = QStringLiteral("<b><nobr>%1</nobr></b>").arg(help->signature.toHtmlEscaped());
    if (!help->summary.isEmpty()) tip += QStringLiteral("<br>%1").arg(help->summary.toHtmlEscaped());
    tip += QStringLiteral("<br><i>F1</i>");
    return tip;
}

// Names are taken in the order built-ins, locals and parameters, then globals, and the list of
// taken names lets the earlier source win. Matching ignores case, so "mo" also finds Move. An
// empty prefix matches everything.
QStringList EditorHelp::entriesFor(const QString& prefix) const {
    QStringList entries;
    QStringList taken;
    for (const QString& name : m_index.entryNames()) {
        if (!name.startsWith(prefix, Qt::CaseInsensitive)) continue;
        const BuiltinHelp* help = m_index.find(name);
        // The name must come first and be followed by a space, because complete and
        // insertCompletion cut it off at the first space.
        entries << QStringLiteral("%1  組み込み  %2").arg(name, help ? help->signature : QString());
        taken << name;
    }
    const QString text = m_editor->text();
    for (const LocalDeclaration& d : LocalDeclarations(text, m_editor->caretCharacter())) {
        // A program name equal to the prefix is left out, since the word at the caret may be the
        // very declaration that was found.
        if (d.name == prefix || !d.name.startsWith(prefix, Qt::CaseInsensitive) || taken.contains(d.name))
            continue;
        entries << QStringLiteral("%1  %2  %3")
                       .arg(d.name, d.parameter ? QStringLiteral("引数") : QStringLiteral("ローカル"),
                            d.declaration);
        taken << d.name;
    }
    for (const ProgramDeclaration& d : ProgramDeclarations(text)) {
        if (d.name == prefix || !d.name.startsWith(prefix, Qt::CaseInsensitive) || taken.contains(d.name))
            continue;
        entries << QStringLiteral("%1  %2  %3")
                       .arg(d.name, d.function ? QStringLiteral("関数") : QStringLiteral("変数"),
                            d.declaration);
        taken << d.name;
    }
    std::sort(entries.begin(), entries.end(), [](const QString& a, const QString& b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    return entries;
}

QString EditorHelp::lineBeforeCaret() const {
    int line = 0, index = 0;
    m_editor->getCursorPosition(&line, &index);
    const int position = int(m_editor->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS));
    const int start = int(m_editor->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line));
    // One byte more than the text, because Scintilla writes a terminating NUL after the range; the
    // resize below drops it again.
    QByteArray bytes(position - start + 1, '\0');
    if (position > start)
        m_editor->SendScintilla(QsciScintillaBase::SCI_GETTEXTRANGE, start, position, bytes.data());
    bytes.resize(position - start);
    return QString::fromUtf8(bytes);
}

void EditorHelp::complete(bool forced) {
    const QString before = lineBeforeCaret();
    const QString word = WordAt(before, int(before.size()));
    // The length test comes first, so an empty word is never indexed. Words that begin with a
    // digit are numbers and open no list by themselves.
    if (!forced && (word.size() < kAutoCompleteLetters || word[0].isDigit())) {
        m_editor->cancelList();
        m_shown.clear();
        return;
    }
    const QStringList entries = entriesFor(word);
    // A built-in typed in full is still found by its own prefix; a list with nothing but that word
    // is not worth opening unless it was asked for.
    const bool onlyItself = entries.size() == 1 && entries[0].section(u' ', 0, 0) == word;
    if (entries.isEmpty() || (!forced && onlyItself)) {
        m_editor->cancelList();
        m_shown.clear();
        return;
    }
    m_shown = entries;
    // Must agree with the newline used for the join below, or the entries would be split at the
    // wrong places.
    m_editor->SendScintilla(QsciScintillaBase::SCI_AUTOCSETSEPARATOR, '\n');
    const QByteArray list = entries.join(u'\n').toUtf8();
    m_editor->SendScintilla(QsciScintillaBase::SCI_USERLISTSHOW, kCompletionList, list.constData());
}

// Scintilla only reports the choice from a user list and inserts nothing, so the typed part is
// selected and replaced here. This also corrects its case: "mo" becomes "Move".
void EditorHelp::insertCompletion(const QString& entry) {
    const QString name = entry.section(u' ', 0, 0);
    const QString before = lineBeforeCaret();
    int start = 0;
    const QString word = WordAt(before, int(before.size()), &start);
    const int caret = int(m_editor->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS));
    // The caret is a byte position, so the word's length is taken in UTF-8 bytes; a letter outside
    // ASCII takes more than one.
    const int from = caret - int(word.toUtf8().size());
    m_editor->SendScintilla(QsciScintillaBase::SCI_SETSEL, from, caret);
    m_editor->replaceSelectedText(name);
    m_shown.clear();
}

bool EditorHelp::callTipShown() const {
    return m_editor->SendScintilla(QsciScintillaBase::SCI_CALLTIPACTIVE) != 0;
}

void EditorHelp::hideCallTip() {
    m_editor->SendScintilla(QsciScintillaBase::SCI_CALLTIPCANCEL);
    m_callTip.clear();
    m_callTipLine = -1;
}

void EditorHelp::showCallTip() {
    const QString before = lineBeforeCaret();
    if (!before.endsWith(u'(')) return;
    // Steps back over the parenthesis and any spaces before it: for "Move (" end goes from 5 to 4,
    // and the word ending there is "Move".
    int end = int(before.size()) - 1;
    while (end > 0 && before[end - 1].isSpace()) --end;
    const QString name = WordAt(before.left(end), end);
    QString tip;
    if (const BuiltinHelp* help = m_index.find(name)) {
        tip = help->signature;
        if (!help->summary.isEmpty()) tip += u'\n' + help->summary;
    } else {
        for (const ProgramDeclaration& d : ProgramDeclarations(m_editor->text()))
            if (d.function && d.name == name) tip = d.declaration;
    }
    // Returns before anything is changed, so an unknown name leaves the stored tip and its line as
    // they were.
    if (tip.isEmpty()) return;
    const int position = int(m_editor->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS));
    const QByteArray bytes = tip.toUtf8();
    m_editor->SendScintilla(QsciScintillaBase::SCI_CALLTIPSHOW, position, bytes.constData());
    m_callTip = tip;
    m_callTipLine = m_editor->caretLine();
}

bool EditorHelp::keyBefore(QKeyEvent* event) {
    // Noted before the editor handles the key, because the key itself may close the list; keyAfter
    // needs the earlier state.
    m_listWasOpen = m_editor->isListActive();
    if (event->key() == Qt::Key_Escape && callTipShown()) {
        hideCallTip();
        // With a list open as well, Escape is not taken here but goes on to the list, so one press
        // closes both.
        if (!m_editor->isListActive()) return true;
    }
    if (m_editor->isListActive()) {
        switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Tab:
            case Qt::Key_Escape:
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
                // The list takes these itself.
                return false;
            default: break;
        }
    }
    if (event->key() == Qt::Key_Space && (event->modifiers() & Qt::ControlModifier)) {
        // Taking the key keeps the space out of the text.
        complete(true);
        return true;
    }
    if (event->key() == Qt::Key_F1) {
        int line = 0, index = 0;
        m_editor->getCursorPosition(&line, &index);
        const QString text = m_editor->QsciScintilla::text(line);
        const QString before = lineBeforeCaret();
        // The whole line is searched, so the caret may stand anywhere in the name. The length of
        // the decoded text before the caret serves as the index, as WordAt counts in QString
        // units.
        const QString word = WordAt(text, int(before.size()));
        const BuiltinHelp* help = m_index.find(word);
        emit helpRequested(help ? word : QString());
        return true;
    }
    return false;
}

void EditorHelp::keyAfter(QKeyEvent* event) {
    const QString typed = event->text();
    if (typed == QStringLiteral(")")) hideCallTip();
    // Tested before the modifiers, so a parenthesis typed with Alt or Ctrl held still brings up
    // the tip.
    if (typed == QStringLiteral("(")) {
        m_editor->cancelList();
        showCallTip();
        return;
    }
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return;
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        // Deleting refines an open list; it opens none.
        if (m_listWasOpen) complete(true);
        return;
    }
    // Arrow and function keys carry no text, and Return carries a control character; none of them
    // touches the list here.
    if (typed.isEmpty() || !typed[0].isPrint()) return;
    if (!IsWordCharacter(typed[0])) {
        m_editor->cancelList();
        m_shown.clear();
        return;
    }
    complete(false);
}

bool EditorHelp::eventFilter(QObject* watched, QEvent* event) {
    // The editor may be half destroyed here (it hides itself on its way
    // out): compare pointers only, and call nothing of it.
    if (watched == m_viewport && event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // Answers a negative position when the pointer is not close to any text, which leaves the
        // tip empty and hides the one showing.
        const int position = int(m_editor->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMPOINTCLOSE,
                                                         help->pos().x(), help->pos().y()));
        QString tip;
        if (position >= 0) {
            // A diagnostic at the pointer takes precedence over the help for the word. Escaping
            // has to come before the line breaks are put in, or the br tags would be escaped too.
            tip = m_editor->diagnosticAt(position).toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"));
            if (tip.isEmpty()) {
                // WordAt needs an index into the QString, so the byte position from Scintilla is
                // converted first.
                const int character = m_editor->characterOfPosition(position);
                const QString text = m_editor->text();
                tip = toolTipFor(WordAt(text, character));
            }
        }
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, m_viewport);
        // The event ends here, so no other handler puts up a tooltip of its own.
        return true;
    }
    return QObject::eventFilter(watched, event);
}
