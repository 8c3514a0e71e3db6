// Shader programs: a shader that does not compile or a program that does not
// link answers 0 and is named in one notice with the driver's log.
#include <string>
#include <vector>

#include "Helpers.h"
#include "KelWindow.h"
#include "render.h"

namespace {

std::vector<std::string> g_notices;

const char* const kVertex = "void main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
const char* const kFragment = "out vec4 fragColor;\nvoid main() { fragColor = vec4(1.0); }\n";

TEST(Programs, AFailingShaderIsReportedWithItsLog) {
    const int machine = rm::detail::DrawingDriverFor(0);
    if (machine < 0 || !rm::detail::MakeCurrent(machine)) GTEST_SKIP() << "no OpenGL driver here";
    const bool gles = rm::detail::MachineDrivers()[static_cast<size_t>(machine)].gles;
    struct Case {
        const char* name;
        const char* vertex;
        const char* fragment;
        const char* reported;  // what the notice says before the log
        const char* inLog;     // what the driver's log names
    };
    const Case cases[] = {
        {"undeclared-vertex", "void main() { gl_Position = vec4(undeclaredThing); }\n", kFragment,
         "renderer: the undeclared-vertex vertex shader does not compile: ", "undeclaredThing"},
        {"typo-fragment", kVertex, "out vec4 fragColor;\nvoid main() { fragColor = vec4(1.0) }\n",
         "renderer: the typo-fragment fragment shader does not compile: ", "error"},
        // Each compiles on its own; the two declare one uniform with two
        // types.
        {"clashing-uniform", "uniform float uClash;\nvoid main() { gl_Position = vec4(uClash); }\n",
         "uniform vec3 uClash;\nout vec4 fragColor;\nvoid main() { fragColor = vec4(uClash, 1.0); }\n",
         "renderer: the clashing-uniform program does not link: ", "uClash"},
    };
    KelSetNoticeHandler([](const char* text) { g_notices.push_back(text); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_notices.clear();
        EXPECT_EQ(rm::detail::Link(gles, c.name, c.vertex, c.fragment), 0u);
        ASSERT_EQ(g_notices.size(), 1u);
        const std::string& notice = g_notices[0];
        EXPECT_EQ(notice.rfind(c.reported, 0), 0u) << notice;
        const std::string log = notice.substr(std::string(c.reported).size());
        EXPECT_NE(log.find(c.inLog), std::string::npos) << notice;
        EXPECT_EQ(log.find('\n'), std::string::npos) << "one line: " << notice;
    }
    KelSetNoticeHandler(nullptr);
}

}  // namespace
