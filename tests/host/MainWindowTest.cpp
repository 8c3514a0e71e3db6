// The main window driven on Qt's offscreen platform: Run and compile
// errors, the editor's Tab, mouse drags as the stick, the driver menu,
// Open, Save, the questions before discarding, the layout, camera windows,
// the idle loop and closing.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>

#include <thread>

#include "DebugPanel.h"
#include "FileCommands.h"
#include "HostTestSupport.h"
#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "KelWindow.h"
#include "KelWorld.h"
#include "QtWindowSystem.h"
#include "SourceEditor.h"
#include "TextFile.h"
#include "ViewRecorder.h"
#include "app/App.h"
#include "host/Host.h"
#include "input/Joystick.h"
#include "machine/Machine.h"

namespace {

// 39 comment lines, an error on line 40 and 60 lines after it.
std::string ErrorOnLine40() {
    // The 60 lines below the error give the editor room to scroll. The first visible line can only
    // reach 39 (0-based, where the `@` stands) if at least a pageful of text follows it.
    std::string text;
    for (int i = 1; i <= 39; ++i) text += "// line " + std::to_string(i) + "\n";
    text += "@ void main()\n{\n}\n";
    for (int i = 0; i < 60; ++i) text += "// more\n";
    return text;
}

// `held` is the button state after the event, as Qt reports it: a press includes `button`, a
// release leaves it out, and a move passes Qt::NoButton as `button`. sendEvent delivers at once
// and does not take ownership, so the event can live on the stack and the handler has finished
// when this returns.
void SendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Sends press and release straight to `target`, past Qt's focus handling, so a widget without the
// keyboard focus, even a hidden one, gets the keys as well. `text` is what a text widget would
// insert; the key code alone carries no character.
void SendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
             const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
}

// Returns the item texts in menu order and puts the position of the checked item in `checked`, or
// -1 if none is checked. The position counts menu items, not driver numbers, and the two differ
// once a driver is skipped. Had several items been checked, the last would win.
QStringList DriverTexts(QMenu* menu, int* checked) {
    QStringList texts;
    *checked = -1;
    for (QAction* a : menu->actions()) {
        if (a->isChecked()) *checked = int(texts.size());
        texts.append(a->text());
    }
    return texts;
}

// Fetches the hall the world has published under kKeyHall. The type letter is tested before the
// union is read as a pointer, so an entry of another type gives null just like an entry that was
// not sent. Callers assert on the result before they use it.
_KelHall* PublishedHall() {
    _KelCBData* data = KelCBGetValue(kKeyHall);
    return data && data->type == 'p' ? static_cast<_KelHall*>(data->value.p) : nullptr;
}

// ---------------------------------------------------------------------------

TEST_F(HostWindowTest, RunWithACompileErrorKeepsTheProgramAndSelectsTheErrorCharacter) {
    Start(kRunningProgram);
    // Kept for comparison: a failed Run must leave this very context active, not merely some
    // context.
    MachineContext* running = ActiveContext();
    ASSERT_NE(running, nullptr);
    EXPECT_TRUE(window->editor()->isHidden());

    struct Case {
        const char* name;
        std::string text;
        int line;  // 0-based line of the error
        QString selected;
        int firstVisibleLine;
    };
    const Case cases[] = {
        {"first character", "@ void main()\n{\n}\n", 0, u"@"_qs, 0},
        {"last character", "void main()\n{\n}\n@", 3, u"@"_qs, 0},
        {"line 40", ErrorOnLine40(), 39, u"@"_qs, 39},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->editor()->setPlainText(QString::fromStdString(c.text));
        // Scrolls back before the Run, so a first visible line of 39 can come from the error
        // handling alone.
        window->editor()->setFirstVisibleLine(0);
        window->runCommand();
        SourceEditor* editor = window->editor();
        EXPECT_EQ(editor->selectedText(), c.selected);
        EXPECT_EQ(editor->caretLine(), c.line);
        EXPECT_EQ(window->editor()->firstVisibleLine(), c.firstVisibleLine);
        EXPECT_EQ(window->editor()->markedErrorLine(), c.line);
        EXPECT_FALSE(window->editor()->isHidden());
        EXPECT_FALSE(window->view()->messageLine()->isHidden());
        EXPECT_EQ(window->view()->messageLine()->text(),
                  QStringLiteral("%1:%2: Syntax Error")
                      .arg(c.line + 1)
                      .arg(editor->selectionStartCharacter() -
                           editor->characterOfPosition(editor->positionFromLineIndex(c.line, 0)) + 1));
        // Gives the event loop time to carry out anything the failed Run may have put off, before
        // the old context is looked at.
        Pump(30);
        EXPECT_EQ(ActiveContext(), running);
    }
    // The mark goes with the next edit; a good Run hides editor and message.
    window->editor()->replaceSelectedText(u"x"_qs);
    // -1 stands for no marked line. The replaced text is the `@` the last Run selected.
    EXPECT_EQ(window->editor()->markedErrorLine(), -1);
    window->editor()->setPlainText(QString::fromUtf8(kRunningProgram));
    window->runCommand();
    EXPECT_TRUE(window->editor()->isHidden());
    EXPECT_TRUE(window->view()->messageLine()->isHidden());
    // Presence is enough here. A new context may be given the address of the old one, so comparing
    // it with `running` would prove nothing.
    EXPECT_NE(ActiveContext(), nullptr);
}

TEST_F(HostWindowTest, ErrorPositionsOutsideTheTextStayInside) {
    struct Case {
        const char* name;
        QByteArray source;
        int offset;
        QString selected;
    };
    // Offsets count bytes of the source, while the editor holds its text with plain line feeds. In
    // "ab\r\ncd" byte 4 is the `c`, but in the editor `c` is character 3, so the carriage return
    // has to be taken off on the way. An offset at or past the end falls back to the last
    // character: 400 selects `y`, and 2 in "ab" selects `b`. An empty text leaves nothing to
    // select.
    const Case cases[] = {
        {"beyond the end", "void main()\n{\n}\nxy", 400, u"y"_qs},
        {"at the end", "ab", 2, u"b"_qs},
        {"crlf source", "ab\r\ncd", 4, u"c"_qs},
        {"empty text", "", 0, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->showCompileError(c.source, c.offset);
        EXPECT_FALSE(window->editor()->isHidden());
        EXPECT_EQ(window->editor()->selectedText(), c.selected);
    }
    // No position: the editor shows the text and the caret stays.
    window->editor()->setPlainText(u"abc"_qs);
    window->editor()->setCaretCharacter(1);
    // An offset of -1 means that the error has no place in the text, so the caret must still be at
    // 1 afterwards.
    window->showCompileError("abc", -1);
    EXPECT_EQ(window->editor()->caretCharacter(), 1);
}

TEST_F(HostWindowTest, TabInsertsBeforeTheSelectionAndKeepsTheFirstVisibleLine) {
    window->show();
    window->showEditor(true);
    SourceEditor* editor = window->editor();
    QString lines;
    for (int i = 0; i < 80; ++i) lines += QStringLiteral("line %1\n").arg(i);
    struct Case {
        const char* name;
        QString text;
        int from, to;  // selection
        int key;
        QString expected;
        int firstVisible;
    };
    const Case cases[] = {
        {"selection", u"xyz\nabc"_qs, 4, 7, Qt::Key_Tab, u"xyz\n\tabc"_qs, 0},
        {"caret", u"abc"_qs, 1, 1, Qt::Key_Tab, u"a\tbc"_qs, 0},
        {"backwards selection", u"abc"_qs, 3, 1, Qt::Key_Tab, u"a\tbc"_qs, 0},
        {"shift tab", u"abc"_qs, 0, 0, Qt::Key_Backtab, u"\tabc"_qs, 0},
        {"scrolled", lines, 300, 305, Qt::Key_Tab, lines.left(300) + u"\t"_qs + lines.mid(300), 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor->setPlainText(c.text);
        // The caret comes first and the anchor second, so `from` 3 and `to` 1 make a selection
        // whose caret stands before its anchor. The scroll position is set after this, because
        // placing the caret may itself scroll the editor.
        editor->setCaretCharacter(c.to, c.from);
        editor->setFirstVisibleLine(c.firstVisible);
        // Qt reports Shift+Tab as a key of its own, Key_Backtab. It is expected to insert a tab
        // like the plain key, not to move the focus or to unindent.
        SendKey(editor, c.key, c.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier, u"\t"_qs);
        EXPECT_EQ(editor->toPlainText(), c.expected);
        EXPECT_FALSE(editor->hasSelectedText());
        // One past the inserted tab, whichever end the caret was at: a selection from 3 back to 1
        // leaves it at 2.
        EXPECT_EQ(editor->caretCharacter(), qMin(c.from, c.to) + 1);
        EXPECT_EQ(editor->firstVisibleLine(), c.firstVisible);
    }
}

TEST_F(HostWindowTest, MouseDragsOnTheViewAreTheStick) {
    window->show();
    ZervaView* view = window->view();
    struct Case {
        int right, up;
        float x, y;
    };
    // 300 pixels are one full unit of the stick, so 150 to the right reads 0.5. Up is positive.
    // The value is not limited to 1: 600 pixels to the left read -2.
    const Case cases[] = {
        {150, 300, 0.5f, 1.0f},
        {450, 0, 1.0f, 0.0f},
        {-600, -150, -2.0f, -0.5f},
    };
    const QPoint start(320, 360);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.right << "," << c.up);
        SendMouse(view, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        EXPECT_TRUE(view->dragging());
        EXPECT_EQ(view->cursor().shape(), Qt::SizeAllCursor);
        // Widget coordinates grow downwards, so an upward drag needs a negative y. The left button
        // has to be reported as held, since a move without it ends the drag.
        SendMouse(view, QEvent::MouseMove, start + QPoint(c.right, -c.up), Qt::NoButton, Qt::LeftButton);
        EXPECT_FLOAT_EQ(GetStick(0), c.x);
        EXPECT_FLOAT_EQ(GetStick(1), c.y);
        // The right button during the drag is button 0.
        SendMouse(view, QEvent::MouseButtonPress, start, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
        EXPECT_EQ(GetStickButton(0), 1);
        SendMouse(view, QEvent::MouseButtonRelease, start, Qt::RightButton, Qt::LeftButton);
        EXPECT_EQ(GetStickButton(0), 0);
        // The release arrives at the far end of the drag, yet both axes must return to 0 and not
        // keep the last deflection.
        SendMouse(view, QEvent::MouseButtonRelease, start + QPoint(c.right, -c.up), Qt::LeftButton,
                  Qt::NoButton);
        EXPECT_FALSE(view->dragging());
        EXPECT_FLOAT_EQ(GetStick(0), 0.0f);
        EXPECT_FLOAT_EQ(GetStick(1), 0.0f);
        // The pointer is put back where the press was, so the next drag starts from the same spot.
        EXPECT_EQ(QCursor::pos(), view->mapToGlobal(start));
        EXPECT_NE(view->cursor().shape(), Qt::SizeAllCursor);
    }
    // A move without the left button (released outside the window) ends the
    // drag and lets go of button 0.
    SendMouse(view, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    SendMouse(view, QEvent::MouseButtonPress, start, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    SendMouse(view, QEvent::MouseMove, start + QPoint(90, 0), Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(view->dragging());
    // The last move was 90 pixels off the start, which would read 0.3 in a live drag. A 0 shows
    // that the drag was ended before the offset counted.
    EXPECT_FLOAT_EQ(GetStick(0), 0.0f);
    EXPECT_EQ(GetStickButton(0), 0);
    // Right-button clicks outside a drag are not button 0.
    SendMouse(view, QEvent::MouseButtonPress, start, Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(GetStickButton(0), 0);
}

TEST_F(HostWindowTest, DriverMenuListsTwoDriversWithTheOneInUseChecked) {
    // The entries are sent by hand here, without starting a world: the count, one name for each
    // driver number, and the number in use. updateDriverMenu then builds the menu from them.
    KelCBSendValue(kKeyDriverCount, 2);
    KelCBSendValue("kelworld.driver.0", "Mesa llvmpipe");
    KelCBSendValue("kelworld.driver.1", "Second & Card");
    KelCBSendValue(kKeyDriverInUse, 1);
    window->updateDriverMenu();
    // Starts at a value DriverTexts does not produce, so a later 1 or -1 was really written by it.
    int checked = -2;
    // A single `&` in a menu text marks the shortcut letter and is not drawn, so a name that
    // contains one must have it doubled to show as written.
    EXPECT_EQ(DriverTexts(window->driverMenu(), &checked),
              (QStringList{u"Mesa llvmpipe"_qs, u"Second && Card"_qs}));
    EXPECT_EQ(checked, 1);
    // Removed items stay removed.
    KelCBSendValue(kKeyDriverCount, 5);
    // The count now says five, but this test sent names for numbers 0 and 1 alone, so the menu
    // must keep two items.
    window->updateDriverMenu();
    EXPECT_EQ(window->driverMenu()->actions().size(), 2);
}

TEST_F(HostWindowTest, DriverMenuIsEmptyWithoutDrivers) {
    window->updateDriverMenu();
    int checked = -2;
    EXPECT_TRUE(DriverTexts(window->driverMenu(), &checked).isEmpty());
    // -1 is the answer for an empty menu; the -2 from above would mean that nothing was written.
    EXPECT_EQ(checked, -1);
}

TEST_F(HostWindowTest, DriverMenuSkipsDriversWithoutName) {
    KelCBSendValue(kKeyDriverCount, 3);
    KelCBSendValue("kelworld.driver.0", "First");
    // The cast picks the overload for strings, so the entry exists as a string entry with a null
    // value. Such a driver gets no item: "Third" is driver 2 but stands at menu position 1.
    KelCBSendValue("kelworld.driver.1", static_cast<const char*>(nullptr));
    KelCBSendValue("kelworld.driver.2", "Third");
    // No driver has this number, so no item may be checked.
    KelCBSendValue(kKeyDriverInUse, 7);
    window->updateDriverMenu();
    int checked = -2;
    EXPECT_EQ(DriverTexts(window->driverMenu(), &checked), (QStringList{u"First"_qs, u"Third"_qs}));
    EXPECT_EQ(checked, -1);
}

TEST_F(HostWindowTest, ChoosingADriverPublishesItAndTheCamerasKeepDrawing) {
    Start(kRunningProgram);
    window->updateDriverMenu();
    ASSERT_FALSE(window->driverMenu()->actions().isEmpty());
    _KelCBData* inUse = KelCBGetValue(kKeyDriverInUse);
    ASSERT_NE(inUse, nullptr);
    // The number is copied out before the choice, because the entry may be updated in place and
    // the pointer would then show the new sequence.
    const int sequence = inUse->sequence;
    window->driverMenu()->actions()[0]->trigger();
    inUse = KelCBGetValue(kKeyDriverInUse);
    EXPECT_EQ(inUse->value.i, 0);
    // Driver 0 may have been in use already, in which case the value alone could not show that
    // anything was sent. The higher sequence number proves a new broadcast.
    EXPECT_GT(inUse->sequence, sequence);
    EXPECT_TRUE(window->driverMenu()->actions()[0]->isChecked());
    _KelHall* hall = PublishedHall();
    ASSERT_NE(hall, nullptr);
    ASSERT_GE(hall->stageCount, 1);
    _KelCamera* camera = hall->stages[0]->mainCamera;
    ASSERT_NE(camera, nullptr);
    // The program's loop goes on rendering during this time, so a camera that did not recover from
    // the change of driver would show up as not ready.
    Pump(50);
    EXPECT_EQ(camera->ready, 1);
}

TEST_F(HostWindowTest, OpenRunsAtOnceWhileTheSceneShowsAndOnlyLoadsWhileEditing) {
    Start(kRunningProgram);
    const QString first = WriteFile(u"first.txt"_qs, kRunningProgram);
    ASSERT_TRUE(window->files()->openFile(first));
    EXPECT_TRUE(window->editor()->isHidden());
    EXPECT_NE(ActiveContext(), nullptr);
    EXPECT_EQ(window->documentTitle(), first);
    EXPECT_EQ(window->editor()->toPlainText(), QString::fromUtf8(kRunningProgram));

    // Switching to the editor ends the running program. That decides what Open does next: with the
    // editor showing, a file is loaded but not run.
    window->editSourceCommand();
    EXPECT_EQ(ActiveContext(), nullptr);
    const QByteArray second = "void main()\r\n{\r\n    Render();\r\n}\r\n";
    const QString path = WriteFile(u"second.txt"_qs, second);
    ASSERT_TRUE(window->files()->openFile(path));
    EXPECT_FALSE(window->editor()->isHidden());
    EXPECT_EQ(ActiveContext(), nullptr);
    // The file has CR LF, the editor line feeds alone. The conversion must not count as an edit,
    // which is why the modified flag is checked right after it.
    EXPECT_EQ(window->editor()->toPlainText(), u"void main()\n{\n    Render();\n}\n"_qs);
    EXPECT_FALSE(window->editor()->isModified());

    // A file that cannot be read changes nothing.
    messages.clear();
    // openFile reports the failure by its result, and the document opened before stays the current
    // one.
    EXPECT_FALSE(window->files()->openFile(folder->filePath(u"missing.txt"_qs)));
    EXPECT_EQ(window->documentTitle(), path);
}

TEST_F(HostWindowTest, SaveAndReloadKeepTheBytes) {
    window->show();
    // With the editor showing, openFile just loads. Several of the texts below are not programs,
    // so running them would end in compile errors.
    window->showEditor(true);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // An unedited document must be written back byte for byte. The mixed case has CR LF, LF and a
    // lone CR in one file, so no single line end chosen for the whole file could restore it. The
    // Shift-JIS case contains the byte 5C, which is a backslash in ASCII, as the second half of a
    // character. The marked case ends without a line break, and none may be added.
    const Case cases[] = {
        {"utf-8 lf", "void main()\n{\n}\n"},
        {"utf-8 crlf", "// \xE8\xA1\xA8\xE7\xA4\xBA\r\nvoid main()\r\n{\r\n}\r\n"},
        {"shift-jis crlf", "// \x95\x5c\x8e\xa6\r\nvoid main()\r\n{\r\n}\r\n"},
        {"utf-8 mark", "\xEF\xBB\xBFvoid main()\n{\n}"},
        {"mixed line ends", "a\r\nb\nc\rd"},
        {"empty", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString original = WriteFile(QStringLiteral("in%1.txt").arg(n), c.bytes);
        // The counter moves on here, after its second use, so the `in` and `out` files of a case
        // share their number.
        const QString copy = folder->filePath(QStringLiteral("out%1.txt").arg(n++));
        ASSERT_TRUE(window->files()->openFile(original));
        ASSERT_TRUE(window->files()->saveTo(copy));
        EXPECT_EQ(ReadFile(copy), c.bytes);
        ASSERT_TRUE(window->files()->openFile(copy));
        // The copy is opened again and compared with the decoded original, so the encoding must be
        // recognised in the saved file too, not just remembered from the first open.
        EXPECT_EQ(window->editor()->toPlainText(), DecodeText(c.bytes));
    }
}

TEST_F(HostWindowTest, EditedFilesKeepTheirEncodingAndLineEnds) {
    window->show();
    window->showEditor(true);
    struct Case {
        const char* name;
        QByteArray bytes;
        QByteArray expected;  // after a line is added at the end
    };
    // The added line has to take the encoding and line end of its file: the same character becomes
    // 95 5C in the Shift-JIS file and E8 A1 A8 in the UTF-8 ones. A mark at the start appears once
    // and is not repeated. The no-break space literals are split because the `b` after \xA0 would
    // otherwise be read as another hex digit.
    const Case cases[] = {
        {"shift-jis crlf", "// \x95\x5c\x8e\xa6\r\n", "// \x95\x5c\x8e\xa6\r\n// \x95\x5c\r\n"},
        {"utf-8 lf", "// x\n", "// x\n// \xE8\xA1\xA8\n"},
        {"utf-8 mark crlf", "\xEF\xBB\xBF// x\r\n", "\xEF\xBB\xBF// x\r\n// \xE8\xA1\xA8\r\n"},
        {"no-break space",
         "// a\xC2\xA0"
         "b\n",
         "// a\xC2\xA0"
         "b\n// \xE8\xA1\xA8\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = WriteFile(QStringLiteral("edit%1.txt").arg(n++), c.bytes);
        ASSERT_TRUE(window->files()->openFile(path));
        // append adds the text as it is, with no line break of its own in front: "// x\n" grows to
        // two lines without an empty one between them.
        window->editor()->append(u"// 表\n"_qs);
        EXPECT_TRUE(window->editor()->isModified());
        ASSERT_TRUE(window->files()->save());
        EXPECT_EQ(ReadFile(path), c.expected);
        EXPECT_FALSE(window->editor()->isModified());
    }

    // New text is UTF-8 with CR LF, the editor's line ends.
    window->files()->newDocument();
    window->editor()->setPlainText(u"// 新\nvoid main()\n{\n}"_qs);
    const QString fresh = folder->filePath(u"fresh.txt"_qs);
    // Stands in for the file dialog. A new document has no path yet, so save has to ask for one.
    // The path is captured by value, since the function stays with the window's file commands.
    window->files()->chooseSavePath = [fresh] { return fresh; };
    ASSERT_TRUE(window->files()->save());
    // The last line had no line break in the editor and gets none in the file; just the breaks
    // between the lines become CR LF.
    EXPECT_EQ(ReadFile(fresh), QByteArray("// \xE6\x96\xB0\r\nvoid main()\r\n{\r\n}"));
    EXPECT_EQ(window->documentTitle(), fresh);
}

TEST_F(HostWindowTest, ShiftJisFilesAskBeforeTheyBecomeUtf8) {
    window->show();
    window->showEditor(true);
    const QByteArray bytes = "// \x95\x5c\x8e\xa6\r\n";
    const QString path = WriteFile(u"sjis.txt"_qs, bytes);
    ASSERT_TRUE(window->files()->openFile(path));
    // Nothing is selected after the open and the caret is at the start, so this inserts the
    // character in front of the text. Shift-JIS has no code for it, so the file's encoding can no
    // longer hold the document.
    window->editor()->replaceSelectedText(u"\U0001F600"_qs);
    int asked = 0;
    // Answers no, and counts the questions. The save must then fail as a whole: it returns false
    // and the file keeps its old bytes, rather than losing the one character.
    window->files()->askSaveAsUtf8 = [&asked] {
        ++asked;
        return false;
    };
    EXPECT_FALSE(window->files()->save());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ReadFile(path), bytes);
    window->files()->askSaveAsUtf8 = [] { return true; };
    ASSERT_TRUE(window->files()->save());
    // After a yes the whole text changes encoding, not just the new character: 95 5C 8E A6 is
    // written as E8 A1 A8 E7 A4 BA. The CR LF stays, and no mark is put in front.
    EXPECT_EQ(ReadFile(path), QByteArray("\xF0\x9F\x98\x80// \xE8\xA1\xA8\xE7\xA4\xBA\r\n"));
}

TEST_F(HostWindowTest, UnsavedChangesAreAskedAboutBeforeTheyGo) {
    window->show();
    window->showEditor(true);
    struct Case {
        const char* name;
        int answer;
        bool discarded;
        bool saved;
    };
    // `discarded` tells whether New went ahead, `saved` whether the file got the edit first. Save
    // is the one answer that does both.
    const Case cases[] = {
        {"cancel", QMessageBox::Cancel, false, false},
        {"discard", QMessageBox::Discard, true, false},
        {"save", QMessageBox::Save, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = WriteFile(QStringLiteral("ask%1.txt").arg(n++), "// old\n");
        ASSERT_TRUE(window->files()->openFile(path));
        // Inserted at the start, where the caret is after an open, so a saved file reads "//
        // changed" and then "// old".
        window->editor()->replaceSelectedText(u"// changed\n"_qs);
        saveAnswer = c.answer;
        // Cleared after the file was opened, so the count covers the question of New alone.
        saveQuestions = 0;
        window->action(u"new"_qs)->trigger();
        EXPECT_EQ(saveQuestions, 1);
        EXPECT_EQ(window->editor()->toPlainText().isEmpty(), c.discarded);
        EXPECT_EQ(ReadFile(path), c.saved ? QByteArray("// changed\n// old\n") : QByteArray("// old\n"));
    }
    // Nothing changed: nothing asked. Closing with a cancelled question stays.
    saveQuestions = 0;
    // The last case saved and then emptied the document, so it is unmodified here and New has
    // nothing to ask about.
    window->action(u"new"_qs)->trigger();
    EXPECT_EQ(saveQuestions, 0);
    window->editor()->replaceSelectedText(u"x"_qs);
    saveAnswer = QMessageBox::Cancel;
    // close() returns false when the window refuses the close event, which a cancelled question
    // has to bring about.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(HostWindowTest, EditorAndMessageLineFollowTheViewSize) {
    window->show();
    const QSize sizes[] = {{500, 400}, {900, 700}, {300, 260}};
    for (const QSize& size : sizes) {
        window->resize(size);
        // Lets the layout settle. The expected rectangles are worked out from the view's real size
        // and not from `size`, because the window may refuse to become as small as the last entry
        // asks.
        Pump(20);
        const int w = window->view()->width();
        const int h = window->view()->height();
        EXPECT_EQ(window->editor()->geometry(), QRect(10, 10, w - 20, h - 60));
        EXPECT_EQ(window->view()->messageLine()->geometry(), QRect(10, h - 50, w - 20, 40));
    }
}

TEST_F(HostWindowTest, EditCommandsWorkOnlyWhileTheEditorShows) {
    window->show();
    const QStringList editing = {u"undo"_qs, u"cut"_qs, u"copy"_qs, u"paste"_qs};
    // Goes back to hidden at the end, so the switch is checked in both directions and not just
    // from the state at start.
    for (bool visible : {false, true, false}) {
        window->showEditor(visible);
        for (const QString& name : editing)
            EXPECT_EQ(window->action(name)->isEnabled(), visible) << name.toStdString();
        EXPECT_EQ(window->action(u"editSource"_qs)->isEnabled(), !visible);
    }
    EXPECT_TRUE(window->action(u"grammar"_qs)->isEnabled()) << "the help window opens at any time";

    // Cut takes the text away (Copy leaves it); Paste puts it back.
    window->showEditor(true);
    window->editor()->setPlainText(u"keep cut"_qs);
    // Selects characters 5 to 8, the word "cut", with the caret at its end.
    window->editor()->setCaretCharacter(8, 5);
    window->action(u"copy"_qs)->trigger();
    EXPECT_EQ(window->editor()->toPlainText(), u"keep cut"_qs);
    window->action(u"cut"_qs)->trigger();
    EXPECT_EQ(window->editor()->toPlainText(), u"keep "_qs);
    EXPECT_EQ(QApplication::clipboard()->text(), u"cut"_qs);
    window->action(u"paste"_qs)->trigger();
    window->action(u"paste"_qs)->trigger();
    EXPECT_EQ(window->editor()->toPlainText(), u"keep cutcut"_qs);
    // One undo takes back one paste: the first of the two stays in the text.
    window->action(u"undo"_qs)->trigger();
    EXPECT_EQ(window->editor()->toPlainText(), u"keep cut"_qs);
}

// No joystick here: the set-up says so in the message line, without a box;
// notices of the world (KelNotice) go there too, or to the status bar while
// the message line tells of an error.
TEST_F(HostWindowTest, NoticesAreLinesNotBoxes) {
    Start(kRunningProgram);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
    QLabel* line = window->view()->messageLine();
    EXPECT_FALSE(line->isHidden());
    EXPECT_EQ(line->text(), u"Joystick not found. Use Left Button"_qs);
    EXPECT_EQ(window->messageKind(), MainWindow::MessageKind::Notice);
    // Once per start: opening the stick again says nothing more.
    window->showMessage(QString());
    CloseJoystick();
    OpenJoystick(window->view()->handle(), nullptr);
    EXPECT_TRUE(line->isHidden());
    EXPECT_TRUE(messages.isEmpty());

    KelNotice("fighter.adf: cannot be read");
    EXPECT_EQ(line->text(), u"fighter.adf: cannot be read"_qs);
    // From another thread it arrives through the window's own.
    std::thread loader([] { KelNotice("cube.x: cannot be read"); });
    // The thread is joined first, so the notice is certainly given by then. What is still open is
    // its delivery, which needs this thread's event loop, hence the wait.
    loader.join();
    EXPECT_TRUE(PumpUntil([&] { return line->text() == u"cube.x: cannot be read"_qs; }, 2000));
    window->editSourceCommand();
    window->editor()->setPlainText(u"@"_qs);
    window->runCommand();
    // An assertion, because the following lines mean something only while an error holds the
    // message line.
    ASSERT_EQ(window->messageKind(), MainWindow::MessageKind::CompileError);
    const QString error = line->text();
    KelNotice("budget reached");
    EXPECT_EQ(line->text(), error) << "the error stays in the message line";
    EXPECT_EQ(window->statusBar()->currentMessage(), u"budget reached"_qs);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(HostWindowTest, CameraWindowsShowTheirPicturesAndFollowTheirSize) {
    Start(kRunningProgram);
    _KelHall* hall = PublishedHall();
    ASSERT_NE(hall, nullptr);
    EXPECT_EQ(hall->window, window->view()->handle());
    ASSERT_GE(hall->stageCount, 1);
    _KelCamera* camera = hall->stages[0]->mainCamera;
    ASSERT_NE(camera, nullptr);
    // The cast gives null for a window that is not a KelWidget, so the assertion below also covers
    // the type and not just the lookup.
    auto* widget = qobject_cast<KelWidget*>(QtWidgetOf(camera->window));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget(), window->view());
    EXPECT_EQ(widget->geometry(), QRect(10, 10, 200, 150));
    // The picture arrives once the program's loop has rendered, some time after the window exists,
    // so its size is waited for and not read at once.
    ASSERT_TRUE(PumpUntil([widget] { return widget->picture().width == 200; }));
    EXPECT_EQ(widget->picture().height, 150);
    // The stage colour fills the picture's corner.
    EXPECT_EQ(widget->picture().pixels[0] & 0xFFFFFF, 0x304060u);

    // A new size reaches the world through the paint message: the device is
    // rebuilt and the pictures follow.
    KelWinMove(camera->window, 10, 10, 300, 220);
    // The viewport is tested for null on each round, because it may be missing while the device is
    // rebuilt. Waiting for it before the picture tells apart a resize that did not reach the world
    // from one whose picture did not follow.
    ASSERT_TRUE(PumpUntil([camera] { return camera->viewport && camera->viewport->GetWidth() == 300; }));
    EXPECT_TRUE(
        PumpUntil([widget] { return widget->picture().width == 300 && widget->picture().height == 220; }));
}

TEST_F(HostWindowTest, IdleCallsRunBackToBackOnlyWhileAProgramRuns) {
    Start(kRunningProgram);
    Pump(100);
    EXPECT_TRUE(window->idling());
    EXPECT_NE(ActiveContext(), nullptr);

    // This program returns from main at once. When it is over there is nothing left to drive, and
    // idle processing must stop by itself.
    window->editor()->setPlainText(u"void main()\n{\n}\n"_qs);
    window->runCommand();
    ASSERT_TRUE(PumpUntil([this] { return !window->idling(); }));
    Pump(50);
    // Still off after 50 ms with the event loop running: nothing but input or a new program may
    // start it again.
    EXPECT_FALSE(window->idling());
    // The next input wakes idle processing for another round.
    SendMouse(window->view(), QEvent::MouseMove, QPoint(5, 5), Qt::NoButton, Qt::NoButton);
    // Checked before the event loop runs again: the mouse event itself must switch idling on. With
    // no program running it then stops after its round.
    EXPECT_TRUE(window->idling());
    EXPECT_TRUE(PumpUntil([this] { return !window->idling(); }));
}

// The first start fits the demo's 620 x 440 camera with the dock beside
// it; size, place and dock come back at the next start; the window never
// gets small enough for the view to cover the status bar.
TEST_F(HostWindowTest, TheWindowKeepsItsSizePlaceAndDockBetweenStarts) {
    QSettings(u"KEL Pombu"_qs, u"zerva"_qs).remove(u"Window"_qs);
    // The old window has to go first. make_unique runs before the assignment, so without this line
    // the new window would be built while the old one still exists. The new one finds no stored
    // layout, as at a first start.
    window.reset();
    window = std::make_unique<MainWindow>();
    Start(kRunningProgram);
    // 620 x 440 with 10 pixels on each side makes 640 x 460.
    EXPECT_GE(window->view()->width(), 640);
    EXPECT_GE(window->view()->height(), 460);
    window->debugPanel()->show();
    Pump(30);
    EXPECT_GE(window->view()->width(), 640) << "room for the dock too";
    // Asks for less than the minimum size, which Qt does not allow for a window: it must stop at
    // the minimum of at least 480 x 360.
    window->resize(300, 200);
    Pump(30);
    EXPECT_GE(window->width(), window->minimumWidth());
    EXPECT_GE(window->minimumWidth(), 480);
    EXPECT_GE(window->minimumHeight(), 360);
    EXPECT_LE(window->view()->geometry().bottom(), window->statusBar()->geometry().top());

    window->resize(1010, 700);
    Pump(30);
    // The size and the dock's width are read back after the layout has settled, since these are
    // the values the next start is compared with.
    const QSize size = window->size();
    const int dockWidth = window->debugPanel()->width();
    ASSERT_TRUE(window->close());
    window.reset();
    // Clears the program-wide state after the window is gone, so the second window starts like one
    // in a new process. What carries over is what the settings hold.
    AppResetForTesting();

    // The second start.
    window = std::make_unique<MainWindow>();
    window->show();
    Pump(50);
    EXPECT_EQ(window->size(), size);
    EXPECT_TRUE(window->debugPanel()->isVisible()) << "the dock as it was";
    // The layout may shift the dock by a pixel or two when it divides the width again.
    EXPECT_NEAR(window->debugPanel()->width(), dockWidth, 2);
    QSettings settings(u"KEL Pombu"_qs, u"zerva"_qs);
    EXPECT_FALSE(settings.value(u"Window/geometry"_qs).toByteArray().isEmpty());
    // Proves that the test writes to its private folder and leaves the settings of the user who
    // runs it alone.
    EXPECT_TRUE(settings.fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")))
        << settings.fileName().toStdString();
    // The next cases of this process start as at a first start.
    settings.remove(u"Window"_qs);
}

// A recording shows as a red pane with its time in the status bar.
TEST_F(HostWindowTest, ARecordingShowsItsPaneWithTheTime) {
    Start(kRunningProgram);
    ViewRecorder* recorder = ViewRecorder::of(window.get());
    ASSERT_NE(recorder, nullptr);
    EXPECT_FALSE(recorder->pane()->isVisible());
    // Answers in place of the file dialog. `%d` in the name takes the frame number, so each
    // picture gets its own file.
    recorder->choosePath = [this] { return folder->filePath(u"frame%d.png"_qs); };
    recorder->action()->trigger();
    ASSERT_TRUE(recorder->recording());
    EXPECT_TRUE(recorder->pane()->isVisible());
    EXPECT_EQ(recorder->pane()->text(), u"● 録画中 0:00"_qs);
    // The limit of 3 seconds leaves room on a slow machine, as the text should change after one.
    EXPECT_TRUE(PumpUntil([&] { return recorder->pane()->text() == u"● 録画中 0:01"_qs; }, 3000))
        << recorder->pane()->text().toStdString();
    // The same action starts and stops a recording.
    recorder->action()->trigger();
    EXPECT_FALSE(recorder->recording());
    EXPECT_FALSE(recorder->pane()->isVisible());
}

// A recent file that is gone is said so and leaves the list.
TEST_F(HostWindowTest, ARecentFileThatIsGoneLeavesTheList) {
    const QString kept = WriteFile(u"kept.txt"_qs, "void main() { }\n");
    const QString gone = WriteFile(u"gone.txt"_qs, "void main() { }\n");
    window->files()->addRecentFile(kept);
    window->files()->addRecentFile(gone);
    // The file added last comes first. Just the first two places are compared, so older entries
    // further down do not matter.
    ASSERT_EQ(window->files()->recentFiles().mid(0, 2), (QStringList{gone, kept}));
    QFile::remove(gone);
    // The failed open itself drops the entry; no separate clean-up call is needed. The user gets
    // one message, which names the path.
    EXPECT_FALSE(window->files()->openFile(gone));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(gone));
    EXPECT_FALSE(window->files()->recentFiles().contains(gone));
    // value(0) gives an empty string for an empty list, so the check fails cleanly where an index
    // would be out of range.
    EXPECT_EQ(window->files()->recentFiles().value(0), kept);
    // Its menu item goes with it.
    for (QAction* a : window->fileMenu()->actions()) EXPECT_FALSE(a->text().contains(gone));
}

TEST_F(HostWindowTest, ClosingReleasesTheWorldAndTheJoystick) {
    Start(kRunningProgram);
    _KelHall* hall = PublishedHall();
    ASSERT_NE(hall, nullptr);
    ASSERT_GE(hall->stageCount, 1);
    // Makes sure there is something to release; the checks after the close would otherwise pass
    // without having shown anything.
    ASSERT_NE(hall->stages[0]->sceneFrame, nullptr);
    EXPECT_TRUE(JoystickOpened());
    EXPECT_TRUE(window->close());
    // The hall is read after the close, so it has to outlive the window's release of the world:
    // its contents go, the hall itself stays.
    EXPECT_EQ(hall->stageCount, 0);  // the stages went with the program's objects
    EXPECT_EQ(hall->d3drm, nullptr);
    EXPECT_FALSE(JoystickOpened());
    EXPECT_EQ(ActiveContext(), nullptr);
    EXPECT_FALSE(window->idling());
    // Gives timers and posted events that were still waiting a chance to arrive. One that still
    // reached for the released world would show here.
    Pump(50);
}

TEST_F(HostWindowTest, RecentFilesKeepTheLastFourNewestFirst) {
    window->show();
    window->showEditor(true);
    QStringList paths;
    for (int i = 0; i < 5; ++i) {
        paths.append(WriteFile(QStringLiteral("recent%1.txt").arg(i), "// r\n"));
        ASSERT_TRUE(window->files()->openFile(paths.last()));
    }
    // A file that is already listed moves to the front and is not entered twice. The five opens
    // leave 4, 3, 2, 1, with 0 dropped; opening 2 again gives 2, 4, 3, 1.
    ASSERT_TRUE(window->files()->openFile(paths[2]));
    const QStringList expected = {paths[2], paths[4], paths[3], paths[1]};
    EXPECT_EQ(window->files()->recentFiles(), expected);
    QStringList shown;
    // The recent items are told from the others by the `&` in front of their number; hidden ones
    // are left out.
    for (QAction* a : window->fileMenu()->actions())
        if (a->text().startsWith(u'&') && a->isVisible()) shown.append(a->text());
    EXPECT_EQ(shown, (QStringList{u"&1 "_qs + paths[2], u"&2 "_qs + paths[4], u"&3 "_qs + paths[3],
                                  u"&4 "_qs + paths[1]}));
    // Another window (the next start) reads the same list.
    window.reset();
    window = std::make_unique<MainWindow>();
    EXPECT_EQ(window->files()->recentFiles(), expected);
}

TEST_F(HostWindowTest, AFileNamedAtStartRunsAndKeepsItsEncoding) {
    // Shift-JIS with CR LF; the string is a file name in UTF-8 for the world.
    const QByteArray bytes =
        "// \x95\x5c\x8e\xa6\r\nint stage;\r\nvoid main()\r\n{\r\n    stage = CreateStage();\r\n"
        "    CreateCamera(stage, 10, 10, 120, 90);\r\n    while (1) {\r\n        Render();\r\n    }\r\n}\r\n";
    const QString path = WriteFile(u"start.txt"_qs, bytes);
    // Has to come before the window is shown, because the world starts after that and takes its
    // program from the prepared document.
    EXPECT_TRUE(HostPrepareDocument(path));
    window->show();
    ASSERT_TRUE(PumpUntil([this] { return window->worldStarted(); }));
    Pump(50);
    EXPECT_EQ(window->documentTitle(), path);
    EXPECT_TRUE(window->editor()->isHidden());
    EXPECT_NE(ActiveContext(), nullptr);
    EXPECT_TRUE(window->editor()->text().startsWith(u"// 表示\nint stage;\n"_qs));
    ASSERT_TRUE(window->files()->save());
    // The document was handed over in UTF-8 for the world, yet an unedited save must give back the
    // Shift-JIS bytes with CR LF.
    EXPECT_EQ(ReadFile(path), bytes);
    window->editor()->replaceSelectedText(u"// 表\n"_qs);
    ASSERT_TRUE(window->files()->save());
    // The new line is written in the file's own encoding, in front of bytes that are otherwise
    // unchanged.
    EXPECT_EQ(ReadFile(path), "// \x95\x5c\r\n" + bytes);
}

TEST_F(HostWindowTest, AnUnreadableFileAtStartIsReportedAndTheDemoRuns) {
    const QString path = folder->filePath(u"missing.txt"_qs);
    EXPECT_FALSE(HostPrepareDocument(path));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(path));
    // A file of this name beside the program can supply the document as well, so the demo is
    // expected only where there is none.
    if (!QFileInfo::exists(QCoreApplication::applicationDirPath() + u"/autoexec.txt"_qs)) {
        EXPECT_EQ(AppDocumentText(), AppDemoProgram());
    }
}

}  // namespace

namespace {

// Run, Edit source, break the program, Run (the error is marked), New and
// discard, Open, quit: the error mark must survive the document being
// cleared and replaced. Registered once more under Valgrind (see
// CMakeLists.txt), which sees the writes Qt's own code makes to freed
// memory.
TEST_F(HostWindowTest, TheErrorMarkSurvivesNewOpenAndQuit) {
    Start(kRunningProgram);
    window->editSourceCommand();
    ASSERT_FALSE(window->editor()->isHidden());
    window->editor()->setCaretCharacter(0);
    window->editor()->replaceSelectedText(u"@"_qs);
    window->runCommand();
    ASSERT_EQ(window->editor()->markedErrorLine(), 0);
    // Lets the editor paint with the mark in place, so that the steps below meet a mark that is
    // really in use.
    Pump(30);

    saveAnswer = QMessageBox::Discard;
    window->action(u"new"_qs)->trigger();
    EXPECT_EQ(saveQuestions, 1);
    EXPECT_TRUE(window->editor()->toPlainText().isEmpty());
    EXPECT_EQ(window->editor()->markedErrorLine(), -1);
    Pump(30);

    // Marked again, then replaced by a file.
    window->editor()->setPlainText(u"@\n"_qs);
    window->runCommand();
    ASSERT_EQ(window->editor()->markedErrorLine(), 0);
    const QString path = WriteFile(u"walk.txt"_qs, "void main()\n{\n}\n");
    // Makes the document count as unmodified, so neither Open nor the close below has an edit to
    // ask about.
    window->editor()->setModified(false);
    ASSERT_TRUE(window->files()->openFile(path));
    EXPECT_EQ(window->editor()->markedErrorLine(), -1);
    Pump(30);
    EXPECT_TRUE(window->close());
    // Destroys the window inside the test and not in TearDown, so an access to freed memory during
    // destruction is reported for this case.
    window.reset();
}

}  // namespace

namespace {

TEST_F(HostWindowTest, KeysWhileTheSceneShowsLeaveTheHiddenEditorAlone) {
    Start(kRunningProgram);
    // Through the editor and back: the editor had its turn with the keyboard, and Run must take
    // the focus away as well as hide it.
    window->editSourceCommand();
    window->runCommand();
    ASSERT_TRUE(window->editor()->isHidden());
    EXPECT_NE(window->focusWidget(), window->editor()) << "the keyboard focus is on the view";
    const QString before = window->editor()->toPlainText();
    // Tries two ways in: events sent right to the hidden editor, and events sent to whatever has
    // the focus, which might pass them on. A window without a focus widget gives null and is
    // skipped.
    for (QWidget* target : {static_cast<QWidget*>(window->editor()), window->focusWidget()}) {
        if (!target) continue;
        SendKey(target, Qt::Key_X, Qt::NoModifier, u"x"_qs);
        SendKey(target, Qt::Key_Return, Qt::NoModifier, u"\r"_qs);
        SendKey(target, Qt::Key_Tab, Qt::NoModifier, u"\t"_qs);
        // Text from an input method comes in an event of its own and not as key presses, so
        // blocking the keys would not stop it.
        QInputMethodEvent compose;
        compose.setCommitString(u"表"_qs);
        QApplication::sendEvent(target, &compose);
    }
    EXPECT_EQ(window->editor()->toPlainText(), before);
    EXPECT_FALSE(window->editor()->isModified());
    EXPECT_FALSE(window->isWindowModified());
    // Shown again, the editor takes keys as before.
    window->editSourceCommand();
    // The counterpart to the checks above: the block must end when the editor is shown again.
    SendKey(window->editor(), Qt::Key_X, Qt::NoModifier, u"x"_qs);
    EXPECT_NE(window->editor()->toPlainText(), before);
}

TEST_F(HostWindowTest, StatusPromptsShowTheirFirstLineAndTheRestIsTheTooltip) {
    window->show();
    struct Case {
        const char* action;
        QString prompt;
        QString tooltip;
    };
    // An empty `tooltip` means that the case makes no statement about the tool tip, not that it
    // has to be empty.
    const Case cases[] = {
        {"new", u"新規にファイルを作成"_qs, u"新規ファイル"_qs},
        {"open", u"既存のファイルを開く"_qs, u"開く"_qs},
        {"about", u"プログラム情報、バージョン、著作権を表示"_qs, u"バージョン情報"_qs},
        {"run", u"プログラムを実行します。"_qs, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        QAction* a = window->action(QString::fromUtf8(c.action));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->statusTip(), c.prompt);
        if (!c.tooltip.isEmpty()) {
            EXPECT_EQ(a->toolTip(), c.tooltip);
        }
        // Sends the status tip to the window as pointing at the menu item would, so the way into
        // the status bar is tested and not just the stored text.
        a->showStatusText(window.get());
        EXPECT_EQ(window->statusBar()->currentMessage(), c.prompt);
    }
    for (QAction* a : window->findChildren<QAction*>())
        EXPECT_FALSE(a->statusTip().contains(u'\n')) << a->statusTip().toStdString();
}

TEST_F(HostWindowTest, TheWindowAndTheAboutBoxCarryTheApplicationIcon) {
    EXPECT_FALSE(window->windowIcon().pixmap(32, 32).isNull());
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    bool iconShown = false;
    // Has to be queued before the action is triggered: the about box runs its own event loop and
    // trigger() does not return until the box closes. The timer fires inside that loop, looks for
    // a label with a picture and closes the box. `iconShown` is still alive then, since this
    // function is waiting.
    QTimer::singleShot(0, [&iconShown] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box) return;
        for (QLabel* label : box->findChildren<QLabel*>())
            if (!label->pixmap().isNull()) iconShown = true;
        box->close();
    });
    window->action(u"about"_qs)->trigger();
    EXPECT_TRUE(iconShown);
}

TEST_F(HostWindowTest, NewAndOpenLeaveTheDocumentUnmodified) {
    Start(kRunningProgram);
    window->action(u"new"_qs)->trigger();
    Pump(20);
    EXPECT_FALSE(window->editor()->isModified());
    EXPECT_FALSE(window->isWindowModified());
    // windowTitle() returns the raw text. Qt draws the `[*]` as a star while the window is marked
    // as modified and as nothing otherwise, so the placeholder has to be in the title.
    EXPECT_EQ(window->windowTitle(), u"zerva[*] - wendle"_qs);
    const QString path = WriteFile(u"plain.txt"_qs, "void main()\r\n{\r\n}\r\n");
    window->editSourceCommand();
    window->editor()->replaceSelectedText(u"x"_qs);
    saveAnswer = QMessageBox::Discard;
    ASSERT_TRUE(window->files()->openFile(path));
    EXPECT_FALSE(window->isWindowModified());
}

TEST_F(HostWindowTest, CompileErrorMessagesComeAtStartAndGoWithTheNextDocument) {
    // The error is the `;` on the fourth line: four spaces, `a`, a space, `=` and a space put it
    // in column 9. The message counts from 1 and says 4:9, while the marked line counts from 0 and
    // is 3.
    const std::string bad = "int a;\nvoid main()\n{\n    a = ;\n}\n";
    Start(bad);
    QLabel* line = window->view()->messageLine();
    EXPECT_FALSE(window->editor()->isHidden());
    EXPECT_EQ(window->editor()->markedErrorLine(), 3);
    EXPECT_FALSE(line->isHidden()) << "start-up shows the message as well as the mark";
    EXPECT_EQ(line->text(), u"4:9: Value Expected."_qs);

    window->files()->newDocument();
    EXPECT_TRUE(line->isHidden());

    window->editor()->setPlainText(QString::fromStdString(bad));
    window->runCommand();
    EXPECT_FALSE(line->isHidden());
    const QString good = WriteFile(u"good.txt"_qs, "void main()\n{\n}\n");
    // The editor is showing, so the file is loaded without a Run. The old message must go all the
    // same, as it speaks of a text that is no longer there.
    ASSERT_TRUE(window->files()->openFile(good));
    EXPECT_TRUE(line->isHidden());
    // A file with its own error brings its own message.
    const QString broken = WriteFile(u"broken.txt"_qs, QByteArray::fromStdString(bad));
    window->editor()->setPlainText(QString::fromStdString(bad));
    window->runCommand();
    ASSERT_TRUE(window->files()->openFile(broken));
    // The file has the very same error as the text before it. A message still showing would
    // therefore be the old one left standing, because nothing has compiled the new text.
    EXPECT_TRUE(line->isHidden()) << "opened while editing: loaded, not compiled";
}

TEST_F(HostWindowTest, QtsOwnDialogTextsAreJapanese) {
    ASSERT_GE(HostLoadTranslations(), 1) << "qt6-translations-l10n (scripts/setup) is missing";
    EXPECT_EQ(QLocale().language(), QLocale::Japanese);
    for (const auto& [context, text] :
         {std::pair{"QFileDialog", "Look in:"}, std::pair{"QPlatformTheme", "Cancel"},
          std::pair{"QPrintDialog", "Print"}}) {
        // translate() returns the source text when it finds no translation, so any difference
        // shows that one was loaded. The three contexts cover the file dialog, the standard
        // buttons and the print dialog.
        const QString translated = QCoreApplication::translate(context, text);
        EXPECT_NE(translated, QString::fromUtf8(text)) << context << " " << text;
    }
}

TEST_F(HostWindowTest, AFileNamedAtStartJoinsTheRecentFiles) {
    const QString path = WriteFile(u"named.txt"_qs, kRunningProgram);
    EXPECT_TRUE(HostPrepareDocument(path));
    // No window is shown and no world started here: preparing the document is enough to enter it,
    // under its absolute path.
    EXPECT_EQ(window->files()->recentFiles().value(0), QFileInfo(path).absoluteFilePath());
    bool shown = false;
    for (QAction* a : window->fileMenu()->actions())
        if (a->text() == u"&1 "_qs + QFileInfo(path).absoluteFilePath() && a->isVisible()) shown = true;
    EXPECT_TRUE(shown);
}

}  // namespace
