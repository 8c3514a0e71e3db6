// The application core in process: program path, new document, start-up,
// the Run and Edit source commands, loading, the idle step and the demo.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "AppFixture.h"
#include "CliRunner.h"
#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "KelWorld.h"
#include "input/Joystick.h"
#include "machine/Machine.h"
#include "scene/MdfReader.h"
#include "scene/ObjectTable.h"

namespace {

std::string Published(const char* key) {
    _KelCBData* data = KelCBGetValue(key);
    return data && data->type == 'C' && data->value.str ? data->value.str : "<none>";
}

void* PublishedPointer(const char* key) {
    _KelCBData* data = KelCBGetValue(key);
    return data && data->type == 'p' ? data->value.p : nullptr;
}

// The odd negative number stands for a missing context or value area, so it cannot pass for a
// counter. The cell index is not checked: pass only cells that the running program declares.
int32_t GlobalCell(MachineContext* context, int cell) {
    return context && context->valueArea ? context->valueArea[cell] : -12345;
}

// A program that counts its frames in global cell 0.
const std::string kCounter = "int n;\nvoid main() { while (1) { n = n + 1; Render(); } }\n";

using AppCore = AppFixture;

TEST_F(AppCore, ProgramPathIsPublishedWithATrailingSlash) {
    // Linux resolves this link to the running test binary, which gives the expected path
    // independently of the application. The fixture's SetUp has already published the value under
    // test.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(Published(kKeyExeName), exe.string());
    EXPECT_EQ(Published(kKeyPathExe), exe.parent_path().string() + "/");
}

TEST_F(AppCore, TheDataFolderIsShareZervaBesideTheProgramsFolder) {
    struct Case {
        const char* programDirectory;  // "path.exe"; null: not published
        const char* dataDirectory;
    } cases[] = {
        {"/usr/bin/", "/usr/share/zerva/"},
        {"/usr/local/bin/", "/usr/local/share/zerva/"},
        {"/tmp/unpacked/usr/bin/", "/tmp/unpacked/usr/share/zerva/"},
        {"/opt/zerva/bin/../bin/", "/opt/zerva/share/zerva/"},
        {"/", "/share/zerva/"},
        {nullptr, ""},
    };
    // Each pass replaces the published program path and asks for the data folder again. The last
    // component is dropped and share/zerva/ added, so /usr/bin/ gives /usr/share/zerva/. The root
    // has nothing to drop, "bin/../bin/" is normalised first, and an unpublished path gives an
    // empty string.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.programDirectory ? c.programDirectory : "(none)");
        KelCBSendValue(kKeyPathExe, c.programDirectory);
        EXPECT_EQ(AppDataDirectory(), c.dataDirectory);
    }
    // Puts the real program path back after the invented ones.
    AppPublishProgramPath();
}

TEST_F(AppCore, FirstNewDocumentReadsAutoexecOrTakesTheDemo) {
    const std::string folder = TestFolder("newdoc");
    // Points the program path at the test folder, which is where the first new document looks for
    // autoexec.txt.
    KelCBSendValue(kKeyPathExe, (folder + "/").c_str());
    struct Case {
        const char* name;
        bool file;       // write autoexec.txt
        bool directory;  // make autoexec.txt a folder (unreadable as a file)
        std::string bytes;
    } cases[] = {
        {"no file: the demo", false, false, ""},
        {"a file: its bytes, CR LF and all", true, false,
         std::string("int a;\r\nvoid main() { }\r\n\0x", 28)},
        {"an empty file: an empty program", true, false, ""},
        {"a folder of that name: the demo", false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the first new document after a reset reads autoexec.txt or takes the demo, so
        // without this reset each case after the first would just get an empty document.
        AppResetForTesting();
        AppSetHooks(AppHooks{});
        Ui() = UiRecord{};
        AppHooks hooks;
        hooks.setTitle = [](void*, const char* title) { Ui().titles.push_back(title); };
        AppSetHooks(hooks);
        const std::string path = folder + "/autoexec.txt";
        // The previous case may have left a file or a folder under this name, and remove_all
        // clears either.
        std::filesystem::remove_all(path);
        if (c.file) WriteFile(path, c.bytes);
        if (c.directory) std::filesystem::create_directory(path);

        EXPECT_FALSE(AppDocumentStarted());
        EXPECT_TRUE(AppNewDocument());
        EXPECT_TRUE(AppDocumentStarted());
        if (c.file) {
            // The comparison covers the full length, so a zero byte inside the file must survive,
            // and CR LF must not be converted on this path.
            EXPECT_EQ(AppDocumentText(), c.bytes);
            EXPECT_EQ(Ui().titles, std::vector<std::string>{path});
        } else {
            EXPECT_EQ(AppDocumentText(), AppDemoProgram());
            EXPECT_TRUE(Ui().titles.empty());
        }
        // Every later new document is empty.
        EXPECT_TRUE(AppNewDocument());
        EXPECT_EQ(AppDocumentText(), "");
    }
}

TEST_F(AppCore, StartUpPublishesTheWorldAndRunsTheDocument) {
    _KelHall* hall = StartWith(kCounter);
    ASSERT_NE(hall, nullptr);
    EXPECT_EQ(PublishedPointer(kKeyMainWindow), view_);
    EXPECT_EQ(PublishedPointer(kKeyCMainWindow), view_);
    EXPECT_EQ(PublishedPointer(kKeyHall), hall);
    EXPECT_EQ(AppHall(), hall);
    EXPECT_EQ(hall->window, view_);
    EXPECT_TRUE(JoystickOpened());
    // The emulation message depends on the hardware of the machine running the test, so it is
    // checked only when no joystick is present.
    if (!JoystickHasDevice()) {
        ASSERT_EQ(Ui().messageBoxes.size(), 1u);
        EXPECT_EQ(Ui().messageBoxes[0].first, "Joystick not found.\nUse Left Button");
        EXPECT_EQ(Ui().messageBoxes[0].second, "Joystick Emulation");
    }
    EXPECT_EQ(Ui().editorTexts, std::vector<std::string>{kCounter});
    EXPECT_TRUE(Ui().compileErrors.empty());
    MachineContext* context = ActiveContext();
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(Idle());
    // Each idle step runs the program up to its next Render, so two steps leave the counter at 2.
    EXPECT_EQ(GlobalCell(context, 0), 2);

    // Start-up happens once.
    EXPECT_EQ(AppStart(NewView()), hall);
    // The second start was given another view, yet the same context is still active: nothing was
    // compiled again. NewView also replaced view_, so checks against the first view have to come
    // before this point.
    EXPECT_EQ(ActiveContext(), context);
}

TEST_F(AppCore, StartUpShowsACompileErrorWithoutMessageLine) {
    const std::string bad = "int a;\nvoid main() {\n  a = ;\n}\n";
    StartWith(bad);
    EXPECT_EQ(ActiveContext(), nullptr);
    ASSERT_EQ(Ui().compileErrors.size(), 1u);
    EXPECT_EQ(Ui().compileErrors[0].first, bad);
    // The offset is that of the semicolon, where a value was expected: "= ;" begins at 25 in this
    // text, so the expected offset is 27.
    EXPECT_EQ(Ui().compileErrors[0].second, int(bad.find("= ;") + 2));
    EXPECT_TRUE(Ui().messages.empty());
    EXPECT_FALSE(Idle()) << "no program: the idle step rests";
}

TEST_F(AppCore, RunCommandConvertsLineEndsAndStartsTheNewProgram) {
    StartWith(kCounter);
    // Set directly in the record, so that the hide recorded below is a real change from a visible
    // editor.
    Ui().editorVisible = true;
    MachineContext* old = ActiveContext();
    ASSERT_TRUE(Idle());

    const std::string crlf = "int m;\r\nvoid main() {\r\n  m = 9;\r\n  Render();\r\n}\r\n";
    EXPECT_TRUE(AppRun(crlf));
    EXPECT_EQ(AppDocumentText(), "int m;\nvoid main() {\n  m = 9;\n  Render();\n}\n");
    EXPECT_EQ(Ui().editorShown, std::vector<bool>{false});
    EXPECT_EQ(Ui().messages, std::vector<std::string>{""}) << "the message line is hidden";
    EXPECT_EQ(Ui().focusCount, 1);
    MachineContext* fresh = ActiveContext();
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, old);
    EXPECT_TRUE(Idle());
    // Cell 0 is now m of the new program. The single idle step ran to its Render, after the
    // assignment of 9.
    EXPECT_EQ(GlobalCell(fresh, 0), 9);
}

TEST_F(AppCore, RunCommandWithACompileErrorKeepsTheOldProgram) {
    StartWith(kCounter);
    MachineContext* running = ActiveContext();
    // Brings the counter to 1 before the failed run, so the 2 checked at the end proves that the
    // old program continued and was not restarted.
    ASSERT_TRUE(Idle());

    const std::string bad = "int a;\r\nvoid main() {\r\n  a = ;\r\n}\r\n";
    const std::string converted = "int a;\nvoid main() {\n  a = ;\n}\n";
    EXPECT_FALSE(AppRun(bad));
    EXPECT_EQ(AppDocumentText(), converted);
    EXPECT_EQ(Ui().messages, std::vector<std::string>{"Value Expected."});
    ASSERT_EQ(Ui().compileErrors.size(), 1u);
    EXPECT_EQ(Ui().compileErrors[0].first, converted);
    // Offsets count in the converted text. The semicolon is at 27 there but at 29 in the CR LF
    // source, because two line ends come before it.
    EXPECT_EQ(Ui().compileErrors[0].second, int(converted.find("= ;") + 2));
    EXPECT_TRUE(Ui().editorShown.empty()) << "the error display shows the editor itself";
    EXPECT_EQ(ActiveContext(), running);
    EXPECT_TRUE(Idle());
    EXPECT_EQ(GlobalCell(running, 0), 2) << "the old program goes on counting";
}

TEST_F(AppCore, EditSourceStopsTheProgramAndShowsTheEditor) {
    StartWith(kCounter);
    ASSERT_NE(ActiveContext(), nullptr);
    AppEditSource("editor text\r\n");
    EXPECT_EQ(ActiveContext(), nullptr);
    EXPECT_EQ(Ui().editorShown, std::vector<bool>{true});
    // The text reaches the editor as given, with its CR LF; only AppRun converts line ends.
    EXPECT_EQ(Ui().editorTexts.back(), "editor text\r\n");
}

TEST_F(AppCore, LoadingAFileRunsItOnlyWhileTheSceneShows) {
    StartWith(kCounter);
    const std::string path = TestFolder("load") + "/program.txt";
    const std::string bytes = "int q;\r\nvoid main() { q = 3; Render(); }\r\n";
    WriteFile(path, bytes);

    // The editor showing: loaded, the program stopped, nothing started.
    Ui().editorVisible = true;
    ASSERT_TRUE(AppLoadFile(path));
    // Loading alone keeps the file's bytes, CR LF included.
    EXPECT_EQ(AppDocumentText(), bytes);
    EXPECT_EQ(Ui().editorTexts.back(), bytes);
    EXPECT_EQ(Ui().titles.back(), path);
    EXPECT_EQ(ActiveContext(), nullptr);

    // The scene showing: run at once, as the Run command does.
    Ui().editorVisible = false;
    ASSERT_TRUE(AppLoadFile(path));
    MachineContext* context = ActiveContext();
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(Idle());
    EXPECT_EQ(GlobalCell(context, 0), 3);

    // A file that cannot be read changes nothing.
    EXPECT_FALSE(AppLoadFile(path + ".missing"));
    // The context from the successful load is still the active one, so a failed read must be
    // noticed before the running program is stopped.
    EXPECT_EQ(ActiveContext(), context);
}

TEST_F(AppCore, IdleStepRendersOnceWhenNoProgramRuns) {
    // The program builds a scene and ends without rendering it.
    StartWith(
        "void main() {\n  int s;\n  s = CreateStage();\n  Color(s, 0x30A050);\n"
        "  CreateCamera(s, 20, 20, 200, 100);\n}\n");
    EXPECT_TRUE(Idle()) << "the slice in which the program ended";
    EXPECT_EQ(ActiveContext(), nullptr);

    // The world publishes its frame rate once every 16 frames, so 16 idle
    // steps that each render once publish it exactly once.
    auto sends = [] {
        // The sequence number of the entry serves as a count of sends. It is 0 while the key has
        // never been published.
        _KelCBData* data = KelCBGetValue(kKeyScreenUpdate);
        return data ? data->sequence : 0;
    };
    const int32_t before = sends();
    for (int i = 0; i < 16; ++i) EXPECT_FALSE(Idle()) << "no program: rest until the next event";
    EXPECT_GT(sends(), before);
    const int32_t once = sends();
    for (int i = 0; i < 16; ++i) Idle();
    EXPECT_GT(sends(), once);

    const std::vector<KelWindow*> cameras = KelWinChildren(view_);
    ASSERT_EQ(cameras.size(), 1u);
    const KelPicture* picture = KelWinLastPicture(cameras[0]);
    ASSERT_TRUE(picture && !picture->pixels.empty());
    // For an even height, half the pixel count is the first pixel of the middle row: in a 200 by
    // 100 picture, index 10000 is row 50, column 0. The mask drops the top byte and leaves the
    // colour given to the stage.
    EXPECT_EQ(picture->pixels[picture->pixels.size() / 2] & 0xFFFFFF, 0x30A050u);
}

TEST_F(AppCore, TrialMainRunsTheDemo) {
    StartWith("void main() { }\n");
    EXPECT_TRUE(Idle());
    // Shows that the empty program has ended, so the context found after TrialMain can only be the
    // demo's.
    ASSERT_EQ(ActiveContext(), nullptr);
    TrialMain();
    ASSERT_NE(ActiveContext(), nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Idle());
    EXPECT_TRUE(Ui().compileErrors.empty());
}

// The demo played for a number of frames from the same start, with the
// stick and buttons held as given; answers the composed view.
class Demo : public AppFixture {
protected:
    // The order makes runs comparable. The stick and buttons are neutral and the clock is back at
    // its first value before the demo starts, and the given input is applied only afterwards. The
    // view from the first call is reused by later ones.
    KelPicture Play(int frames, int dx, int dy, uint8_t button0, uint8_t button1) {
        if (!AppHall()) StartWith("void main() { }\n");
        SetMouseStick(0, 0);
        SetMouseStickButton(0, 0);
        SetMouseStickButton(1, 0);
        RewindClock();
        // Must follow RewindClock, so that the time base is taken from the rewound clock and not
        // from where the previous play ended.
        SetTimeBase();
        EXPECT_TRUE(AppRun(AppDemoProgram()));
        SetMouseStick(dx, dy);
        SetMouseStickButton(0, button0);
        SetMouseStickButton(1, button1);
        for (int i = 0; i < frames; ++i) EXPECT_TRUE(Idle());
        return KelWinCompose(view_);
    }
};

bool Same(const KelPicture& a, const KelPicture& b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

TEST_F(Demo, PlaysItsMotionsAndReactsToTheStickAndButtons) {
    const KelPicture still = Play(20, 0, 0, 0, 0);
    // The comparisons below rest on this one: only if equal input gives equal pixels can a
    // difference be put down to the changed input.
    ASSERT_TRUE(Same(still, Play(20, 0, 0, 0, 0))) << "the same input gives the same picture";
    EXPECT_FALSE(Same(still, Play(40, 0, 0, 0, 0))) << "the motions move the figure";
    EXPECT_FALSE(Same(still, Play(20, 150, 0, 0, 0))) << "the stick turns the figure";
    EXPECT_FALSE(Same(still, Play(20, 0, 150, 0, 0))) << "the stick moves the camera";
    // The stick is pushed as far as in the two cases above, yet the picture must equal the
    // untouched one.
    EXPECT_TRUE(Same(still, Play(20, 150, 150, 1, 0))) << "button 0 held: the stick does nothing";
    EXPECT_FALSE(Same(still, Play(20, 0, 0, 0, 1))) << "button 1 finishes the motions";
}

}  // namespace

namespace {

std::vector<std::string> g_guiArgs;
// The value 17 differs from the status 2 that ZervaMain gives without an interface, so the result
// shows whether this function was called.
int FakeGui(int argc, char** argv) {
    g_guiArgs.assign(argv, argv + argc);
    return 17;
}

// Without a mode option the command line goes to the desktop interface with
// its arguments untouched, when there is a display for it.
TEST(ZervaMainGui, StartsTheDesktopInterfaceWithTheWholeCommandLine) {
    const char* saved[3] = {};
    const char* names[3] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    std::string keep[3];
    for (int i = 0; i < 3; ++i) {
        if (const char* v = std::getenv(names[i])) {
            // The value is copied because unsetenv may invalidate the pointer from getenv. A null
            // in saved means the variable was not set, which keeps it apart from one set to an
            // empty value.
            keep[i] = v;
            saved[i] = keep[i].c_str();
        }
        unsetenv(names[i]);
    }
    std::string a0 = "zerva", a1 = "-style", a2 = "fusion", a3 = "program.txt";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};

    g_guiArgs.clear();
    EXPECT_EQ(ZervaMain(4, argv, FakeGui), 2) << "no display";
    EXPECT_TRUE(g_guiArgs.empty());

    // This variable alone is enough for the interface to start, though both display variables are
    // still unset.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_EQ(ZervaMain(4, argv, FakeGui), 17);
    EXPECT_EQ(g_guiArgs, (std::vector<std::string>{"zerva", "-style", "fusion", "program.txt"}));
    EXPECT_EQ(ZervaMain(4, argv, nullptr), 2) << "a build without the desktop interface";

    unsetenv("QT_QPA_PLATFORM");
    for (int i = 0; i < 3; ++i)
        if (saved[i]) setenv(names[i], saved[i], 1);
}

// A long motion load calls the host's keepResponsive as it parses; the
// Stop the host sees there ends the load: LoadMotion answers -1.
TEST_F(AppCore, ALongLoadKeepsTheHostResponsiveAndStopsOnStop) {
    // Static, so that the hooks below can count without capturing anything; the reset on the next
    // line covers repeated runs in one process.
    static int calls;
    calls = 0;
    // Starting from the installed hooks keeps the fixture's user pointer, which the callback
    // checks.
    AppHooks hooks = AppGetHooks();
    hooks.keepResponsive = [](void* user) {
        EXPECT_EQ(user, &Ui());
        ++calls;
        RequestLoadStop();
    };
    AppSetHooks(hooks);
    const std::string dir = TestFolder("long-load");
    std::string text;
    // Makes about 7.6 million bytes from only 20 distinct part names, enough parsing for the
    // callback to be reached.
    for (int i = 0; i < 300000; ++i) text += "partsname \"p" + std::to_string(i % 20) + "\"\nscale = 2\n";
    WriteFile(dir + "/long.mdf", text);
    // LoadMotion is given a bare file name, so the published program path must lead to this
    // folder.
    KelCBSendValue(kKeyPathExe, (dir + "/").c_str());
    EXPECT_EQ(LoadMotion("long.mdf"), -1);
    EXPECT_GE(calls, 1);
    EXPECT_EQ(LoadMotion("long.mdf"), -1);  // after a Stop every load fails at once
    ClearLoadStop();                        // as the next program's start does
    // This callback only counts. With the earlier one still installed, the next load would be
    // stopped again.
    hooks.keepResponsive = [](void*) { ++calls; };
    AppSetHooks(hooks);
    EXPECT_GE(LoadMotion("long.mdf"), 0);  // no Stop: it loads
    AppPublishProgramPath();
}

}  // namespace
