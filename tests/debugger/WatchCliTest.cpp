// The headless watch (--watch-at, --watch-limit) and the listing with the
// source, through the command-line program.
#include <gtest/gtest.h>

#include <string>

#include "CliRunner.h"

namespace {

const char kRecursion[] =
    "int total;\n"
    "void sum(int n) {\n"
    "  int here;\n"
    "  here = n * 10;\n"
    "  if (n > 0) { sum(n - 1); }\n"
    "  total = total + here;\n"  // 6
    "}\n"
    "void main() {\n"
    "  sum(2);\n"
    "  Render();\n"
    "}\n";

std::string Program(const std::string& name, const std::string& text) {
    const std::string path = TestFolder("watch") + "/" + name + ".txt";
    WriteFile(path, text);
    return path;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

TEST(WatchCli, EachStopPrintsTheCallStackAndTheGlobals) {
    const CliResult run = RunCli({"--headless", "--watch-at", "6", "--globals", Program("rec", kRecursion)});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string first =
        "stop at line 6 (breakpoint)\n"
        "#3 sum line 6\n  n int 0\n  here int 0\n"
        "#2 sum line 5\n  n int 1\n  here int 10\n"
        "#1 sum line 5\n  n int 2\n  here int 20\n"
        "#0 main line 9\n"
        "globals\n  total int 0\n";
    EXPECT_EQ(run.out.rfind(first, 0), 0u) << run.out;
    EXPECT_EQ(Count(run.out, "stop at line 6"), 3u);
    // At the third stop only the outermost sum is left. The calls for n = 0 and n = 1 have added 0
    // and 10, while its own 20 is still to come.
    EXPECT_NE(
        run.out.find("#1 sum line 6\n  n int 2\n  here int 20\n#0 main line 9\nglobals\n  total int 10\n"),
        std::string::npos)
        << run.out;
    // --globals still ends the output.
    EXPECT_EQ(run.out.substr(run.out.size() - 14), "\ntotal int 30\n") << run.out;
}

TEST(WatchCli, TheLimitBoundsTheStopsAndTheProgramRunsOn) {
    const std::string loop = "int i;\nvoid main() {\n  while (i < 500) {\n    i++;\n  }\n}\n";
    const CliResult run =
        RunCli({"--headless", "--watch-at=4", "--watch-limit", "7", "--globals", Program("loop", loop)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Count(run.out, "stop at line 4 (breakpoint)\n"), 7u);
    // The seventh stop comes before the seventh i++, so it shows 6. The 500 checked next shows
    // that the loop finished after the stops ended.
    EXPECT_NE(run.out.find("globals\n  i int 6\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\ni int 500\n"), std::string::npos) << run.out;
    // The default limit is 100 stops.
    const CliResult unbounded = RunCli({"--headless", "--watch-at", "4", Program("loop2", loop)});
    EXPECT_EQ(Count(unbounded.out, "stop at line 4"), 100u);
}

TEST(WatchCli, ALineWithoutCodeWatchesTheNextAndBadNumbersAreRefused) {
    const CliResult run = RunCli({"--headless", "--watch-at", "3", Program("rec2", kRecursion)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Count(run.out, "stop at line 4 (breakpoint)"), 3u) << run.out;
    // Zero is refused along with text that is no number, since lines count from 1.
    for (const char* bad : {"0", "x", "-2", ""}) {
        SCOPED_TRACE(bad);
        const CliResult refused = RunCli({"--headless", "--watch-at", bad, Program("rec3", kRecursion)});
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find("--watch-at needs a number"), std::string::npos) << refused.err;
    }
    // Past the last statement nothing is watched; the run is as without it.
    const CliResult none =
        RunCli({"--headless", "--watch-at", "99", "--globals", Program("rec4", kRecursion)});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "total int 30\n");
}

TEST(WatchCli, AFaultIsShownAtItsStatement) {
    const std::string text = "int a[2];\nint i;\nvoid main() {\n  i = 40000;\n  a[i + i] = 1;\n}\n";
    const CliResult run = RunCli({"--headless", "--watch-at", "4", Program("fault", text)});
    EXPECT_EQ(run.out,
              "stop at line 4 (breakpoint)\n#0 main line 4\nglobals\n  a[0] int 0\n  a[1] int 0\n  i int 0\n"
              "stop at line 5 (fault)\n#0 main line 5\nglobals\n  a[0] int 0\n  a[1] int 0\n  i int 40000\n");
}

TEST(WatchCli, TheListingShowsEachStatementsLineBeforeItsCode) {
    const CliResult run = RunCli({"--listing", Program("listing", kRecursion)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("; 4: here = n * 10;\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("; 6: total = total + here;\n"), std::string::npos);
    EXPECT_NE(run.out.find("Render  ; line 10\n"), std::string::npos) << run.out;
}

}  // namespace
