// The zerva command line: its options parsed into a record, then the mode
// they ask for run (HeadlessRunner, --check, --listing, --help, --version);
// everything else starts the desktop interface.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CheckMode.h"
#include "FileBytes.h"
#include "app/ProgramText.h"
#include "HeadlessOutputs.h"
#include "HeadlessRunner.h"
#include "HeadlessWatch.h"
#include "KelUtils.h"
#include "app/App.h"
#include "app/Headless.h"
#include "app/PoseShot.h"
#include "compiler/Compiler.h"
#include "machine/Disassemble.h"
#include "machine/Machine.h"
#include "record/OutputFile.h"
#include "record/Recording.h"
#include "scene/ProgramFiles.h"

namespace {

// ZERVA_VERSION has to be a string literal, because the two parts are joined at compile time.
constexpr const char kVersion[] = "zerva " ZERVA_VERSION;

// The ranges and defaults quoted here are plain text, not derived from the parser's numbers, so a
// changed limit has to be edited in both places. The text is printed with fputs; given to printf
// as a format, the "%d" in it would be taken for a conversion.
constexpr const char kHelp[] =
    "Usage: zerva [FILE]\n"
    "       zerva --headless [--frames N] [--size WxH] [--shot FILE.png] [--globals [--format json]]\n"
    "                        [--record FILE [--fps N] [--every N]] [--timeout SECONDS]\n"
    "                        [--stall SECONDS] [--watch-at LINE [--watch-limit N]] [--quiet]\n"
    "                        [--verbose] [FILE]\n"
    "       zerva --check [--warnings=error|none] [-W no-NAME] [--format json] FILE\n"
    "       zerva --listing FILE\n"
    "       zerva --pose FIGURE.adf [MOTION.mdf] --shot OUT.png [--size WxH] [--turn DEGREES]\n"
    "       zerva --pose-editor [FIGURE.adf]\n"
    "       zerva --help | --version\n"
    "\n"
    "Without options zerva opens its window and runs FILE, or \"autoexec.txt\"\n"
    "beside the program, or the built-in demo (this needs a display).\n"
    "\n"
    "  --headless      run without a display: the program (FILE, else\n"
    "                  \"autoexec.txt\" beside the program, else the demo) runs\n"
    "                  until it has called Render N times or has ended\n"
    "  --frames N      the number of Render calls to run, 0 to 100000000\n"
    "                  (default 60; 0 runs nothing)\n"
    "  --size WxH      the size of the 3D view in pixels, each 1 to 8192\n"
    "                  (default 640x480; at most 4096x4096 with --record)\n"
    "  --shot FILE.png write the 3D view with its camera windows as a PNG\n"
    "                  picture at the end (without it no picture is written)\n"
    "  --globals       print every global variable at the end, one a line:\n"
    "                  name, type and value; a vector as three numbers, an\n"
    "                  array element by element as name[k]. A program that\n"
    "                  has ended (by Exit, or at the end of its code) shows\n"
    "                  the values it had then.\n"
    "  --format json   with --globals: print one JSON object instead, with\n"
    "                  \"globals\" (name, type and value of each; an array's\n"
    "                  value is the list of its elements), \"exitReason\"\n"
    "                  (see below), \"framesDrawn\", \"virtualTime\" (seconds)\n"
    "                  and, when an output was not written, \"error\" (why);\n"
    "                  the --watch-at text goes to standard error then\n"
    "  --record FILE   write every frame drawn (the 3D view with its camera\n"
    "                  windows, as --shot): FILE.mp4 (H.264), FILE.webm (VP9),\n"
    "                  FILE.gif, or numbered PNGs for a name with %d ending\n"
    "                  in .png (frames/f%04d.png, numbered from 1); MP4 and\n"
    "                  WebM repeat the last column or row of an odd size\n"
    "  --fps N         the frame rate of the recorded file, 1 to 1000 (a GIF:\n"
    "                  1 to 100; default 60, the virtual clock's)\n"
    "  --every N       record one frame in N (frames N, 2N, ...), 1 to\n"
    "                  100000000; with --fps 60/N the file plays at the run's\n"
    "                  speed\n"
    "  --timeout SECONDS\n"
    "                  stop the run after this much wall-clock time, above 0\n"
    "                  and at most 1000000 (default: no limit)\n"
    "  --stall SECONDS stop the run when the program has not called Render for\n"
    "                  this much wall-clock time, 0 to 1000000 (default 10;\n"
    "                  0: never)\n"
    "  --quiet         no message boxes and no progress line on standard error\n"
    "  --verbose       FFmpeg's own log lines on standard error\n"
    "  --watch-at LINE each time the statement at LINE starts (the first line\n"
    "                  at or after LINE that has one), print the call stack,\n"
    "                  innermost first, with each frame's parameters and\n"
    "                  locals, then the globals (LINE: 1 to 100000000)\n"
    "  --watch-limit N stop watching after N stops, 1 to 100000000 (default\n"
    "                  100); the program runs on\n"
    "  --check FILE    compile FILE only: print its compile error, if any, then\n"
    "                  its warnings (\"FILE:LINE:COLUMN: warning: MESSAGE [NAME]\")\n"
    "                  on standard error; silent when it compiles without one\n"
    "  --warnings=error  with --check: exit 1 when there is any warning\n"
    "  --warnings=none   with --check: no warnings\n"
    "  -W no-NAME      with --check: leave out the warning NAME\n"
    "                  (docs/errors.md lists them)\n"
    "  --format json   with --check: print the error and the warnings as one\n"
    "                  JSON list on standard output (file, line, column,\n"
    "                  severity, name, message)\n"
    "  --listing FILE  print the disassembly of FILE's code image, each\n"
    "                  statement's source line before its code\n"
    "  --pose FIGURE   draw FIGURE in the pose of MOTION as a PNG without a\n"
    "                  display (the camera frames the figure; --turn walks it\n"
    "                  round)\n"
    "  --pose-editor   open the pose editor on FIGURE (default: the sample\n"
    "                  fighter; this needs a display)\n"
    "  --help          print this text\n"
    "  --version       print the version\n"
    "\n"
    "Compile errors are printed as FILE:LINE:COLUMN: message.\n"
    "\n"
    "The clock in headless mode is virtual: it starts at 0, advances 1/60 s\n"
    "at every Render and by the requested time at every Sleep, and nothing\n"
    "waits, so runs take no longer than their computing and GetTime, Sleep\n"
    "and motions behave as at 60 frames per second. The limits --timeout and\n"
    "--stall are measured on the wall clock; when one stops the run, zerva\n"
    "says which and at which line of the program it was (builds without\n"
    "the machine's instruction budget look at them, and at signals, only at\n"
    "each Render).\n"
    "When standard error is a terminal a progress line shows the frames\n"
    "drawn. Message boxes are lines \"zerva: CAPTION: TEXT\" on standard\n"
    "error, each text once.\n"
    "\n"
    "The outputs are checked before the run: each must be a regular file or a\n"
    "new name in a writable folder, and neither may be the program file or the\n"
    "other output. Each file is written under a temporary name beside it and\n"
    "takes its name only when complete; a recording without frames writes no\n"
    "file. SIGINT, SIGTERM and SIGHUP end a headless run at the next frame\n"
    "(or slice): the recording is finished, the picture and the globals are\n"
    "written, and the exit status is 128 + the signal's number; a second\n"
    "signal ends zerva at once. With --timeout, a run that still has not\n"
    "ended 10 s after the limit (a write that blocks) ends with status 4.\n"
    "\n"
    "Exit reasons (\"exitReason\" of --format json):\n"
    "  frames         the program called Render N times\n"
    "  ended          the program returned from main or called Exit\n"
    "  fault          the program stopped on a run-time fault\n"
    "  timeout        --timeout stopped the run\n"
    "  stall          --stall stopped the run\n"
    "  signal         SIGINT, SIGTERM or SIGHUP ended the run\n"
    "  record-failed  the recording was not written (or had no frame)\n"
    "  shot-failed    the --shot picture was not written\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  the program does not compile\n"
    "  2  wrong command line (an option's value, or an output that may not\n"
    "     be written), or no display for the window\n"
    "  3  no FILE given (an empty name), FILE could not be read, or the\n"
    "     picture or recording was not written (record-failed, shot-failed)\n"
    "  4  headless: --timeout or --stall stopped the run\n"
    "  5  headless: the program stopped on a run-time fault (call overflow and\n"
    "     the like); its reason and line are printed\n"
    "  128+N  headless: signal N (SIGINT 2, SIGHUP 1, SIGTERM 15) ended the run\n";

// Compiles a file for --check and --listing; prints the error line when it
// does not compile.
std::optional<CompileResult> CompileFile(const std::string& path, int* status, std::string* read = nullptr) {
    // On success the caller owns the code image in the result and has to release it with
    // FreeCodeImage. On nullopt the message is already printed, `status` holds the exit status and
    // there is nothing to free.
    std::string text;
    if (path.empty()) {
        std::fprintf(stderr, "zerva: no program file given\n");
        *status = kExitFile;
        return std::nullopt;
    }
    if (!ReadProgramText(path, &text)) {
        std::fprintf(stderr, "zerva: cannot read %s\n", path.c_str());
        *status = kExitFile;
        return std::nullopt;
    }
    CompileResult result = CompileText(text.c_str(), text.size());
    if (result.errorMessage) {
        // The error is an offset into the source, so the text goes along to let it be turned into
        // a line and column.
        PrintCompileError(path, text, result.errorMessage, result.errorOffset);
        FreeCodeImage(result.image);
        *status = kExitCompileError;
        return std::nullopt;
    }
    *status = kExitOk;
    // The source is handed out only after a successful compile; on failure `read` keeps its old
    // content.
    if (read) *read = text;
    return result;
}

// Reads a plain decimal number within [low, high]. Signs, blanks and an empty text are refused,
// and `out` is written only on success, so a default stored there survives a bad value.
bool ParseCount(const std::string& text, long low, long high, long* out) {
    // Nine digits reach at most 999999999, which fits even a 32-bit long, so the loop cannot
    // overflow. The largest limit in use, 100000000, has exactly nine digits. Leading zeros count
    // towards the length.
    if (text.empty() || text.size() > 9) return false;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return false;
    *out = value;
    return true;
}

// A number of seconds: digits with an optional fraction, at most 10^6.
bool ParseSeconds(const std::string& text, double* out) {
    // Accepts forms such as "2.5", ".5" and "5.". A sign, an exponent or a second point ends the
    // loop with false, so strtod never sees "inf", "nan" or hexadecimal text.
    if (text.empty() || text.size() > 16) return false;
    bool digits = false, point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            digits = true;
        else if (c == '.' && !point)
            point = true;
        else
            return false;
    }
    // A lone "." passes the loop, since a point is allowed, but has no digit and is refused here.
    if (!digits) return false;
    const double value = std::strtod(text.c_str(), nullptr);
    // Zero is accepted because --stall uses it for "never"; --timeout rules it out itself.
    if (!(value >= 0 && value <= 1e6)) return false;
    *out = value;
    return true;
}

bool ParseSize(const std::string& text, int* width, int* height) {
    // "640x480" splits at index 3 into "640" and "480". Only the first x splits, so "640x480x2"
    // leaves "480x2" for the height, which ParseCount refuses.
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    // Both numbers go into locals first, so the caller's size is never left half changed.
    long w = 0, h = 0;
    if (!ParseCount(text.substr(0, x), 1, 8192, &w) || !ParseCount(text.substr(x + 1), 1, 8192, &h))
        return false;
    *width = int(w);
    *height = int(h);
    return true;
}

// Also the answer to --format without a mode that takes it, which is why that option is in the
// list although ParseCheckOption reads it.
constexpr const char kHeadlessOnly[] =
    "--frames, --size, --shot, --globals, --format, --record, --fps, --every, --timeout, --stall, "
    "--quiet and --verbose need --headless";

constexpr const char kCheckOnly[] = "--warnings and -W go with --check";

// The options for batch runs: limits, recording, output. Answers whether
// `arg` was one of them; `problem` says what is wrong with its value.
bool ParseBatchOption(const std::string& arg, const std::function<bool(std::string*)>& takeValue,
                      HeadlessOptions* options, std::string* problem) {
    // Follows the same protocol as ParseCheckOption: false with an empty `problem` means the
    // option is unknown here, and the caller tells the two kinds of false apart by that.
    std::string text;
    if (arg == "--quiet") {
        options->quiet = true;
    } else if (arg == "--verbose") {
        options->verbose = true;
    } else if (arg == "--timeout" || arg == "--stall") {
        double seconds = 0;
        // The value is taken first and then judged, and the zero test applies to --timeout alone:
        // "--timeout 0" is an error, while "--stall 0" is stored and turns that limit off.
        if (!takeValue(&text) || !ParseSeconds(text, &seconds) || (arg == "--timeout" && seconds <= 0)) {
            *problem = arg == "--timeout"
                           ? "--timeout needs a number of seconds above 0 and at most 1000000, as 2.5"
                           : "--stall needs a number of seconds from 0 to 1000000, as 2.5 (0: never)";
            return false;
        }
        (arg == "--timeout" ? options->timeout : options->stall) = seconds;
    } else if (arg == "--record") {
        if (!takeValue(&text) || text.empty()) {
            *problem = "--record needs a file name";
            return false;
        }
        // The kind is worked out here only to refuse an unusable name early. RecordingKindOf
        // leaves its reason in `problem`, and the next step puts the option and the name in front
        // of it.
        if (!RecordingKindOf(text, problem)) {
            *problem = "--record " + text + ": " + *problem;
            return false;
        }
        options->record = text;
    } else if (arg == "--fps") {
        // The GIF limit cannot be applied yet, because --record may come later on the command
        // line. RecordingOptionProblem checks it once everything is read.
        if (!takeValue(&text) || !ParseCount(text, 1, 1000, &options->fps)) {
            *problem = "--fps needs a frame rate from 1 to 1000 (a GIF's: 1 to 100)";
            return false;
        }
        options->fpsGiven = true;
    } else if (arg == "--every") {
        if (!takeValue(&text) || !ParseCount(text, 1, 100'000'000, &options->every)) {
            *problem = "--every needs a number of frames from 1 to 100000000";
            return false;
        }
    } else {
        return false;
    }
    return true;
}

// What the recording options ask for that no recording can do.
std::string RecordingOptionProblem(const HeadlessOptions& options) {
    // Meant to be called when all options are parsed, since it compares --record with --size and
    // --fps, which may come in any order. An empty answer means no conflict.
    if (options.record.empty()) return "";
    if (options.width > kMaxRecordingSide || options.height > kMaxRecordingSide)
        return "--record needs a --size of at most " + std::to_string(kMaxRecordingSide) + "x" +
               std::to_string(kMaxRecordingSide);
    std::string problem;
    // A name that reached this point has already passed RecordingKindOf during parsing, so
    // `problem` only fills the parameter and is not reported.
    if (RecordingKindOf(options.record, &problem) == RecordingKind::Gif &&
        options.fps > kMaxGifFramesPerSecond)
        return "--fps for a GIF is 1 to " + std::to_string(kMaxGifFramesPerSecond) +
               " (a GIF keeps its delays in hundredths of a second)";
    return "";
}

// Whether the desktop interface has somewhere to show itself.
bool HasDisplay() {
    // QT_QPA_PLATFORM counts because it selects Qt's platform plugin, and some of those, such as
    // "offscreen", work without a display server.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as not set.
        if (value && *value) return true;
    }
    return false;
}

// Gui doubles as "no mode chosen yet" during parsing, which is how a second, different mode option
// is noticed.
enum class Mode { Gui, Headless, Check, Listing };

// The command line as parsed: what to do, and the options of each mode.
struct ParsedCommandLine {
    // Kept apart from Mode, because Help, Version and Usage end the program whatever mode was read
    // before them.
    enum class Action { Run, Help, Version, Usage };
    Action action = Action::Run;
    std::string problem;  // Action::Usage: what is wrong
    Mode mode = Mode::Gui;
    HeadlessOptions options;
    CheckOptions check;
    std::vector<std::string> files;
    // Set by the options that only a headless run takes. Whether they are allowed is decided after
    // parsing, so "--frames 10 --headless" works as well as the reverse order.
    bool headlessOptionSeen = false;
};

}  // namespace

// Stands outside the unnamed namespace, so that other source files can reach the text, which has
// internal linkage.
const char* ZervaHelpText() { return kHelp; }

namespace {

// Reads the options in order; the first --help, --version or wrong option
// decides.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    ParsedCommandLine parsed;
    // These are references into `parsed`, so whatever is stored through them is part of the record
    // at each return.
    Mode& mode = parsed.mode;
    HeadlessOptions& options = parsed.options;
    CheckOptions& check = parsed.check;
    std::vector<std::string>& files = parsed.files;
    bool& headlessOptionSeen = parsed.headlessOptionSeen;
    bool optionsEnd = false;
    // Returns a copy of the record marked as Usage, which lets a wrong option be reported in a
    // single return statement.
    auto fail = [&parsed](const std::string& problem) {
        parsed.action = ParsedCommandLine::Action::Usage;
        parsed.problem = problem;
        return parsed;
    };

    for (size_t i = 0; i < args.size(); ++i) {
        // A copy, because the part from "=" on is cut off below, while the message for an unknown
        // option quotes args[i] as it was typed.
        std::string arg = args[i];
        // An empty argument and a single "-" count as file names, and so does everything after
        // "--", which allows a FILE that begins with a dash.
        if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        std::string value;
        bool hasValue = false;
        // Only options with two dashes are split, and at the first "=": "--size=640x480" becomes
        // "--size" with the value "640x480", and "--shot=a=b.png" keeps "a=b.png". A "-W" option
        // stays whole.
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        // Gives the value after "=" if there was one, even an empty one, else the next argument,
        // whatever it begins with. Taking the next argument advances `i`, so this may be called
        // only once the option is recognised, and once per option; otherwise an unrelated argument
        // would be swallowed.
        auto takeValue = [&](std::string* out) {
            if (hasValue) {
                *out = value;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            *out = args[++i];
            return true;
        };
        // Answers at once: later arguments are not looked at, but a wrong option further left has
        // already been reported.
        if (arg == "--help" || arg == "-h") {
            parsed.action = ParsedCommandLine::Action::Help;
            return parsed;
        }
        if (arg == "--version") {
            parsed.action = ParsedCommandLine::Action::Version;
            return parsed;
        }
        if (arg == "--headless" || arg == "--check" || arg == "--listing") {
            const Mode wanted = arg == "--headless" ? Mode::Headless
                                : arg == "--check"  ? Mode::Check
                                                    : Mode::Listing;
            // Repeating the same mode is harmless; only two different ones conflict.
            if (mode != Mode::Gui && mode != wanted)
                return fail("choose one of --headless, --check and --listing");
            mode = wanted;
            continue;
        }
        std::string text, problem;
        if (arg == "--frames") {
            long frames = 0;
            // The local keeps the default frame count untouched until the value has passed.
            if (!takeValue(&text) || !ParseCount(text, 0, 100'000'000, &frames))
                return fail("--frames needs a number of frames from 0 to 100000000");
            options.frames = frames;
        } else if (arg == "--size") {
            if (!takeValue(&text) || !ParseSize(text, &options.width, &options.height))
                return fail("--size needs WIDTHxHEIGHT, each 1 to 8192");
        } else if (arg == "--shot") {
            if (!takeValue(&text) || text.empty()) return fail("--shot needs a file name");
            options.shot = text;
        } else if (arg == "--globals") {
            options.globals = true;
        } else if (arg == "--watch-at" || arg == "--watch-limit") {
            long number = 0;
            if (!takeValue(&text) || !ParseCount(text, 1, 100'000'000, &number))
                return fail(arg + " needs a number from 1 to 100000000" +
                            (arg == "--watch-at" ? " (a line)" : " (of stops)"));
            // The narrowing to int loses nothing, since the value is at most 100000000.
            if (arg == "--watch-at")
                options.watchLine = int(number);
            else
                options.watchLimit = number;
        } else if (ParseCheckOption(arg, takeValue, &check, &problem)) {
            continue;  // --warnings, -W, --format: see the mode checks below
        } else if (!problem.empty()) {
            return fail(problem);
        } else if (!ParseBatchOption(arg, takeValue, &options, &problem)) {
            // Both parsers have now declined the option or found its value wrong; a filled
            // `problem` marks the second case. An unknown option is an error only when a mode was
            // chosen before it; otherwise it is skipped here.
            if (!problem.empty()) return fail(problem);
            // Anything else belongs to the desktop interface (toolkit options).
            if (mode == Mode::Gui) continue;
            return fail("unknown option '" + args[i] + "'");
        }
        // Reached only by options of a headless run. File names, mode options and those of
        // ParseCheckOption have left through continue, so they do not set the flag.
        headlessOptionSeen = true;
    }
    return parsed;
}

}  // namespace

int ZervaMain(int argc, char** argv, AppGuiStart startGui) {
    std::vector<std::string> args;
    // The program name is left out. A null entry becomes an empty string, since building a
    // std::string from a null pointer is undefined.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    // Looked for before any parsing, wherever it stands, because the pose picture takes arguments
    // of its own, such as --turn, which the parser below does not know.
    if (std::find(args.begin(), args.end(), "--pose") != args.end()) return RunPoseShot(args);

    ParsedCommandLine parsed = ParseCommandLine(args);
    // Help and version go to standard output and count as success.
    switch (parsed.action) {
        case ParsedCommandLine::Action::Help: std::fputs(kHelp, stdout); return kExitOk;
        case ParsedCommandLine::Action::Version: std::printf("%s\n", kVersion); return kExitOk;
        case ParsedCommandLine::Action::Usage: return Usage(parsed.problem);
        case ParsedCommandLine::Action::Run: break;
    }
    const Mode mode = parsed.mode;
    HeadlessOptions& options = parsed.options;
    const CheckOptions& check = parsed.check;
    const std::vector<std::string>& files = parsed.files;
    const bool headlessOptionSeen = parsed.headlessOptionSeen;

    switch (mode) {
        case Mode::Gui:
            // --format is tested through formatGiven, not `json`, so that "--format text" is
            // refused as well. The flag is separate from headlessOptionSeen because --check takes
            // --format too.
            if (headlessOptionSeen || check.formatGiven) return Usage(kHeadlessOnly);
            if (check.warningOptionGiven) return Usage(kCheckOnly);
            // The caller passes an empty start function when there is no interface to start; this
            // has to be tested before the call below.
            if (!startGui) {
                std::fprintf(stderr,
                             "zerva: this build has no desktop interface; use --headless (see --help)\n");
                return kExitUsage;
            }
            // Checked before the start, so that a missing display ends with a message and the
            // usage status.
            if (!HasDisplay()) {
                std::fprintf(stderr,
                             "zerva: no display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM); "
                             "use --headless (see --help)\n");
                return kExitUsage;
            }
            // The interface gets the original arguments, not the parsed ones, so FILE and the
            // toolkit options skipped during parsing reach it.
            return startGui(argc, argv);
        case Mode::Check:
        case Mode::Listing: {
            // --format belongs to --check as well as to --headless, so here it is wrong only with
            // --listing.
            if (headlessOptionSeen || (mode == Mode::Listing && check.formatGiven))
                return Usage(kHeadlessOnly);
            if (mode == Mode::Listing && check.warningOptionGiven) return Usage(kCheckOnly);
            if (files.size() != 1)
                return Usage(std::string(mode == Mode::Check ? "--check" : "--listing") + " needs one FILE");
            // RunCheck reads and compiles the file itself, because it also has to report warnings
            // and go on after a compile error. What follows is for --listing.
            if (mode == Mode::Check) return RunCheck(files[0], check);
            int status = kExitOk;
            std::string text;
            std::optional<CompileResult> result = CompileFile(files[0], &status, &text);
            // CompileFile has printed the reason and freed the image, so only its status is passed
            // on.
            if (!result) return status;
            if (mode == Mode::Listing) {
                // The source goes in beside the compiled result because the listing shows each
                // statement's line before its code. The image is freed only after this.
                const std::string listing = SourceListing(text, *result);
                std::fputs(listing.c_str(), stdout);
                std::fflush(stdout);
            }
            FreeCodeImage(result->image);
            return kExitOk;
        }
        case Mode::Headless: {
            if (check.warningOptionGiven) return Usage(kCheckOnly);
            // --format is read into the check options for both modes, so its result has to be
            // carried over before the test against --globals below.
            options.json = check.json;
            if (files.size() > 1) return Usage("--headless runs at most one FILE");
            if (options.json && !options.globals) return Usage("--format json goes with --globals");
            // --fps has a flag of its own, so giving it is noticed whatever its value. --every is
            // judged by value, so "--every 1" passes without --record.
            if (options.record.empty() && (options.fpsGiven || options.every != 1))
                return Usage("--fps and --every go with --record");
            // Done here, when the size, the rate and the file name are all final.
            if (const std::string problem = RecordingOptionProblem(options); !problem.empty())
                return Usage(problem);
            // FILE is optional in this mode. fileGiven records that a name was given even if it is
            // empty, which the string alone could not tell from no name.
            if (!files.empty()) {
                options.file = files[0];
                options.fileGiven = true;
            }
            return HeadlessRunner(options).Run();
        }
    }
    // Each mode returns inside the switch; this gives the function a result for a value outside
    // the enumeration.
    return kExitUsage;
}
