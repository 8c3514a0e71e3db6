// The renderer's shader programs: their sources, compiled and linked once
// per drawing driver at its first device. A shader that does not compile or
// a program that does not link is named in a notice with the driver's log,
// and devices of that driver answer RMERR_BADDEVICE.
#include <algorithm>
#include <string>

#include "KelWindow.h"
#include "render.h"

namespace rm::detail {

namespace {

// Builds the lighting programs, untextured and textured, and the background program, and keeps
// them in one process-wide list indexed by machine. ProgramFor fills an entry on first use: Link
// calls Compile for both stages, then the uniform locations are looked up and the shared GL
// objects made. That needs the machine's context to be current, which GetDrawHandles arranges
// before it asks. The lighting shader multiplies row vectors by the view-projection matrix, and
// flat shading lights a face from its centroid instead of its vertices. The list is allocated once
// and not freed, so no destructor runs for it at exit.
std::vector<Program>& Programs() {
    static auto* programs = new std::vector<Program>();
    return *programs;
}

// Per-vertex lighting, the model and normal matrices per instance and the
// material per draw.
const char* kVertexBody = R"(
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 aColor;
layout(location = 3) in vec2 aUV;
layout(location = 4) in vec3 aCentroid;
layout(location = 5) in vec4 aModel0;
layout(location = 6) in vec4 aModel1;
layout(location = 7) in vec4 aModel2;
layout(location = 8) in vec4 aModel3;
layout(location = 9) in vec3 aNormal0;
layout(location = 10) in vec3 aNormal1;
layout(location = 11) in vec3 aNormal2;
uniform mat4 uViewProj;
uniform int uLighting;
uniform int uFlat;
uniform vec3 uAmbient;
uniform int uLightCount;
uniform int uLightType[8];
uniform vec3 uLightColor[8];
uniform vec3 uLightPos[8];
uniform vec3 uLightDir[8];
uniform vec4 uLightAtten[8];
uniform vec2 uLightCone[8];
uniform vec3 uEye;
uniform vec3 uEmissive;
uniform vec4 uSpecular;  // rgb, power
#if TEXTURED
out vec3 vDiffuse;
out vec3 vAdd;
out vec2 vUV;
#else
out vec3 vLit;
#endif
void main() {
    vec4 world = aPos.x * aModel0 + aPos.y * aModel1 + aPos.z * aModel2 + aModel3;
    gl_Position = world * uViewProj;
#if TEXTURED
    vUV = aUV;
#endif
    if (uLighting == 0) {
#if TEXTURED
        vDiffuse = vec3(1.0);
        vAdd = vec3(0.0);
#else
        vLit = aColor.rgb;
#endif
        return;
    }
    vec3 p = uFlat != 0
        ? (aCentroid.x * aModel0 + aCentroid.y * aModel1 + aCentroid.z * aModel2 + aModel3).xyz
        : world.xyz;
    vec3 n = normalize(aNormal.x * aNormal0 + aNormal.y * aNormal1 + aNormal.z * aNormal2);
    vec3 toEye = normalize(uEye - p);
    vec3 diffuse = uAmbient;
    vec3 spec = vec3(0.0);
    for (int i = 0; i < uLightCount; ++i) {
        vec3 l;
        float att = 1.0;
        int t = uLightType[i];
        if (t == 3) {
            l = -uLightDir[i];
        } else if (t == 4) {
            // A parallel point light shines on each object along the line
            // from the light to the object's origin.
            vec3 d = aModel3.xyz - uLightPos[i];
            float len = length(d);
            l = len > 0.0 ? -d / len : vec3(0.0, 0.0, -1.0);
        } else {
            vec3 d = uLightPos[i] - p;
            float dist = length(d);
            l = dist > 0.0 ? d / dist : vec3(0.0, 0.0, -1.0);
            vec4 a = uLightAtten[i];
            if (a.w > 0.0 && dist > a.w) continue;
            att = 1.0 / max(a.x + a.y * dist + a.z * dist * dist, 1e-6);
            if (t == 2) {
                float c = dot(-l, uLightDir[i]);
                if (c < uLightCone[i].y) continue;
                if (c < uLightCone[i].x)
                    att *= (c - uLightCone[i].y) / max(uLightCone[i].x - uLightCone[i].y, 1e-6);
            }
        }
        float nl = max(dot(n, l), 0.0);
        diffuse += uLightColor[i] * nl * att;
        if (uSpecular.w > 0.0 && nl > 0.0) {
            vec3 h = normalize(l + toEye);
            spec += uLightColor[i] * pow(max(dot(n, h), 0.0), uSpecular.w) * att;
        }
    }
#if TEXTURED
    vDiffuse = diffuse;
    vAdd = uEmissive + spec * uSpecular.rgb;
#else
    vLit = aColor.rgb * diffuse + uEmissive + spec * uSpecular.rgb;
#endif
}
)";

// A face's colour is the same at its corners, so colour times the lit
// value, interpolated, is the colour times the interpolated lit value.
const char* kFragmentBody = R"(
#if TEXTURED
in vec3 vDiffuse;
in vec3 vAdd;
in vec2 vUV;
uniform sampler2D uSampler;
#else
in vec3 vLit;
#endif
out vec4 fragColor;
void main() {
#if TEXTURED
    fragColor = vec4(clamp(texture(uSampler, vUV).rgb * vDiffuse + vAdd, 0.0, 1.0), 1.0);
#else
    fragColor = vec4(clamp(vLit, 0.0, 1.0), 1.0);
#endif
}
)";

// Needs no vertex buffers: the corner comes from gl_VertexID. Vertex 0 lands at (-1, 1), 1 at (1,
// 1), 2 at (-1, -1) and 3 at (1, -1), an order that covers the viewport as a triangle strip. The
// texture's v is 1 at the top edge and 0 at the bottom.
const char* kBgVertexBody = R"(
out vec2 vUV;
void main() {
    vec2 p = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
    vUV = vec2(p.x, 1.0 - p.y);
    gl_Position = vec4(p.x * 2.0 - 1.0, 1.0 - p.y * 2.0, 0.0, 1.0);
}
)";

// Copies the image's colour without lighting and sets alpha to 1, whatever alpha the texture
// holds.
const char* kBgFragmentBody = R"(
in vec2 vUV;
uniform sampler2D uSampler;
out vec4 fragColor;
void main() { fragColor = vec4(texture(uSampler, vUV).rgb, 1.0); }
)";

// The driver's log of a shader or program, its line breaks shown as " / ".
template <class GetLength, class GetLog>
std::string InfoLog(GLuint object, GetLength getLength, GetLog getLog) {
    // Stays 0 if the query writes nothing, and the buffer below then still has one byte for the
    // terminator.
    GLint length = 0;
    // The query functions are passed in because GL has separate ones for shaders and programs with
    // the same parameters.
    getLength(object, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    GLsizei written = 0;
    getLog(object, static_cast<GLsizei>(log.size()), &written, log.data());
    // The count GL writes leaves out the terminating zero, so this cuts the unused tail off the
    // buffer.
    log.resize(static_cast<size_t>(std::max(written, 0)));
    while (!log.empty() && (log.back() == '\n' || log.back() == ' ' || log.back() == '\0')) log.pop_back();
    // The search resumes after the three characters just put in. In "a\nb" the break at 1 becomes
    // " / " at 1 to 3, and the next search starts at 4.
    for (size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 3))
        log.replace(at, 1, " / ");
    // Keeps the notice readable when the driver gives no text.
    return log.empty() ? "no log" : log;
}

}  // namespace

// Returns the shader, or 0 after giving a notice; GL does not use 0 as a shader name, so callers
// can test for it. A context must be current, and the caller owns the result.
GLuint Compile(GLenum type, bool gles, const char* name, const char* body) {
    // The version line has to come before the rest of the source, so the TEXTURED define travels
    // at the start of the body. GLSL ES has no default float precision in fragment shaders, hence
    // the precision lines.
    std::string src =
        gles ? "#version 300 es\nprecision highp float;\nprecision highp int;\n" : "#version 330 core\n";
    src += body;
    GLuint s = glCreateShader(type);
    const char* text = src.c_str();
    // The null length array tells GL that the text ends at its zero byte. GL copies the source, so
    // src may go when the function returns.
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // The log is read before the shader is deleted, as it belongs to the shader object.
        const std::string notice =
            std::string("renderer: the ") + name + (type == GL_VERTEX_SHADER ? " vertex" : " fragment") +
            " shader does not compile: " + InfoLog(s, glGetShaderiv, glGetShaderInfoLog);
        KelNotice(notice.c_str());
        glDeleteShader(s);
        return 0;
    }
    return s;
}

GLuint Link(bool gles, const char* name, const char* vs, const char* fs) {
    // Both stages are compiled before either result is tested, so one attempt reports the errors
    // of both.
    GLuint v = Compile(GL_VERTEX_SHADER, gles, name, vs);
    GLuint f = Compile(GL_FRAGMENT_SHADER, gles, name, fs);
    if (!v || !f) {
        // Only one stage may have failed; the other would be left behind without this.
        if (v) glDeleteShader(v);
        if (f) glDeleteShader(f);
        return 0;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    // The shaders are still attached, so GL only marks them here and frees them when the program
    // is deleted.
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    // Compiled stages can still fail together, for example when an input of the fragment shader
    // does not match the vertex shader's output.
    if (!ok) {
        const std::string notice = std::string("renderer: the ") + name + " program does not link: " +
                                   InfoLog(p, glGetProgramiv, glGetProgramInfoLog);
        KelNotice(notice.c_str());
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

// Gives the machine's programs, building them on the first call, or null when the index is out of
// range or building failed. The pointer leads into the vector, so it holds only until the list
// grows.
Program* ProgramFor(int machine) {
    auto& all = Programs();
    // Grows with the driver list and never shrinks, so entries already built keep their index.
    if (all.size() < MachineDrivers().size()) all.resize(MachineDrivers().size());
    if (machine < 0 || machine >= static_cast<int>(all.size())) return nullptr;
    Program& p = all[static_cast<size_t>(machine)];
    if (p.ready) return &p;
    // A failure is remembered: later calls answer null at once, without compiling again or
    // repeating the notices.
    if (p.failed) return nullptr;
    bool gles = MachineDrivers()[static_cast<size_t>(machine)].gles;
    // One source serves both variants, and the define picks the branches. Both stages of a program
    // need the same value, or their inputs and outputs would not match.
    const std::string untextured = std::string("#define TEXTURED 0\n") + kVertexBody;
    const std::string textured = std::string("#define TEXTURED 1\n") + kVertexBody;
    // Index 0 is untextured and 1 textured; the uniform locations below use the same indices. The
    // temporary fragment string lives until Link returns.
    p.variants[0] = Link(gles, "untextured lighting", untextured.c_str(),
                         (std::string("#define TEXTURED 0\n") + kFragmentBody).c_str());
    p.variants[1] = Link(gles, "textured lighting", textured.c_str(),
                         (std::string("#define TEXTURED 1\n") + kFragmentBody).c_str());
    p.bgProgram = Link(gles, "background", kBgVertexBody, kBgFragmentBody);
    // Tested after all three links, so a single attempt reports each program that fails. One
    // missing program makes the whole entry unusable.
    if (!p.variants[0] || !p.variants[1] || !p.bgProgram) {
        p.failed = true;
        return nullptr;
    }
    auto locate = [](GLuint program, ProgramUniforms& u) {
        // A uniform that the program does not use gets -1, as uSampler does in the untextured
        // variant. GL ignores values set at -1, so both variants can share this list.
        auto loc = [&](const char* n) { return glGetUniformLocation(program, n); };
        u.uViewProj = loc("uViewProj");
        u.uLighting = loc("uLighting");
        u.uFlat = loc("uFlat");
        u.uAmbient = loc("uAmbient");
        u.uLightCount = loc("uLightCount");
        u.uLightType = loc("uLightType");
        u.uLightColor = loc("uLightColor");
        u.uLightPos = loc("uLightPos");
        u.uLightDir = loc("uLightDir");
        u.uLightAtten = loc("uLightAtten");
        u.uLightCone = loc("uLightCone");
        u.uEye = loc("uEye");
        u.uSampler = loc("uSampler");
        u.uEmissive = loc("uEmissive");
        u.uSpecular = loc("uSpecular");
    };
    locate(p.variants[0], p.variant[0]);
    locate(p.variants[1], p.variant[1]);
    p.bgSampler = glGetUniformLocation(p.bgProgram, "uSampler");
    // The background takes no vertex attributes, but a core profile still needs a vertex array
    // bound to draw.
    glGenVertexArrays(1, &p.bgVao);
    glGenBuffers(1, &p.instanceVbo);
    // Set last, so an entry counts as ready only once its programs, locations and buffers exist.
    p.ready = true;
    return &p;
}

bool GetDrawHandles(Device* device, DrawHandles* out) {
    auto* gpu = static_cast<DeviceGpu*>(device->gpu_);
    // The order matters: gpu is tested before its machine is read, and the context is made current
    // before ProgramFor, which may have to compile in it.
    if (!gpu || !out || !MakeCurrent(gpu->machine)) return false;
    Program* p = ProgramFor(gpu->machine);
    // Up to here nothing has been written to out, so a false answer leaves the caller's structure
    // untouched.
    if (!p) return false;
    out->machine = gpu->machine;
    out->framebuffer = gpu->fbo;
    // Hands out the untextured variant. Locations belong to one program, so these must be used
    // with the program set on the next line and not with the textured one.
    const ProgramUniforms& u = p->variant[0];
    out->program = p->variants[0];
    out->uViewProj = u.uViewProj;
    out->uLighting = u.uLighting;
    out->uFlat = u.uFlat;
    out->uAmbient = u.uAmbient;
    out->uLightCount = u.uLightCount;
    out->uEye = u.uEye;
    out->uLightType = u.uLightType;
    out->uLightColor = u.uLightColor;
    out->uLightDir = u.uLightDir;
    out->uEmissive = u.uEmissive;
    out->uSpecular = u.uSpecular;
    return true;
}

}  // namespace rm::detail
