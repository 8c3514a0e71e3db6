// Help in the editor and the help window, on Qt's offscreen platform:
// completion of built-ins and of the program's own names, the signature tip
// after "(", the hover tooltip, F1, the "ZERVA文法" window with the guide
// and the reference, and the message line's link to the error's entry.
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolTip>

#include "Completion.h"
#include "HelpWindow.h"
#include "HostTestSupport.h"
#include "KelUtils.h"
#include "SourceEditor.h"
#include "app/App.h"
#include "machine/Builtins.h"

namespace {

void Type(QWidget* target, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &release);
    }
}

void Key(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

QStringList Offered(QCompleter* completer) {
    QStringList words;
    for (int row = 0; row < completer->completionCount(); ++row) {
        completer->setCurrentRow(row);
        words << completer->currentCompletion();
    }
    return words;
}

QString InstalledReference() {
    QFile file(DocsDirectory() + QStringLiteral("/builtins.md"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "the build puts docs/ beside the program";
    return QString::fromUtf8(file.readAll());
}

void PutCursorAtEnd(SourceEditor* editor) {
    QTextCursor end(editor->document());
    end.movePosition(QTextCursor::End);
    editor->setTextCursor(end);
}

class EditorHelpTest : public testing::Test {
protected:
    void SetUp() override {
        EnsureTestApplication();
        editor = std::make_unique<SourceEditor>();
        editor->resize(600, 400);
        help = new EditorHelp(editor.get(), BuiltinHelpIndex::installed());
        editor->setHelp(help);
        editor->show();
        editor->activateWindow();
        editor->setFocus();
    }
    std::unique_ptr<SourceEditor> editor;
    EditorHelp* help = nullptr;
};

TEST(BuiltinHelpIndexTest, EveryBuiltinNameHasItsEntrysSignatureAndFirstSentence) {
    EnsureTestApplication();
    const BuiltinHelpIndex index(InstalledReference());
    ASSERT_EQ(index.names().size(), kBuiltinCount);
    for (const BuiltinRecord& r : builtinTable) {
        const BuiltinHelp* h = index.find(QString::fromLatin1(r.name));
        ASSERT_NE(h, nullptr) << r.name;
        EXPECT_FALSE(h->summary.isEmpty()) << r.name << " has a first sentence from the reference";
        EXPECT_TRUE(h->signature.contains(h->title + u'(')) << r.name;
    }
    struct Case {
        const char* name;
        const char* title;
        const char* signature;
        const char* summary;
    };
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
        EXPECT_FALSE(h->summary.contains(u'`'));
    }
    EXPECT_EQ(index.find(u"Sin"_qs), nullptr) << "names are case-sensitive";
    // Without the reference the table alone still gives every name its types.
    const BuiltinHelpIndex bare{QString()};
    EXPECT_EQ(bare.find(u"Move"_qs)->signature, u"void Move(int, vector, float)"_qs);
    EXPECT_TRUE(bare.find(u"Move"_qs)->summary.isEmpty());
}

TEST(ProgramNamesTest, FindsTopLevelGlobalsAndFunctionsOnly) {
    struct Case {
        const char* text;
        QStringList names;
    };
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

TEST_F(EditorHelpTest, OffersBuiltinsAfterThreeLettersAndOnCtrlSpace) {
    Type(editor.get(), u"Cr"_qs);
    EXPECT_FALSE(help->completer()->popup()->isVisible()) << "two letters are not enough by themselves";
    Type(editor.get(), u"e"_qs);
    ASSERT_TRUE(help->completer()->popup()->isVisible());
    EXPECT_EQ(Offered(help->completer()),
              (QStringList{u"CreateCamera"_qs, u"CreateLight"_qs, u"CreateStage"_qs}));

    // Backspace refines the open list instead of closing it.
    Key(editor.get(), Qt::Key_Backspace);
    Key(editor.get(), Qt::Key_Backspace);
    ASSERT_TRUE(help->completer()->popup()->isVisible());
    EXPECT_TRUE(Offered(help->completer()).contains(u"Clone"_qs));
    Type(editor.get(), u"re"_qs);
    EXPECT_EQ(Offered(help->completer()).size(), 3);

    // Enter takes the chosen one in place of the letters typed.
    help->completer()->setCurrentRow(2);
    help->completer()->popup()->setCurrentIndex(help->completer()->currentIndex());
    Key(help->completer()->popup(), Qt::Key_Return);
    EXPECT_EQ(editor->text(), u"CreateStage"_qs);
    EXPECT_FALSE(help->completer()->popup()->isVisible());

    // Ctrl+Space offers whatever the length; the match ignores case.
    editor->setPlainText(u"x = mo"_qs);
    PutCursorAtEnd(editor.get());
    Key(editor.get(), Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(help->completer()->popup()->isVisible());
    EXPECT_EQ(Offered(help->completer()), (QStringList{u"Move"_qs, u"move"_qs}));
    EXPECT_EQ(editor->text(), u"x = mo"_qs) << "Ctrl+Space types nothing";
}

TEST_F(EditorHelpTest, OffersTheProgramsOwnGlobalsAndFunctions) {
    editor->setPlainText(u"int fighter;\nint fire;\nvoid firstRoutine() { }\nvoid main()\n{\n    \n}\n"_qs);
    QTextCursor inBody(editor->document()->findBlockByNumber(5));
    inBody.movePosition(QTextCursor::EndOfBlock);
    editor->setTextCursor(inBody);
    Type(editor.get(), u"fir"_qs);
    ASSERT_TRUE(help->completer()->popup()->isVisible());
    EXPECT_EQ(Offered(help->completer()), (QStringList{u"fire"_qs, u"firstRoutine"_qs}));
    Key(help->completer()->popup(), Qt::Key_Escape);
    Type(editor.get(), u"e;"_qs);
    EXPECT_FALSE(help->completer()->popup()->isVisible())
        << "a word typed out whole, then ';', offers nothing";
    EXPECT_TRUE(editor->text().contains(u"    fire;\n"_qs));
}

TEST_F(EditorHelpTest, OpeningParenthesisShowsTheSignatureUntilTheCallCloses) {
    editor->setPlainText(u"int cam;\nvoid main()\n{\n"_qs);
    PutCursorAtEnd(editor.get());
    Type(editor.get(), u"    Zoom("_qs);
    QLabel* tip = help->signatureTip();
    ASSERT_TRUE(tip->isVisible());
    EXPECT_TRUE(tip->text().contains(u"void Zoom(int camera, float amount)"_qs)) << tip->text().toStdString();
    EXPECT_TRUE(tip->text().contains(u"field of view"_qs)) << "with the first sentence";
    Type(editor.get(), u"cam, 150"_qs);
    EXPECT_TRUE(tip->isVisible()) << "it stays while the arguments are typed";
    Type(editor.get(), u")"_qs);
    EXPECT_FALSE(tip->isVisible());

    // A user function, or a name that is no built-in, shows nothing.
    Type(editor.get(), u";\n    main("_qs);
    EXPECT_FALSE(tip->isVisible());
}

TEST_F(EditorHelpTest, PointerRestingOnABuiltinShowsItsSignature) {
    editor->setPlainText(u"void main() { Render(); stage = 1; }"_qs);
    auto hoverAt = [&](int position) {
        QTextCursor at(editor->document());
        at.setPosition(position);
        const QPoint point = editor->cursorRect(at).center() + QPoint(2, 0);
        QHelpEvent event(QEvent::ToolTip, point, editor->viewport()->mapToGlobal(point));
        QApplication::sendEvent(editor->viewport(), &event);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_TRUE(hoverAt(26).isEmpty()) << "no tip over a variable";
    const QString onRender = hoverAt(16);
    EXPECT_TRUE(onRender.contains(u"void Render()"_qs)) << onRender.toStdString();
    EXPECT_TRUE(onRender.contains(u"Advances every playing motion"_qs));
}

TEST_F(EditorHelpTest, F1AsksForTheBuiltinUnderTheCursor) {
    QStringList asked;
    QObject::connect(help, &EditorHelp::helpRequested, [&](const QString& name) { asked << name; });
    editor->setPlainText(u"LookAt(cam, fighter);"_qs);
    for (int position : {0, 3, 6, 8}) {
        QTextCursor at(editor->document());
        at.setPosition(position);
        editor->setTextCursor(at);
        Key(editor.get(), Qt::Key_F1);
    }
    EXPECT_EQ(asked, (QStringList{u"LookAt"_qs, u"LookAt"_qs, u"LookAt"_qs, QString()}));
    EXPECT_EQ(editor->text(), u"LookAt(cam, fighter);"_qs);
}

// ---------------------------------------------------------------------------

TEST(HelpWindowTest, ShowsTheGuideBesideTheReferenceAndFollowsLinks) {
    EnsureTestApplication();
    QWidget owner;
    HelpWindow* window = HelpWindow::of(&owner);
    EXPECT_EQ(HelpWindow::of(&owner), window) << "one window per owner";
    window->showGuide();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), u"ZERVA文法"_qs);
    EXPECT_EQ(HelpWindow::headingAtTop(window->guidePane()), u"The zerva language guide"_qs);
    EXPECT_TRUE(window->referencePane()->toPlainText().startsWith(u"zerva built-in functions"_qs));

    // Entries by name; an alias opens its function's entry.
    struct Case {
        const char* name;
        const char* heading;
    };
    for (const Case& c :
         {Case{"Move", "Move"}, Case{"yaw", "Right"}, Case{"atan2", "atan2"}, Case{"Zoom", "Zoom"}}) {
        EXPECT_TRUE(window->showBuiltin(QString::fromLatin1(c.name))) << c.name;
        EXPECT_EQ(HelpWindow::headingAtTop(window->referencePane()), QString::fromLatin1(c.heading))
            << c.name;
    }
    EXPECT_FALSE(window->showBuiltin(u"NoSuchBuiltin"_qs));

    // The guide's link to an error entry and to the reference.
    emit window->guidePane()->anchorClicked(QUrl(u"builtins.md#lookat"_qs));
    EXPECT_EQ(HelpWindow::headingAtTop(window->referencePane()), u"LookAt"_qs);
    emit window->guidePane()->anchorClicked(QUrl(u"errors.md"_qs));
    EXPECT_EQ(HelpWindow::headingAtTop(window->guidePane()), u"zerva compile errors"_qs);
    emit window->guidePane()->anchorClicked(QUrl(u"guide.md#5-the-language-in-full"_qs));
    EXPECT_EQ(HelpWindow::headingAtTop(window->guidePane()), u"5. The language in full"_qs);
}

TEST(HelpWindowTest, AnInstalledProgramReadsItsDocumentsFromTheDataFolder) {
    EnsureTestApplication();
    // A tree laid out as installed: T/usr/bin/ for the program and
    // T/usr/share/zerva/docs/; a guide of its own tells the folders apart.
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QString bin = tree.filePath(u"usr/bin"_qs);
    const QString installed = tree.filePath(u"usr/share/zerva/docs"_qs);
    const auto writeGuide = [](const QString& folder, const QByteArray& heading) {
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile guide(folder + u"/guide.md"_qs);
        ASSERT_TRUE(guide.open(QIODevice::WriteOnly));
        guide.write("# " + heading + "\n\nText.\n");
    };
    writeGuide(installed, "Installed guide");
    ASSERT_TRUE(QDir().mkpath(bin));

    KelCBSendValue("path.exe", (bin + u"/"_qs).toUtf8().constData());
    EXPECT_EQ(DocsDirectory(), installed);
    {
        QWidget owner;
        HelpWindow* window = HelpWindow::of(&owner);
        window->showGuide();
        EXPECT_EQ(HelpWindow::headingAtTop(window->guidePane()), u"Installed guide"_qs);
    }
    // Documents beside the program (the build tree) come first.
    writeGuide(bin + u"/docs"_qs, "Guide beside the program");
    EXPECT_EQ(DocsDirectory(), bin + u"/docs"_qs);
    AppPublishProgramPath();
}

TEST(HelpWindowTest, OpensTheEntryOfEveryCompileErrorMessage) {
    EnsureTestApplication();
    QWidget owner;
    HelpWindow* window = HelpWindow::of(&owner);
    for (const char* message : {"Syntax Error", "SyntaxError", " ')' expected.", "missing ;", "missing ';'.",
                                "Variable Size is limited  to length of 511."}) {
        EXPECT_TRUE(window->showError(QString::fromLatin1(message))) << message;
        EXPECT_EQ(HelpWindow::headingAtTop(window->guidePane()),
                  u"\"%1\""_qs.arg(QString::fromLatin1(message)));
    }
    EXPECT_FALSE(window->showError(u"not a message"_qs));
}

TEST_F(HostWindowTest, GrammarMenuF1AndTheMessageLineOpenTheHelp) {
    Start(kRunningProgram);
    QAction* grammar = window->action(u"grammar"_qs);
    ASSERT_TRUE(grammar->isEnabled());
    grammar->trigger();
    auto* help = window->findChild<HelpWindow*>();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(HelpWindow::headingAtTop(help->guidePane()), u"The zerva language guide"_qs);

    // F1 on a built-in in the editor opens its entry.
    window->showEditor(true);
    window->editor()->setPlainText(u"void main() { CreateLight(0); }"_qs);
    QTextCursor at(window->editor()->document());
    at.setPosition(16);
    window->editor()->setTextCursor(at);
    Key(window->editor(), Qt::Key_F1);
    EXPECT_EQ(HelpWindow::headingAtTop(help->referencePane()), u"CreateLight"_qs);

    // A compile error's message line opens the error's entry when clicked.
    window->editor()->setPlainText(u"void main() { while (1) { break now; } }"_qs);
    window->runCommand();
    QLabel* line = window->view()->messageLine();
    ASSERT_FALSE(line->isHidden());
    EXPECT_TRUE(line->text().endsWith(u": ';' expected"_qs)) << line->text().toStdString();
    help->showGuide();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(line->mapToGlobal(QPoint(5, 5))),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(line, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(line->mapToGlobal(QPoint(5, 5))),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(line, &release);
    EXPECT_EQ(HelpWindow::headingAtTop(help->guidePane()), u"\"';' expected\""_qs);
}

}  // namespace
