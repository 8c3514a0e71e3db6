// Help in the editor and the help window, on Qt's offscreen platform:
// completion of built-ins and of the program's own names, the signature tip
// after "(", the hover tooltip, F1, the "ZERVA文法" window with the guide
// and the reference, and the message line's link to the error's entry.
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QLineEdit>
#include <QFile>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolTip>
#include <QTreeWidget>

#include "Completion.h"
#include "HelpWindow.h"
#include "HostTestSupport.h"
#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "SourceEditor.h"
#include "app/App.h"
#include "machine/Builtins.h"

namespace {

// Sends one key pair per character, so the editor sees the word grow as a user would type it and
// can open or narrow its list after any letter. Newlines go the same way here, as text without a
// key code.
void Type(QWidget* target, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &release);
    }
}

// For keys that act instead of typing, such as Return, Backspace or F1: the events carry no text.
void Key(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

// The names of the entries in the open completion list.
QStringList Offered(const EditorHelp* help) {
    // An entry reads like "CreateStage  組み込み  int CreateStage()", so the part before the first
    // space is the name.
    QStringList words;
    for (const QString& entry : help->shownEntries()) words << entry.section(u' ', 0, 0);
    return words;
}

// EXPECT is used because ASSERT cannot return from a function that has a result. If the file does
// not open, the failure is recorded and the text comes back empty.
QString InstalledReference() {
    QFile file(DocsDirectory() + QStringLiteral("/builtins.md"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "the build puts docs/ beside the program";
    return QString::fromUtf8(file.readAll());
}

void PutCursorAtEnd(SourceEditor* editor) { editor->setCaretCharacter(int(editor->text().size())); }

// Tests the editor with its help alone, without the main window. The help object is made for this
// editor and must also be handed to it with setHelp before keys can reach the completion.
class EditorHelpTest : public testing::Test {
protected:
    void SetUp() override {
        // Qt needs the application object before the first widget is created.
        EnsureTestApplication();
        editor = std::make_unique<SourceEditor>();
        editor->resize(600, 400);
        help = new EditorHelp(editor.get(), BuiltinHelpIndex::installed());
        editor->setHelp(help);
        editor->show();
        // Qt gives keyboard focus to a widget in the active window, so activation comes before
        // setFocus.
        editor->activateWindow();
        editor->setFocus();
    }
    std::unique_ptr<SourceEditor> editor;
    EditorHelp* help = nullptr;
};

// Joins two sources: the table of built-ins supplies the names and types, and the reference
// supplies the parameter names and the summary.
TEST(BuiltinHelpIndexTest, EveryBuiltinNameHasItsEntrysSignatureAndFirstSentence) {
    EnsureTestApplication();
    const BuiltinHelpIndex index(InstalledReference());
    ASSERT_EQ(index.names().size(), kBuiltinCount);
    for (const BuiltinRecord& r : builtinTable) {
        const BuiltinHelp* h = index.find(QString::fromLatin1(r.name));
        // Asserted, since the lines below dereference the pointer.
        ASSERT_NE(h, nullptr) << r.name;
        EXPECT_FALSE(h->summary.isEmpty()) << r.name << " has a first sentence from the reference";
        // An alias has its own name in the table but shares the entry of its function, so the
        // signature is checked against the title and not against the name looked up.
        EXPECT_TRUE(h->signature.contains(h->title + u'(')) << r.name;
    }
    struct Case {
        const char* name;
        const char* title;
        const char* signature;
        const char* summary;
    };
    // "yaw" shows the alias case: the lookup by that name gives the title "Right" and a signature
    // that starts with "void Right(".
    const Case cases[] = {
        {"move", "Move", "void Move(int object, vector offset, float seconds)", "Moves a part or a camera"},
        {"yaw", "Right", "void Right(int part, float degrees, float seconds)",
         "Turns a part about its own y axis"},
        {"sin", "sin", "float sin(float degrees)", "The sine of an angle given in degrees."},
        {"LoadAdf", "LoadAdf", "int LoadAdf(int object, string file)", "Loads a figure from an ADF file"},
    };
    for (const Case& c : cases) {
        const BuiltinHelp* h = index.find(QString::fromLatin1(c.name));
        ASSERT_NE(h, nullptr) << c.name;
        EXPECT_EQ(h->title, QString::fromLatin1(c.title));
        EXPECT_EQ(h->signature, QString::fromLatin1(c.signature));
        EXPECT_TRUE(h->summary.startsWith(QString::fromLatin1(c.summary))) << h->summary.toStdString();
        // The reference is Markdown; its code marks must not reach a plain tooltip.
        EXPECT_FALSE(h->summary.contains(u'`'));
    }
    EXPECT_EQ(index.find(u"Sin"_qs), nullptr) << "names are case-sensitive";
    // Without the reference the table alone still gives every name its types.
    const BuiltinHelpIndex bare{QString()};
    // The table knows types but no parameter names, so "int object, vector offset, float seconds"
    // shrinks to "int, vector, float", and the summary stays empty.
    EXPECT_EQ(bare.find(u"Move"_qs)->signature, u"void Move(int, vector, float)"_qs);
    EXPECT_TRUE(bare.find(u"Move"_qs)->summary.isEmpty());
}

TEST(ProgramNamesTest, FindsTopLevelGlobalsAndFunctionsOnly) {
    struct Case {
        const char* text;
        QStringList names;
    };
    // Names are expected in the order of the text and once each, as the doubled "int a;" shows. An
    // unfinished "int half" at the end still counts. "pint" and "intx" must not be taken for
    // "int", while a tab after the type serves as well as a space.
    const Case cases[] = {
        {"int stage;\nfloat speed = 2.0;\nvector where;\nint mot[6];\nvoid routine() { int i; }\nvoid main() "
         "{ }\n",
         {u"stage"_qs, u"speed"_qs, u"where"_qs, u"mot"_qs, u"routine"_qs, u"main"_qs}},
        // Locals, comments and strings are no globals; the text need not compile.
        {"void main() { int local; float f; }\n// int commented;\nint after = \"int inString;\";\nint half",
         {u"main"_qs, u"after"_qs, u"half"_qs}},
        {"int a; int a; void g(int p) { { int deep; } } int printable2;",
         {u"a"_qs, u"g"_qs, u"printable2"_qs}},
        {"pint x; intx y; int\tspaced;", {u"spaced"_qs}},
    };
    for (const Case& c : cases) EXPECT_EQ(ProgramNames(QString::fromLatin1(c.text)), c.names) << c.text;
}

// Runs through the life of one completion list: opening, narrowing, widening, choosing, and then
// opening by key.
TEST_F(EditorHelpTest, OffersBuiltinsAfterThreeLettersAndOnCtrlSpace) {
    Type(editor.get(), u"Cr"_qs);
    EXPECT_FALSE(editor->isListActive()) << "two letters are not enough by themselves";
    Type(editor.get(), u"e"_qs);
    ASSERT_TRUE(editor->isListActive());
    // The match is by prefix and the entries come in alphabetical order, which the two Down
    // presses further on depend on.
    EXPECT_EQ(Offered(help), (QStringList{u"CreateCamera"_qs, u"CreateLight"_qs, u"CreateStage"_qs}));
    // Each entry tells its kind and signature.
    EXPECT_EQ(help->shownEntries().value(2), u"CreateStage  組み込み  int CreateStage()"_qs);

    // Backspace refines the open list instead of closing it.
    Key(editor.get(), Qt::Key_Backspace);
    // This second Backspace leaves a single "C". An open list stays open below the three letters
    // that were needed to open it.
    Key(editor.get(), Qt::Key_Backspace);
    ASSERT_TRUE(editor->isListActive());
    // The shorter prefix brings back names that "Cre" had ruled out.
    EXPECT_TRUE(Offered(help).contains(u"Clone"_qs));
    EXPECT_FALSE(Offered(help).contains(u"clone"_qs)) << "an alias pair is one entry";
    // Back to "Cre", and so to the same three entries as before.
    Type(editor.get(), u"re"_qs);
    EXPECT_EQ(Offered(help).size(), 3);

    // Enter takes the chosen one in place of the letters typed.
    Key(editor.get(), Qt::Key_Down);
    // The list starts on its first entry, so the second Down reaches the third one, CreateStage.
    Key(editor.get(), Qt::Key_Down);
    // The open list takes this Return: the text must end up as the bare name, with no line break
    // and without the typed "Cre" in front of it.
    Key(editor.get(), Qt::Key_Return);
    EXPECT_EQ(editor->text(), u"CreateStage"_qs);
    EXPECT_FALSE(editor->isListActive());

    // Ctrl+Space offers whatever the length; the match ignores case.
    editor->setPlainText(u"x = mo"_qs);
    PutCursorAtEnd(editor.get());
    // "mo" is one letter short of opening the list by itself, and its lower case still finds
    // "Move".
    Key(editor.get(), Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(editor->isListActive());
    EXPECT_EQ(Offered(help), (QStringList{u"Move"_qs}));
    EXPECT_EQ(editor->text(), u"x = mo"_qs) << "Ctrl+Space types nothing";
}

TEST_F(EditorHelpTest, OffersTheProgramsOwnGlobalsAndFunctions) {
    // "fighter" shares just "fi" with the others, so typing "fir" must leave it out.
    editor->setPlainText(u"int fighter;\nint fire;\nvoid firstRoutine() { }\nvoid main()\n{\n    \n}\n"_qs);
    editor->setCursorPosition(5, 4);
    Type(editor.get(), u"fir"_qs);
    ASSERT_TRUE(editor->isListActive());
    EXPECT_EQ(Offered(help), (QStringList{u"fire"_qs, u"firstRoutine"_qs}));
    // A variable is labelled 変数 and a function 関数, each followed by its declaration as it stands
    // in the program.
    EXPECT_EQ(help->shownEntries(),
              (QStringList{u"fire  変数  int fire"_qs, u"firstRoutine  関数  void firstRoutine()"_qs}));
    // Escape closes the list but keeps the "fir" already typed, which the next keys complete to
    // "fire;".
    Key(editor.get(), Qt::Key_Escape);
    Type(editor.get(), u"e;"_qs);
    EXPECT_FALSE(editor->isListActive()) << "a word typed out whole, then ';', offers nothing";
    EXPECT_TRUE(editor->text().contains(u"    fire;\n"_qs));

    // In a body, its parameters and locals come too.
    editor->setPlainText(u"int frame;\nvoid f(int first)\n{\n    float fast;\n    \n}\n"_qs);
    // Inside the body of f, below "float fast;", so both the parameter and the local are in scope.
    editor->setCursorPosition(4, 4);
    Type(editor.get(), u"fir"_qs);
    // "fast" and "frame" do not start with "fir", which leaves the parameter alone, labelled 引数.
    EXPECT_EQ(help->shownEntries(), (QStringList{u"first  引数  int first"_qs}));
    Key(editor.get(), Qt::Key_Backspace);
    Key(editor.get(), Qt::Key_Backspace);
    // With the word cut back to "f", all three kinds are looked for: a local, a parameter and a
    // global. The test asks that they are present, not that they are alone, because other names
    // may start with the same letter.
    for (const QString& entry :
         {u"fast  ローカル  float fast"_qs, u"first  引数  int first"_qs, u"frame  変数  int frame"_qs})
        EXPECT_TRUE(help->shownEntries().contains(entry)) << entry.toStdString();
}

TEST(LocalDeclarationsTest, TheEnclosingFunctionsParametersAndLocalsSoFar) {
    // The "@" marks the caret. The text holds one declaration for each way to be left out: a
    // global, a commented one, one after the caret and one in another function.
    const QString text =
        u"int g;\nvoid walk(int steps, vector to)\n{\n    int i, j;\n    float speed;\n    // int hidden;\n"
        "    if (1) { vector inner; }\n    @\n    int later;\n}\nvoid main() { int m; }\n"_qs;
    QStringList shown;
    for (const LocalDeclaration& d : LocalDeclarations(text, int(text.indexOf(u'@'))))
        shown << (d.parameter ? u"param "_qs : u"local "_qs) + d.declaration;
    // Parameters come first, then locals in the order of the text. "int i, j;" is split so that
    // both names carry the type, and "inner" is listed although its block closed before the caret.
    EXPECT_EQ(shown, (QStringList{u"param int steps"_qs, u"param vector to"_qs, u"local int i"_qs,
                                  u"local int j"_qs, u"local float speed"_qs, u"local vector inner"_qs}))
        << shown.join(u", ").toStdString();
    EXPECT_TRUE(LocalDeclarations(text, int(text.indexOf(u"void main"_qs))).isEmpty()) << "between functions";
    // Three characters before the end is the space between "int m;" and main's "}", so m is
    // already declared there. value(0) yields a default entry when the list is empty, so a miss
    // fails the comparison instead of reading past the end.
    EXPECT_EQ(LocalDeclarations(text, int(text.size()) - 3).value(0).name, u"m"_qs);
}

// The text stays unfinished throughout, without main's closing brace, as it is while someone
// types; the tip must work on that.
TEST_F(EditorHelpTest, OpeningParenthesisShowsTheSignatureUntilTheCallCloses) {
    editor->setPlainText(u"int cam;\nvoid main()\n{\n"_qs);
    PutCursorAtEnd(editor.get());
    Type(editor.get(), u"    Zoom("_qs);
    ASSERT_TRUE(help->callTipShown());
    EXPECT_TRUE(help->callTip().contains(u"void Zoom(int camera, float amount)"_qs))
        << help->callTip().toStdString();
    EXPECT_TRUE(help->callTip().contains(u"field of view"_qs)) << "with the first sentence";
    // The comma moves on to the second argument without ending the call, so the tip has to outlast
    // it.
    Type(editor.get(), u"cam, 150"_qs);
    EXPECT_TRUE(help->callTipShown()) << "it stays while the arguments are typed";
    Type(editor.get(), u")"_qs);
    EXPECT_FALSE(help->callTipShown());

    // A function of the program shows its declaration; other names nothing.
    Type(editor.get(), u";\n    main("_qs);
    EXPECT_TRUE(help->callTipShown());
    // The whole tip is compared here: a function of the program has a declaration but no sentence
    // from the reference.
    EXPECT_EQ(help->callTip(), u"void main()"_qs);
    // The ")" ends the tip for main first. "cam" is a variable, so its parenthesis brings no tip,
    // and none may be left over from the call before.
    Type(editor.get(), u");\n    cam("_qs);
    EXPECT_FALSE(help->callTipShown());
}

// Drives the tooltip through the viewport's help event, without waiting for the pointer to rest.
TEST_F(EditorHelpTest, PointerRestingOnABuiltinShowsItsSignature) {
    editor->setPlainText(u"void main() { Render(); stage = 1; }"_qs);
    auto hoverAt = [&](int position) {
        const QPoint point = editor->pointOfCharacter(position) + QPoint(2, 0);
        QHelpEvent event(QEvent::ToolTip, point, editor->viewport()->mapToGlobal(point));
        QApplication::sendEvent(editor->viewport(), &event);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // Position 26 lies in "stage" (24 to 28) and 16 in "Render" (14 to 19). The variable is asked
    // first because QToolTip is shared by the whole application, and a tip left from Render could
    // otherwise answer for it.
    EXPECT_TRUE(hoverAt(26).isEmpty()) << "no tip over a variable";
    const QString onRender = hoverAt(16);
    EXPECT_TRUE(onRender.contains(u"void Render()"_qs)) << onRender.toStdString();
    EXPECT_TRUE(onRender.contains(u"Advances every playing motion"_qs));
}

TEST_F(EditorHelpTest, F1AsksForTheBuiltinUnderTheCursor) {
    QStringList asked;
    QObject::connect(help, &EditorHelp::helpRequested, [&](const QString& name) { asked << name; });
    editor->setPlainText(u"LookAt(cam, fighter);"_qs);
    // Positions 0 and 3 are in "LookAt", and 6 is directly behind its last letter, which still
    // counts as on the word. Position 8 is in "cam", no built-in, and F1 then sends an empty name
    // instead of staying silent.
    for (int position : {0, 3, 6, 8}) {
        editor->setCaretCharacter(position);
        Key(editor.get(), Qt::Key_F1);
    }
    EXPECT_EQ(asked, (QStringList{u"LookAt"_qs, u"LookAt"_qs, u"LookAt"_qs, QString()}));
    // F1 must not change the text.
    EXPECT_EQ(editor->text(), u"LookAt(cam, fighter);"_qs);
}

// ---------------------------------------------------------------------------

TEST(HelpWindowTest, ShowsTheGuideBesideTheReferenceAndFollowsLinks) {
    EnsureTestApplication();
    QWidget owner;
    // The first call for an owner makes its window and later calls return the same one, so the
    // next line can compare the pointers.
    HelpWindow* window = HelpWindow::of(&owner);
    EXPECT_EQ(HelpWindow::of(&owner), window) << "one window per owner";
    window->showGuide();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), u"ZERVA文法"_qs);
    // Navigation is checked by the heading at the top of a pane, so an entry that is merely
    // present further down does not pass.
    EXPECT_EQ(HelpWindow::headingAtTop(window->guidePane()), u"The zerva language guide"_qs);
    EXPECT_TRUE(window->referencePane()->toPlainText().startsWith(u"zerva built-in functions"_qs));

    // Entries by name; an alias opens its function's entry.
    struct Case {
        const char* name;
        const char* heading;
    };
    for (const Case& c :
         {Case{"Move", "Move"}, Case{"yaw", "Right"}, Case{"atan2", "atan2"}, Case{"Zoom", "Zoom"}}) {
        // The return value tells whether an entry was found, and the heading then tells whether it
        // was the right one: "yaw" must scroll to "Right".
        EXPECT_TRUE(window->showBuiltin(QString::fromLatin1(c.name))) << c.name;
        EXPECT_EQ(HelpWindow::headingAtTop(window->referencePane()), QString::fromLatin1(c.heading))
            << c.name;
    }
    EXPECT_FALSE(window->showBuiltin(u"NoSuchBuiltin"_qs));

    // The guide's link to an error entry and to the reference.
    emit window->guidePane()->anchorClicked(QUrl(u"builtins.md#lookat"_qs));
    // Emitting anchorClicked stands for a click on a link. The link is in the guide's pane, but
    // its target builtins.md opens in the reference pane.
    EXPECT_EQ(HelpWindow::headingAtTop(window->referencePane()), u"LookAt"_qs);
    emit window->guidePane()->anchorClicked(QUrl(u"errors.md"_qs));
    // errors.md has no pane of its own and takes the guide's place; the next link brings the guide
    // back and goes on to a section by its anchor.
    EXPECT_EQ(HelpWindow::headingAtTop(window->guidePane()), u"zerva compile errors"_qs);
    emit window->guidePane()->anchorClicked(QUrl(u"guide.md#5-the-language-in-full"_qs));
    EXPECT_EQ(HelpWindow::headingAtTop(window->guidePane()), u"5. The language in full"_qs);
}

// The documents' pictures (PNG and the first frame of a GIF) are found
// beside them and drawn in the panes.
TEST(HelpWindowTest, ThePanesShowTheDocumentsPictures) {
    EnsureTestApplication();
    QWidget owner;
    HelpWindow* window = HelpWindow::of(&owner);
    window->showGuide();
    for (QTextBrowser* pane : {window->guidePane(), window->referencePane()}) {
        int pictures = 0;
        // Qt keeps a picture as a text fragment whose format is an image format, so the blocks and
        // their fragments are walked to find them all.
        for (QTextBlock block = pane->document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (!format.isImageFormat()) continue;
                const QString name = format.toImageFormat().name();
                // The document may already hold the picture as a resource; if it does not, the
                // pane is asked to load it by the same name.
                const QVariant image = pane->document()->resource(QTextDocument::ImageResource, QUrl(name));
                const QVariant loaded =
                    image.isValid() ? image : pane->loadResource(QTextDocument::ImageResource, QUrl(name));
                // A resource can arrive as the raw bytes of the file or as a finished QImage.
                // Bytes are decoded here, so a file that exists but is no readable picture fails
                // too.
                const bool drawable = loaded.typeId() == QMetaType::QByteArray
                                          ? !QImage::fromData(loaded.toByteArray()).isNull()
                                          : !loaded.value<QImage>().isNull();
                EXPECT_TRUE(drawable) << name.toStdString();
                ++pictures;
            }
        }
        // Without this count the test would pass on a document with no pictures at all, because
        // the checks in the loop would never run.
        EXPECT_GT(pictures, 10) << "the document names its pictures";
    }
}

TEST(HelpWindowTest, AnInstalledProgramReadsItsDocumentsFromTheDataFolder) {
    EnsureTestApplication();
    // A tree laid out as installed: T/usr/bin/ for the program and
    // T/usr/share/zerva/docs/; a guide of its own tells the folders apart.
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QString bin = tree.filePath(u"usr/bin"_qs);
    const QString installed = tree.filePath(u"usr/share/zerva/docs"_qs);
    // ASSERT leaves just the lambda, which must return nothing for that to compile. The file
    // closes when guide goes out of scope, so its text is written out before a window reads it.
    const auto writeGuide = [](const QString& folder, const QByteArray& heading) {
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile guide(folder + u"/guide.md"_qs);
        ASSERT_TRUE(guide.open(QIODevice::WriteOnly));
        guide.write("# " + heading + "\n\nText.\n");
    };
    writeGuide(installed, "Installed guide");
    // The program's folder exists but has no docs folder in it yet, so the search has to go on to
    // the share folder.
    ASSERT_TRUE(QDir().mkpath(bin));

    // DocsDirectory starts from the program's path stored under this key, which the test points at
    // the tree. The path ends in a slash.
    KelCBSendValue(kKeyPathExe, (bin + u"/"_qs).toUtf8().constData());
    EXPECT_EQ(DocsDirectory(), installed);
    {
        // A new owner means a new window, which reads its documents from the tree; the scope ends
        // both before the folders change.
        QWidget owner;
        HelpWindow* window = HelpWindow::of(&owner);
        window->showGuide();
        EXPECT_EQ(HelpWindow::headingAtTop(window->guidePane()), u"Installed guide"_qs);
    }
    // Documents beside the program (the build tree) come first.
    writeGuide(bin + u"/docs"_qs, "Guide beside the program");
    // Both guides exist now, so this checks the order of the search and not merely that one is
    // found.
    EXPECT_EQ(DocsDirectory(), bin + u"/docs"_qs);
    // The key set above outlasts this test while the tree is deleted with it, so the program's
    // path is published again for the tests that follow.
    AppPublishProgramPath();
}

TEST(HelpWindowTest, OpensTheEntryOfEveryCompileErrorMessage) {
    EnsureTestApplication();
    QWidget owner;
    HelpWindow* window = HelpWindow::of(&owner);
    // The messages are looked up exactly as the compiler words them, including a leading space, a
    // double space and near twins such as "missing ;" and "missing ';'.".
    for (const char* message : {"Syntax Error", "SyntaxError", " ')' expected.", "missing ;", "missing ';'.",
                                "Variable Size is limited  to length of 511."}) {
        EXPECT_TRUE(window->showError(QString::fromLatin1(message))) << message;
        // The entry's heading is the message in double quotes, so "missing ;" must lead to the
        // heading "\"missing ;\"" and not to its twin.
        EXPECT_EQ(HelpWindow::headingAtTop(window->guidePane()),
                  u"\"%1\""_qs.arg(QString::fromLatin1(message)));
    }
    EXPECT_FALSE(window->showError(u"not a message"_qs));
}

// Uses the full main window, to check that the menu, the editor and the message line all lead to
// one help window.
TEST_F(HostWindowTest, GrammarMenuF1AndTheMessageLineOpenTheHelp) {
    Start(kRunningProgram);
    QAction* grammar = window->action(u"grammar"_qs);
    ASSERT_TRUE(grammar->isEnabled());
    grammar->trigger();
    // The help window is found as a child of the main window once the menu has opened it. The same
    // pointer serves the later steps, so those must reuse this window.
    auto* help = window->findChild<HelpWindow*>();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(HelpWindow::headingAtTop(help->guidePane()), u"The zerva language guide"_qs);

    // F1 on a built-in in the editor opens its entry.
    window->showEditor(true);
    window->editor()->setPlainText(u"void main() { CreateLight(0); }"_qs);
    // "CreateLight" covers positions 14 to 24, so 16 is inside the name.
    window->editor()->setCaretCharacter(16);
    Key(window->editor(), Qt::Key_F1);
    EXPECT_EQ(HelpWindow::headingAtTop(help->referencePane()), u"CreateLight"_qs);

    // A compile error's message line opens the error's entry when clicked.
    window->editor()->setPlainText(u"void main() { while (1) { break now; } }"_qs);
    // The program does not compile, so running it ends in the message line.
    window->runCommand();
    QLabel* line = window->view()->messageLine();
    ASSERT_FALSE(line->isHidden());
    // Just the end is compared; what stands before the colon is left open.
    EXPECT_TRUE(line->text().endsWith(u": ';' expected"_qs)) << line->text().toStdString();
    // Puts the guide back on top, so the error's heading at the end can come only from the click.
    help->showGuide();
    // The click is built by hand from a press and a release at the same point. The buttons
    // argument names those still held after the event: the left one for the press, none for the
    // release.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(line->mapToGlobal(QPoint(5, 5))),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(line, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(line->mapToGlobal(QPoint(5, 5))),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(line, &release);
    // The quotes belong to the heading, as in the test of the compile errors above.
    EXPECT_EQ(HelpWindow::headingAtTop(help->guidePane()), u"\"';' expected\""_qs);
}

}  // namespace

namespace {

// The help window's contents, search and history.
TEST(HelpWindowTest, ContentsSearchAndBackAndForward) {
    EnsureTestApplication();
    // Built directly on the documents' folder, without an owner, so its history starts empty.
    HelpWindow help(DocsDirectory());
    help.show();
    help.resize(1200, 700);
    // The documents with their sections, the run-time errors among them.
    QStringList documents;
    for (int i = 0; i < help.contents()->topLevelItemCount(); ++i)
        documents << help.contents()->topLevelItem(i)->text(0);
    EXPECT_EQ(documents, (QStringList{u"言語ガイド"_qs, u"組み込み関数"_qs, u"コンパイルエラー"_qs,
                                      u"実行時エラー"_qs}));
    QTreeWidgetItem* runtime = help.contents()->topLevelItem(3);
    // Asserted because child 0 is used below.
    ASSERT_GE(runtime->childCount(), 2);
    EXPECT_EQ(runtime->child(0)->text(0), u"Faults that stop the program"_qs);
    // The page shown at the start is no step to go back from.
    EXPECT_FALSE(help.canGoBack());

    // A section from the contents, then a run-time error's entry.
    emit help.contents()->itemClicked(runtime->child(0), 0);
    EXPECT_EQ(HelpWindow::headingAtTop(help.guidePane()), u"Faults that stop the program"_qs);
    // The message is given without the limit in brackets that its heading carries, so the entry is
    // found although the two texts are not equal.
    EXPECT_TRUE(help.showRuntimeError(u"関数の呼び出しが深すぎます"_qs));
    EXPECT_EQ(HelpWindow::headingAtTop(help.guidePane()), u"関数の呼び出しが深すぎます (1022 段まで)"_qs);
    ASSERT_TRUE(help.canGoBack());
    // The history is now the guide, the section and the error's entry, with the last one shown.
    // Two steps back reach the guide, which was never opened by a call here.
    help.back();
    EXPECT_EQ(HelpWindow::headingAtTop(help.guidePane()), u"Faults that stop the program"_qs);
    help.back();
    EXPECT_EQ(HelpWindow::headingAtTop(help.guidePane()), u"The zerva language guide"_qs);
    EXPECT_TRUE(help.canGoForward());
    // Two steps forward use up the history again, and the end must be reported as such.
    help.forward();
    help.forward();
    EXPECT_EQ(HelpWindow::headingAtTop(help.guidePane()), u"関数の呼び出しが深すぎます (1022 段まで)"_qs);
    EXPECT_FALSE(help.canGoForward());

    // The search finds in the shown document, then in the reference.
    help.searchField()->setText(u"Joystick not found"_qs);
    // The run-time errors are still in the guide's pane, so the words are found there and the
    // match is left selected.
    EXPECT_TRUE(help.findNext());
    EXPECT_EQ(help.guidePane()->textCursor().selectedText(), u"Joystick not found"_qs);
    help.searchField()->setText(u"no such words anywhere"_qs);
    // False comes back when neither the shown document nor the reference has the words.
    EXPECT_FALSE(help.findNext());
}

}  // namespace
