// The editor's commands in the main window on Qt's offscreen platform:
// find with its options, find next and previous, replace, go to line,
// redo, select all, and the indentation after "{".
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QHelpEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QToolTip>
#include <QFile>

#include "FindBar.h"
#include "HostTestSupport.h"
#include "SourceEditor.h"

namespace {

// Press and release go out with sendEvent, which delivers before it returns, so a test can check
// the editor right after the call. Both events may live on the stack because sendEvent takes no
// ownership.
void SendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
             const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
}

// Ordinary characters carry key code 0 and their text alone. A newline goes as Key_Return with
// "\r" because the indentation tests need the editor to handle it as the Return key, not as a
// character to insert.
void Type(QWidget* target, const QString& text) {
    for (QChar c : text) {
        if (c == u'\n')
            SendKey(target, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        else
            SendKey(target, 0, Qt::NoModifier, QString(c));
    }
}

const char16_t kText[] = u"int Stage;\nvoid main()\n{\n    stage = 1;\n    stages = 2;\n}\n";

class EditorCommandsTest : public HostWindowTest {
protected:
    // Each test gets a fresh caret and text from here. The two pointers are taken from the window
    // once it is up, and the text is set last, when the editor is already showing.
    void SetUp() override {
        HostWindowTest::SetUp();
        window->show();
        // The world's start sets the editor's text: the cases come after.
        ASSERT_TRUE(PumpUntil([this] { return window->worldStarted(); }));
        window->showEditor(true);
        editor = window->editor();
        bar = window->view()->findBar();
        editor->setPlainText(QString::fromUtf16(kText));
    }
    // Goes through the window's QAction, so the name and the connection are tested along with the
    // command. QAction ignores trigger() while it is disabled, so the expectations that follow
    // also need the action enabled.
    void trigger(const char* name) { window->action(QString::fromUtf8(name))->trigger(); }
    SourceEditor* editor = nullptr;
    FindBar* bar = nullptr;
};

TEST_F(EditorCommandsTest, FindGoesFromMatchToMatchWithItsOptionsAndRoundsTheEnd) {
    trigger("find");
    ASSERT_FALSE(bar->isHidden());
    // The offscreen platform may report no focus widget at all; that is accepted, but focus on
    // some other widget is not.
    EXPECT_TRUE(bar->findField()->hasFocus() || !QApplication::focusWidget());
    EXPECT_GE(editor->geometry().top(), bar->geometry().bottom()) << "the editor moves below the bar";
    struct Case {
        const char* name;
        const char* text;
        bool caseSensitive, wholeWord, regex;
        QList<int> lines;  // the lines (from 0) of three F3 in a row
    };
    const Case cases[] = {
        {"plain", "stage", false, false, false, {0, 3, 4}},
        {"case", "stage", true, false, false, {3, 4, 3}},
        {"whole word", "stage", false, true, false, {0, 3, 0}},
        {"regular expression", "st[a-z]+s", true, false, true, {4, 4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case would otherwise start from the last match of the one before, and its expected
        // lines would shift.
        editor->setCaretCharacter(0);
        bar->findField()->setText(QString::fromUtf8(c.text));
        // All three boxes are set for every case, so no option carries over from the previous row.
        bar->caseBox()->setChecked(c.caseSensitive);
        bar->wordBox()->setChecked(c.wholeWord);
        bar->regexBox()->setChecked(c.regex);
        QList<int> lines;
        for (int i = 0; i < 3; ++i) {
            trigger("findNext");
            lines << editor->caretLine();
            EXPECT_TRUE(editor->selectedText().startsWith(u"stage", Qt::CaseInsensitive));
        }
        EXPECT_EQ(lines, c.lines);
    }
    // Shift+F3 goes back; nothing found says so and keeps the selection.
    bar->caseBox()->setChecked(false);
    bar->wordBox()->setChecked(false);
    bar->regexBox()->setChecked(false);
    bar->findField()->setText(u"stage"_qs);
    editor->setCaretCharacter(int(editor->text().size()));
    trigger("findPrevious");
    EXPECT_EQ(editor->caretLine(), 4);
    trigger("findPrevious");
    EXPECT_EQ(editor->caretLine(), 3);
    bar->findField()->setText(u"nowhere"_qs);
    trigger("findNext");
    EXPECT_EQ(bar->status()->text(), u"見つかりません"_qs);
    EXPECT_EQ(editor->caretLine(), 3);
    // Escape closes the bar; the editor takes its place again.
    SendKey(bar->findField(), Qt::Key_Escape);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(editor->geometry().top(), 10);
}

// One text and one bar serve the whole test, so each step builds on the text and the options the
// step before left behind.
TEST_F(EditorCommandsTest, ReplaceOneAndAllUndoAndRedo) {
    editor->setCaretCharacter(0);
    trigger("replace");
    ASSERT_FALSE(bar->isHidden());
    ASSERT_TRUE(bar->replacing());
    bar->findField()->setText(u"stage"_qs);
    bar->replaceField()->setText(u"scene"_qs);
    EXPECT_TRUE(bar->replaceOne()) << "the first press finds";
    EXPECT_EQ(editor->text(), QString::fromUtf16(kText));
    EXPECT_TRUE(bar->replaceOne()) << "the second replaces and finds the next";
    // Case is ignored in the search, yet the replacement goes in as typed: "Stage" becomes
    // "scene", not "Scene".
    EXPECT_EQ(editor->text(), u"int scene;\nvoid main()\n{\n    stage = 1;\n    stages = 2;\n}\n"_qs);

    bar->caseBox()->setChecked(true);
    bar->wordBox()->setChecked(true);
    EXPECT_EQ(bar->replaceAll(), 1);
    EXPECT_EQ(editor->text(), u"int scene;\nvoid main()\n{\n    scene = 1;\n    stages = 2;\n}\n"_qs);
    // A regular expression's groups go into the replacement.
    bar->wordBox()->setChecked(false);
    bar->regexBox()->setChecked(true);
    // Matches "scene = 1" and "stages = 2", but not "int scene;", which has no " = " and digit.
    // Group 1 is the name and group 2 the digit, so the replacement below turns "scene = 1" into
    // "1 = scene".
    bar->findField()->setText(u"(s[a-z]+) = ([0-9])"_qs);
    bar->replaceField()->setText(u"\\2 = \\1"_qs);
    EXPECT_EQ(bar->replaceAll(), 2);
    EXPECT_EQ(editor->text(), u"int scene;\nvoid main()\n{\n    1 = scene;\n    2 = stages;\n}\n"_qs);

    trigger("undo");
    EXPECT_EQ(editor->text(), u"int scene;\nvoid main()\n{\n    scene = 1;\n    stages = 2;\n}\n"_qs)
        << "one replace-all is one undo";
    trigger("redo");
    EXPECT_EQ(editor->text(), u"int scene;\nvoid main()\n{\n    1 = scene;\n    2 = stages;\n}\n"_qs);
    // The same undo and redo, now as key presses sent to the editor instead of through the
    // window's actions.
    SendKey(editor, Qt::Key_Z, Qt::ControlModifier);
    SendKey(editor, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(editor->text(), u"int scene;\nvoid main()\n{\n    1 = scene;\n    2 = stages;\n}\n"_qs)
        << "Ctrl+Y redoes";
    trigger("selectAll");
    EXPECT_EQ(editor->selectedText(), editor->text());
}

// The line number is asked for through the askLine hook, so no dialog opens. Users count lines
// from 1 and the editor from 0, and the expectations check the conversion in both directions.
TEST_F(EditorCommandsTest, GoToLineAsksForTheLineAndKeepsItInTheText) {
    QList<int> asked;
    int answer = 4;
    // Captures by reference, so changing answer below changes the next reply. The window keeps
    // this function, which therefore must not be called after the test's locals are gone.
    window->askLine = [&](int current, int count) {
        asked << current << count;
        return answer;
    };
    editor->setCursorPosition(1, 0);
    trigger("goToLine");
    EXPECT_EQ(asked, (QList<int>{2, 7}));
    EXPECT_EQ(editor->caretLine(), 3);
    answer = 99;
    trigger("goToLine");
    EXPECT_EQ(editor->caretLine(), 6) << "beyond the end: the last line";
    answer = 0;
    trigger("goToLine");
    EXPECT_EQ(editor->caretLine(), 6) << "cancelled";
}

TEST_F(EditorCommandsTest, ReturnAfterABraceIndentsAndTheClosingBraceComesBack) {
    editor->setPlainText(u"void main()\n"_qs);
    editor->setCaretCharacter(int(editor->text().size()));
    // Return after "{" starts the next line with a tab, Return after "Render();" repeats that tab,
    // and typing "}" takes it out again, so the brace lines up with its opening one.
    Type(editor, u"{\nRender();\n}"_qs);
    EXPECT_EQ(editor->text(), u"void main()\n{\n\tRender();\n}"_qs);
    // The indentation of the line before carries on.
    editor->setPlainText(u"\tif (1) {\n"_qs);
    // The text has 10 characters, so this is position 9, between "{" and the final newline. Return
    // there keeps the line's own tab and adds one for the brace, which gives two.
    editor->setCaretCharacter(int(editor->text().size()) - 1);
    Type(editor, u"\nx = 1;"_qs);
    EXPECT_EQ(editor->text(), u"\tif (1) {\n\t\tx = 1;\n"_qs);
}

}  // namespace

namespace {

// Sends the tooltip event straight to the viewport, where a scroll area gets its pointer events,
// so there is no hover delay to wait for. The two pixels to the right put the point inside the
// character instead of on its left edge. An empty result means that no tip is showing.
QString ToolTipAt(SourceEditor* editor, int character) {
    const QPoint point = editor->pointOfCharacter(character) + QPoint(2, 0);
    QHelpEvent event(QEvent::ToolTip, point, editor->viewport()->mapToGlobal(point));
    QApplication::sendEvent(editor->viewport(), &event);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

TEST_F(EditorCommandsTest, APauseInTypingMarksTheErrorAtItsPlaceWithItsMessage) {
    editor->setPlainText(u"void main()\n{\n    while (1) { break now; }\n}\n"_qs);
    EXPECT_TRUE(editor->liveCheckPending()) << "the check waits for a pause in typing";
    // The check runs from the event loop, so the loop is turned for up to 3000 ms. Both this and
    // the size are asserted because element 0 is read next.
    ASSERT_TRUE(PumpUntil([&] { return !editor->diagnostics().empty(); }, 3000));
    ASSERT_EQ(editor->diagnostics().size(), 1u);
    // Kept as a copy, since later checks replace the editor's list.
    const EditorDiagnostic error = editor->diagnostics()[0];
    EXPECT_FALSE(error.warning);
    EXPECT_EQ(error.message, u"';' expected"_qs);
    // Where the semicolon should have come: the word there is marked.
    const int now = int(editor->text().toUtf8().indexOf("now"));
    EXPECT_GE(error.offset, now - 1);
    EXPECT_LE(error.offset, now);
    EXPECT_TRUE(editor->hasErrorIndicator(now));
    EXPECT_TRUE(editor->hasErrorIndicator(now + 2));
    EXPECT_FALSE(editor->hasErrorIndicator(now + 3));
    EXPECT_FALSE(editor->hasErrorIndicator(0));
    EXPECT_TRUE(ToolTipAt(editor, now + 1).contains(u"expected"_qs));
    EXPECT_EQ(editor->markedErrorLine(), -1) << "the Run error's line mark stays for Run";

    // Typing on clears nothing at once; the next pause clears the mark.
    editor->setCursorPosition(2, 21);
    Type(editor, u";"_qs);
    // The old diagnostic is still listed right after the key press, because the new check has not
    // run yet.
    EXPECT_EQ(editor->diagnostics().size(), 1u);
    ASSERT_TRUE(PumpUntil([&] { return editor->diagnostics().empty(); }, 3000))
        << editor->text().toStdString();
    EXPECT_FALSE(editor->hasErrorIndicator(now));

    // Warnings are marked the same way with their own indicator.
    // "void main()\n{\n    while": "main" gets the warning, "while" the error.
    editor->setDiagnostics({{5, u"a warning"_qs, true}, {14, u"an error"_qs, false}});
    EXPECT_TRUE(editor->hasWarningIndicator(6));
    EXPECT_FALSE(editor->hasErrorIndicator(6));
    EXPECT_TRUE(editor->hasErrorIndicator(19));
    EXPECT_FALSE(editor->hasWarningIndicator(19));
    EXPECT_EQ(editor->diagnosticAt(6), u"a warning"_qs);
    EXPECT_EQ(editor->diagnosticAt(20), u"an error"_qs);
}

// The missing-file warning looks from the document's own folder: a model
// beside the saved program is found, one nowhere is named.
TEST_F(EditorCommandsTest, TheLiveCheckLooksForNamedFilesBesideTheDocument) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile model(folder.filePath(u"ball.x"_qs));
    ASSERT_TRUE(model.open(QIODevice::WriteOnly));
    model.close();
    // This file is never created: the check needs its path just to know the document's folder.
    const std::string program = folder.filePath(u"prog.txt"_qs).toStdString();
    // Sets the document's path before its text, then checks at once instead of waiting for the
    // pause. Only warnings that name missing-file count, so another diagnostic in the program does
    // not change the answer.
    const auto missingFile = [&](const QString& text) {
        editor->setProgramFile(program);
        editor->setPlainText(text);
        editor->checkNow();
        for (const EditorDiagnostic& d : editor->diagnostics())
            if (d.warning && d.message.contains(u"missing-file"_qs)) return true;
        return false;
    };
    // The two programs differ in the file name alone, so a different result can come only from the
    // search for that file.
    EXPECT_FALSE(missingFile(
        u"void main()\n{\n    int s;\n    s = CreateStage();\n    LoadMesh(s, \"ball.x\");\n}\n"_qs));
    EXPECT_TRUE(missingFile(
        u"void main()\n{\n    int s;\n    s = CreateStage();\n    LoadMesh(s, \"nowhere.x\");\n}\n"_qs));
}

TEST_F(EditorCommandsTest, TheLiveCheckWaitsWhileTheEditorIsHidden) {
    window->showEditor(false);
    editor->setPlainText(u"void main() { @ }"_qs);
    // The event loop keeps running for 800 ms, so a timer that is due in that time would fire; the
    // list must still be empty after it.
    Pump(800);
    EXPECT_TRUE(editor->diagnostics().empty());
    // Showing the editor is enough to bring the check: the text is not touched again.
    window->showEditor(true);
    EXPECT_TRUE(PumpUntil([&] { return !editor->diagnostics().empty(); }, 3000));
}

}  // namespace

namespace {

// Each "{" heads a fold that ends before its "}" (the closing brace stays
// in view when the block is folded); "} else {" closes one and heads the
// next; the braces inside strings and comments do not count.
TEST_F(EditorCommandsTest, BracesGiveTheFoldLevels) {
    editor->setPlainText(
        u"void main()\n{\n    if (1) {\n        s = \"{\";\n    } else {\n        // {\n    }\n}\nint x;\n"_qs);
    // Scintilla styles and folds text lazily, as it is needed for display. Colouring from 0 to -1,
    // the end of the document, sets the fold levels of all lines before they are read.
    editor->SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0, -1);
    struct Row {
        int level;
        bool header;
    };
    // "} else {" on the fifth line has level 1, like the "if" line, and is a header again, while
    // the lines inside both blocks have level 2. The quoted "{" and the commented one leave the
    // lines after them at the expected levels.
    const Row rows[] = {{0, false}, {0, true},  {1, true},  {2, false}, {1, true},
                        {2, false}, {1, false}, {0, false}, {0, false}};
    for (int line = 0; line < 9; ++line) {
        SCOPED_TRACE(line + 1);
        // Scintilla packs the level number and the header flag into one value, and the numbers
        // start at SC_FOLDLEVELBASE; masking and subtracting give levels from 0.
        const long flags = editor->SendScintilla(QsciScintillaBase::SCI_GETFOLDLEVEL, line);
        EXPECT_EQ((flags & QsciScintillaBase::SC_FOLDLEVELNUMBERMASK) - QsciScintillaBase::SC_FOLDLEVELBASE,
                  rows[line].level);
        EXPECT_EQ((flags & QsciScintillaBase::SC_FOLDLEVELHEADERFLAG) != 0, rows[line].header);
    }
    // Folding main's body leaves its first line and hides the rest.
    editor->foldLine(1);
    EXPECT_FALSE(editor->SendScintilla(QsciScintillaBase::SCI_GETLINEVISIBLE, 2));
    EXPECT_TRUE(editor->SendScintilla(QsciScintillaBase::SCI_GETLINEVISIBLE, 7)) << "its closing brace";
}

}  // namespace
