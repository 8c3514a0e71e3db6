// Devices, viewports and the OpenGL renderer.
//
// Every device draws into a framebuffer object of its size in the context of
// its driver. A mesh builder is uploaded once per change into a vertex buffer
// of that context (faces fanned into triangles, grouped by texture) and then
// drawn with one draw call per texture group -- one per visual in the usual
// case of one texture or none. Lighting is computed per vertex (Gouraud) or
// per face (flat: the face normal at the face centre) in world space.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "KelWindow.h"
#include "gl.h"

namespace rm {

using detail::Mat;

namespace detail {

namespace {

constexpr int kMaxLights = 8;

struct GpuVertex {
    float pos[3];
    float normal[3];
    float faceNormal[3];
    float centroid[3];
    float uv[2];
    uint8_t color[4];
    float emissive[3];
    float specular[3];
    float power;
};

struct Range {
    Texture* texture;  // the faces keep it alive while this upload is current
    GLint first;
    GLsizei count;
};

struct BuilderEntry {
    int machine = -1;
    GLuint vao = 0, vbo = 0;
    uint64_t generation = 0;
    std::vector<Range> ranges;
    Range single{nullptr, 0, 0};  // ranges[0] when it is the only one
    size_t rangeCount = 0;
};

// The entry of the first context a builder is drawn in sits inline: that is
// the one used every frame, and one pointer less to chase per visual.
struct BuilderGpu {
    BuilderEntry first;
    std::vector<BuilderEntry> others;
};

struct TextureEntry {
    int machine = -1;
    GLuint id = 0;
};

struct TextureGpu {
    std::vector<TextureEntry> entries;
};

struct Program {
    bool ready = false;
    bool failed = false;
    GLuint program = 0;
    GLint uViewProj, uModel, uNormal, uLighting, uFlat, uTextured, uAmbient, uLightCount,
        uLightType, uLightColor, uLightPos, uLightDir, uLightAtten, uLightCone, uEye, uSampler;
    GLuint bgProgram = 0;
    GLint bgSampler;
    GLuint bgVao = 0;
};

struct StackItem {
    const Frame* frame;
    uint32_t parentWorld;  // index into DeviceGpu::worlds
};

struct LightSlot {
    int type;
    float color[3];
    float pos[3];
    float dir[3];
    float atten[4];
    float cone[2];
};

struct DeviceGpu {
    int machine = -1;
    GLuint fbo = 0, color = 0, depth = 0;
    std::vector<uint8_t> staging;
    bool dirty = false;
    std::vector<StackItem> stack;  // reused by every render
    std::vector<Mat> worlds;       // world matrices of the frames being walked
    LightSlot lights[kMaxLights];
    int lightCount = 0;
    float ambient[3] = {0, 0, 0};
};

std::vector<Program>& Programs() {
    static auto* programs = new std::vector<Program>();
    return *programs;
}

const char* kVertexBody = R"(
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec3 aFaceNormal;
layout(location = 3) in vec3 aCentroid;
layout(location = 4) in vec2 aUV;
layout(location = 5) in vec4 aColor;
layout(location = 6) in vec3 aEmissive;
layout(location = 7) in vec4 aSpecular;  // rgb, power
uniform mat4 uViewProj;
uniform mat4 uModel;
uniform mat3 uNormal;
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
out vec4 vColor;
out vec3 vDiffuse;
out vec3 vAdd;
out vec2 vUV;
void main() {
    vec4 world = vec4(aPos, 1.0) * uModel;
    gl_Position = world * uViewProj;
    vUV = aUV;
    vColor = aColor;
    if (uLighting == 0) {
        vDiffuse = vec3(1.0);
        vAdd = vec3(0.0);
        return;
    }
    vec3 p = uFlat != 0 ? (vec4(aCentroid, 1.0) * uModel).xyz : world.xyz;
    vec3 n = normalize((uFlat != 0 ? aFaceNormal : aNormal) * uNormal);
    vec3 toEye = normalize(uEye - p);
    vec3 diffuse = uAmbient;
    vec3 spec = vec3(0.0);
    for (int i = 0; i < uLightCount; ++i) {
        vec3 l;
        float att = 1.0;
        int t = uLightType[i];
        if (t == 3 || t == 4) {
            l = -uLightDir[i];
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
        if (aSpecular.w > 0.0 && nl > 0.0) {
            vec3 h = normalize(l + toEye);
            spec += uLightColor[i] * pow(max(dot(n, h), 0.0), aSpecular.w) * att;
        }
    }
    vDiffuse = diffuse;
    vAdd = aEmissive + spec * aSpecular.rgb;
}
)";

const char* kFragmentBody = R"(
in vec4 vColor;
in vec3 vDiffuse;
in vec3 vAdd;
in vec2 vUV;
uniform int uTextured;
uniform sampler2D uSampler;
out vec4 fragColor;
void main() {
    vec4 base = uTextured != 0 ? texture(uSampler, vUV) : vColor;
    fragColor = vec4(clamp(base.rgb * vDiffuse + vAdd, 0.0, 1.0), 1.0);
}
)";

const char* kBgVertexBody = R"(
out vec2 vUV;
void main() {
    vec2 p = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
    vUV = vec2(p.x, 1.0 - p.y);
    gl_Position = vec4(p.x * 2.0 - 1.0, 1.0 - p.y * 2.0, 0.0, 1.0);
}
)";

const char* kBgFragmentBody = R"(
in vec2 vUV;
uniform sampler2D uSampler;
out vec4 fragColor;
void main() { fragColor = vec4(texture(uSampler, vUV).rgb, 1.0); }
)";

GLuint Compile(GLenum type, bool gles, const char* body) {
    std::string src = gles ? "#version 300 es\nprecision highp float;\nprecision highp int;\n"
                           : "#version 330 core\n";
    src += body;
    GLuint s = glCreateShader(type);
    const char* text = src.c_str();
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        glDeleteShader(s);
        return 0;
    }
    return s;
}

GLuint Link(bool gles, const char* vs, const char* fs) {
    GLuint v = Compile(GL_VERTEX_SHADER, gles, vs);
    GLuint f = Compile(GL_FRAGMENT_SHADER, gles, fs);
    if (!v || !f) {
        if (v) glDeleteShader(v);
        if (f) glDeleteShader(f);
        return 0;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

// The programs of a machine driver; its context must be current.
Program* ProgramFor(int machine) {
    auto& all = Programs();
    if (all.size() < MachineDrivers().size()) all.resize(MachineDrivers().size());
    if (machine < 0 || machine >= static_cast<int>(all.size())) return nullptr;
    Program& p = all[static_cast<size_t>(machine)];
    if (p.ready) return &p;
    if (p.failed) return nullptr;
    bool gles = MachineDrivers()[static_cast<size_t>(machine)].gles;
    p.program = Link(gles, kVertexBody, kFragmentBody);
    p.bgProgram = Link(gles, kBgVertexBody, kBgFragmentBody);
    if (!p.program || !p.bgProgram) {
        p.failed = true;
        return nullptr;
    }
    auto loc = [&](const char* n) { return glGetUniformLocation(p.program, n); };
    p.uViewProj = loc("uViewProj");
    p.uModel = loc("uModel");
    p.uNormal = loc("uNormal");
    p.uLighting = loc("uLighting");
    p.uFlat = loc("uFlat");
    p.uTextured = loc("uTextured");
    p.uAmbient = loc("uAmbient");
    p.uLightCount = loc("uLightCount");
    p.uLightType = loc("uLightType");
    p.uLightColor = loc("uLightColor");
    p.uLightPos = loc("uLightPos");
    p.uLightDir = loc("uLightDir");
    p.uLightAtten = loc("uLightAtten");
    p.uLightCone = loc("uLightCone");
    p.uEye = loc("uEye");
    p.uSampler = loc("uSampler");
    p.bgSampler = glGetUniformLocation(p.bgProgram, "uSampler");
    glGenVertexArrays(1, &p.bgVao);
    p.ready = true;
    return &p;
}

GLuint TextureFor(Texture* texture, int machine) {
    auto* gpu = static_cast<TextureGpu*>(texture->gpu_);
    if (!gpu) {
        gpu = new TextureGpu();
        texture->gpu_ = gpu;
    }
    for (auto& e : gpu->entries)
        if (e.machine == machine) return e.id;
    TextureEntry e;
    e.machine = machine;
    glGenTextures(1, &e.id);
    glBindTexture(GL_TEXTURE_2D, e.id);
    // Pixels are 0xAARRGGBB words: bytes B, G, R, A in memory. Swizzle into
    // RGBA while uploading (GLES has no BGRA upload).
    std::vector<uint8_t> rgba(static_cast<size_t>(texture->GetWidth()) * texture->GetHeight() * 4);
    const auto& px = texture->Pixels();
    for (size_t i = 0; i < px.size(); ++i) {
        rgba[4 * i + 0] = static_cast<uint8_t>(px[i] >> 16);
        rgba[4 * i + 1] = static_cast<uint8_t>(px[i] >> 8);
        rgba[4 * i + 2] = static_cast<uint8_t>(px[i]);
        rgba[4 * i + 3] = static_cast<uint8_t>(px[i] >> 24);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texture->GetWidth(), texture->GetHeight(), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, rgba.data());
    // Nearest texel, as the original devices sample by default.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    gpu->entries.push_back(e);
    return e.id;
}

void Upload(MeshBuilder* builder, BuilderEntry& entry) {
    const auto& vertices = builder->Vertices();
    const auto& normals = builder->Normals();
    const auto& tc = builder->TexCoords();
    const auto& faces = builder->Faces();
    // Group faces by texture, keeping their order inside a group.
    std::vector<const MeshBuilder::FaceRecord*> order;
    order.reserve(faces.size());
    for (const auto& f : faces) order.push_back(&f);
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) {
        return std::less<Texture*>()(a->texture, b->texture);
    });
    std::vector<GpuVertex> out;
    entry.ranges.clear();
    for (const auto* f : order) {
        size_t n = f->vertexIndices.size();
        if (n < 3) continue;
        if (entry.ranges.empty() || entry.ranges.back().texture != f->texture)
            entry.ranges.push_back({f->texture, static_cast<GLint>(out.size()), 0});
        Vector c{0, 0, 0};
        for (unsigned vi : f->vertexIndices) {
            c.x += vertices[vi].x, c.y += vertices[vi].y, c.z += vertices[vi].z;
        }
        c = {c.x / n, c.y / n, c.z / n};
        float em[3] = {0, 0, 0}, sp[3] = {0, 0, 0}, power = 0;
        if (f->material) {
            f->material->GetEmissive(&em[0], &em[1], &em[2]);
            f->material->GetSpecular(&sp[0], &sp[1], &sp[2]);
            power = f->material->GetPower();
            if (sp[0] <= 0 && sp[1] <= 0 && sp[2] <= 0) power = 0;
        }
        auto corner = [&](size_t k) {
            GpuVertex g{};
            unsigned vi = f->vertexIndices[k];
            unsigned ni = f->normalIndices[k];
            const Vector& p = vertices[vi];
            Vector nn = ni < normals.size() ? normals[ni] : f->faceNormal;
            // A degenerate normal would light as NaN: fall back to the face's,
            // then to one facing the viewer.
            if (!(VectorModulus(&nn) > 1e-12f)) nn = f->faceNormal;
            if (!(VectorModulus(&nn) > 1e-12f)) nn = {0, 0, -1};
            g.pos[0] = p.x, g.pos[1] = p.y, g.pos[2] = p.z;
            g.normal[0] = nn.x, g.normal[1] = nn.y, g.normal[2] = nn.z;
            Vector fn = VectorModulus(&f->faceNormal) > 1e-12f ? f->faceNormal : nn;
            g.faceNormal[0] = fn.x, g.faceNormal[1] = fn.y, g.faceNormal[2] = fn.z;
            g.centroid[0] = c.x, g.centroid[1] = c.y, g.centroid[2] = c.z;
            if (2 * size_t(vi) + 1 < tc.size()) g.uv[0] = tc[2 * vi], g.uv[1] = tc[2 * vi + 1];
            g.color[0] = static_cast<uint8_t>(f->color >> 16);
            g.color[1] = static_cast<uint8_t>(f->color >> 8);
            g.color[2] = static_cast<uint8_t>(f->color);
            g.color[3] = static_cast<uint8_t>(f->color >> 24);
            for (int i = 0; i < 3; ++i) g.emissive[i] = em[i], g.specular[i] = sp[i];
            g.power = power;
            out.push_back(g);
        };
        for (size_t k = 1; k + 1 < n; ++k) {
            corner(0);
            corner(k);
            corner(k + 1);
        }
        entry.ranges.back().count += static_cast<GLsizei>(3 * (n - 2));
    }
    entry.rangeCount = entry.ranges.size();
    if (entry.rangeCount == 1) entry.single = entry.ranges[0];
    if (!entry.vao) glGenVertexArrays(1, &entry.vao);
    if (!entry.vbo) glGenBuffers(1, &entry.vbo);
    glBindVertexArray(entry.vao);
    glBindBuffer(GL_ARRAY_BUFFER, entry.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(out.size() * sizeof(GpuVertex)),
                 out.empty() ? nullptr : out.data(), GL_STATIC_DRAW);
    auto attrib = [](GLuint index, GLint size, GLenum type, GLboolean norm, size_t offset) {
        glEnableVertexAttribArray(index);
        glVertexAttribPointer(index, size, type, norm, sizeof(GpuVertex),
                              reinterpret_cast<const void*>(offset));
    };
    attrib(0, 3, GL_FLOAT, GL_FALSE, offsetof(GpuVertex, pos));
    attrib(1, 3, GL_FLOAT, GL_FALSE, offsetof(GpuVertex, normal));
    attrib(2, 3, GL_FLOAT, GL_FALSE, offsetof(GpuVertex, faceNormal));
    attrib(3, 3, GL_FLOAT, GL_FALSE, offsetof(GpuVertex, centroid));
    attrib(4, 2, GL_FLOAT, GL_FALSE, offsetof(GpuVertex, uv));
    attrib(5, 4, GL_UNSIGNED_BYTE, GL_TRUE, offsetof(GpuVertex, color));
    attrib(6, 3, GL_FLOAT, GL_FALSE, offsetof(GpuVertex, emissive));
    attrib(7, 4, GL_FLOAT, GL_FALSE, offsetof(GpuVertex, specular));
    glBindVertexArray(0);
    entry.generation = builder->Generation();
}

BuilderEntry* EntryFor(MeshBuilder* builder, int machine) {
    auto* gpu = static_cast<BuilderGpu*>(builder->gpu_);
    if (!gpu) {
        gpu = new BuilderGpu();
        builder->gpu_ = gpu;
    }
    BuilderEntry* entry = nullptr;
    if (gpu->first.machine == machine || gpu->first.machine < 0) {
        entry = &gpu->first;
    } else {
        for (auto& e : gpu->others)
            if (e.machine == machine) entry = &e;
        if (!entry) entry = &gpu->others.emplace_back();
    }
    entry->machine = machine;
    if (entry->generation != builder->Generation()) Upload(builder, *entry);
    return entry;
}

// Restores the current context after deleting objects of another one.
struct ContextKeeper {
    EGLDisplay display = eglGetCurrentDisplay();
    EGLContext context = eglGetCurrentContext();
    ~ContextKeeper() {
        if (context != EGL_NO_CONTEXT)
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
    }
};

RenderQuality Combine(RenderQuality a, RenderQuality b) {
    return std::min(a & D3DRMSHADE_MASK, b & D3DRMSHADE_MASK) |
           std::min(a & D3DRMLIGHT_MASK, b & D3DRMLIGHT_MASK) |
           std::min(a & D3DRMFILL_MASK, b & D3DRMFILL_MASK);
}

void Upload3x3Normal(GLint location, const Mat& model) {
    // Normals transform with the inverse transpose; in the row-vector
    // convention n' = n * inverse(M)^T, uploaded for "n * uNormal".
    Mat inv = Inverse(model);
    float m[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i * 3 + j] = inv.m[j][i];
    glUniformMatrix3fv(location, 1, GL_TRUE, m);
}

}  // namespace

void ReleaseBuilderGpu(MeshBuilder* builder) {
    auto* gpu = static_cast<BuilderGpu*>(builder->gpu_);
    if (!gpu) return;
    ContextKeeper keep;
    auto drop = [](BuilderEntry& e) {
        if (e.machine < 0 || !MakeCurrent(e.machine)) return;
        if (e.vbo) glDeleteBuffers(1, &e.vbo);
        if (e.vao) glDeleteVertexArrays(1, &e.vao);
    };
    drop(gpu->first);
    for (auto& e : gpu->others) drop(e);
    delete gpu;
    builder->gpu_ = nullptr;
}

void ReleaseTextureGpu(Texture* texture) {
    auto* gpu = static_cast<TextureGpu*>(texture->gpu_);
    if (!gpu) return;
    ContextKeeper keep;
    for (auto& e : gpu->entries) {
        if (!MakeCurrent(e.machine)) continue;
        glDeleteTextures(1, &e.id);
    }
    delete gpu;
    texture->gpu_ = nullptr;
}

void ReleaseDeviceGpu(Device* device) {
    auto* gpu = static_cast<DeviceGpu*>(device->gpu_);
    if (!gpu) return;
    {
        ContextKeeper keep;
        if (MakeCurrent(gpu->machine)) {
            if (gpu->fbo) glDeleteFramebuffers(1, &gpu->fbo);
            if (gpu->color) glDeleteRenderbuffers(1, &gpu->color);
            if (gpu->depth) glDeleteRenderbuffers(1, &gpu->depth);
        }
    }
    delete gpu;
    device->gpu_ = nullptr;
}

bool GetDrawHandles(Device* device, MeshBuilder* builder, DrawHandles* out) {
    auto* gpu = static_cast<DeviceGpu*>(device->gpu_);
    if (!gpu || !out || !MakeCurrent(gpu->machine)) return false;
    Program* p = ProgramFor(gpu->machine);
    if (!p) return false;
    BuilderEntry* e = EntryFor(builder, gpu->machine);
    if (e->ranges.size() != 1) return false;
    out->machine = gpu->machine;
    out->framebuffer = gpu->fbo;
    out->program = p->program;
    out->vertexArray = e->vao;
    out->first = e->ranges[0].first;
    out->count = e->ranges[0].count;
    out->uViewProj = p->uViewProj;
    out->uModel = p->uModel;
    out->uNormal = p->uNormal;
    out->uLighting = p->uLighting;
    out->uFlat = p->uFlat;
    out->uTextured = p->uTextured;
    out->uAmbient = p->uAmbient;
    out->uLightCount = p->uLightCount;
    out->uEye = p->uEye;
    out->uLightType = p->uLightType;
    out->uLightColor = p->uLightColor;
    out->uLightDir = p->uLightDir;
    return true;
}

}  // namespace detail

using detail::DeviceGpu;

// The renderer reads frames' local transforms directly.
struct FrameAccess {
    static Mat Local(const Frame* f) { return Mat::From(f->local_); }
};

// ---------------------------------------------------------------- Device

Result Root::CreateDeviceFromWindow(KelWindow* window, int driverIndex, int width, int height,
                                    Device** device) {
    if (!device) return RMERR_BADVALUE;
    *device = nullptr;
    if (width < 1 || height < 1 || width > 4096 || height > 4096) return RMERR_BADVALUE;
    int machine = detail::DrawingDriverFor(driverIndex);
    if (machine < 0 || !detail::MakeCurrent(machine)) return RMERR_BADDEVICE;
    if (!detail::ProgramFor(machine)) return RMERR_BADDEVICE;
    auto* gpu = new DeviceGpu();
    gpu->machine = machine;
    glGenFramebuffers(1, &gpu->fbo);
    glGenRenderbuffers(1, &gpu->color);
    glGenRenderbuffers(1, &gpu->depth);
    glBindRenderbuffer(GL_RENDERBUFFER, gpu->color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, gpu->depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, gpu->fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, gpu->color);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, gpu->depth);
    bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    auto* d = new Device();
    d->gpu_ = gpu;
    if (!complete) {
        d->Release();
        return RMERR_BADDEVICE;
    }
    glClearColor(0, 0, 0, 1);
    glClearDepthf(1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    d->window_ = window;
    d->width_ = width;
    d->height_ = height;
    d->driverIndex_ = driverIndex;
    if (detail::MachineDrivers()[static_cast<size_t>(machine)].gles)
        gpu->staging.resize(static_cast<size_t>(width) * height * 4);
    d->picture_.assign(static_cast<size_t>(width) * height, 0xFF000000u);
    gpu->stack.reserve(64);
    gpu->worlds.reserve(64);
    *device = d;
    return RM_OK;
}

Device::~Device() { detail::ReleaseDeviceGpu(this); }

namespace {

void SyncPicture(Device* device, std::vector<uint32_t>& picture, int width, int height) {
    using namespace detail;
    auto* gpu = static_cast<DeviceGpu*>(device->gpu_);
    if (!gpu || !gpu->dirty) return;
    if (!MakeCurrent(gpu->machine)) return;
    glBindFramebuffer(GL_FRAMEBUFFER, gpu->fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (!MachineDrivers()[static_cast<size_t>(gpu->machine)].gles) {
        // 0xAARRGGBB words are B, G, R, A bytes: read them straight in.
        glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, picture.data());
    } else {
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, gpu->staging.data());
        const uint8_t* p = gpu->staging.data();
        for (size_t i = 0; i < picture.size(); ++i, p += 4)
            picture[i] = 0xFF000000u | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
    gpu->dirty = false;
}

}  // namespace

const std::vector<uint32_t>& Device::Picture() {
    SyncPicture(this, picture_, width_, height_);
    return picture_;
}

Result Device::Update() {
    SyncPicture(this, picture_, width_, height_);
    if (window_) KelWinPresent(window_, picture_.data(), width_, height_);
    return RM_OK;
}

Result Device::HandlePaint() { return Update(); }

Result Device::SetQuality(RenderQuality quality) {
    quality_ = quality;
    return RM_OK;
}

Result Device::GetWinDevice(WinDevice** winDevice) {
    if (!winDevice) return RMERR_BADVALUE;
    AddRef();
    *winDevice = this;
    return RM_OK;
}

Result Device::GetDirect3DDevice2(Direct3DDevice2** device) {
    if (!device) return RMERR_BADVALUE;
    auto* d = new Direct3DDevice2();
    d->device_ = this;
    AddRef();
    *device = d;
    return RM_OK;
}

Direct3DDevice2::~Direct3DDevice2() {
    if (device_) device_->Release();
}

Result Direct3DDevice2::GetCaps(DeviceDesc* hardware, DeviceDesc* software) {
    std::vector<DriverDesc> drivers;
    EnumerateDrivers(&drivers);
    DriverDesc desc;
    int index = device_->driverIndex_;
    if (index >= 0 && index < static_cast<int>(drivers.size())) desc = drivers[static_cast<size_t>(index)];
    DeviceDesc filled{desc.colorModel, desc.triangleRasterCaps, desc.renderDepths};
    if (hardware) *hardware = desc.hardware ? filled : DeviceDesc{};
    if (software) *software = desc.hardware ? DeviceDesc{} : filled;
    return RM_OK;
}

Result Direct3DDevice2::SetRenderState(unsigned state, unsigned value) {
    switch (state) {
        case D3DRENDERSTATE_ZENABLE:
            if (value > D3DZB_USEW) return RMERR_BADVALUE;
            device_->zEnable_ = value;
            return RM_OK;
        case D3DRENDERSTATE_ZWRITEENABLE:
            device_->zWrite_ = value ? 1 : 0;
            return RM_OK;
        case D3DRENDERSTATE_ZFUNC:
            if (value < D3DCMP_NEVER || value > D3DCMP_ALWAYS) return RMERR_BADVALUE;
            device_->zFunc_ = value;
            return RM_OK;
        default: return RMERR_BADVALUE;
    }
}

Result Direct3DDevice2::GetRenderState(unsigned state, unsigned* value) {
    if (!value) return RMERR_BADVALUE;
    switch (state) {
        case D3DRENDERSTATE_ZENABLE: *value = device_->zEnable_; return RM_OK;
        case D3DRENDERSTATE_ZWRITEENABLE: *value = device_->zWrite_; return RM_OK;
        case D3DRENDERSTATE_ZFUNC: *value = device_->zFunc_; return RM_OK;
        default: return RMERR_BADVALUE;
    }
}

// ---------------------------------------------------------------- Viewport

Result Root::CreateViewport(Device* device, Frame* camera, int x, int y, int width, int height,
                            Viewport** viewport) {
    if (!viewport) return RMERR_BADVALUE;
    *viewport = nullptr;
    if (!device || !camera) return RMERR_BADOBJECT;
    if (x < 0 || y < 0 || width < 1 || height < 1 || x + width > static_cast<int>(device->GetWidth()) ||
        y + height > static_cast<int>(device->GetHeight()))
        return RMERR_BADVALUE;
    auto* v = new Viewport();
    v->device_ = device;
    device->AddRef();
    v->camera_ = camera;
    camera->AddRef();
    v->x_ = x, v->y_ = y, v->width_ = width, v->height_ = height;
    v->forced_[2] = width - 1;
    v->forced_[3] = height - 1;
    *viewport = v;
    return RM_OK;
}

Viewport::~Viewport() {
    if (camera_) camera_->Release();
    if (device_) device_->Release();
}

namespace {

GLenum DepthFunc(unsigned f) {
    switch (f) {
        case D3DCMP_NEVER: return GL_NEVER;
        case D3DCMP_LESS: return GL_LESS;
        case D3DCMP_EQUAL: return GL_EQUAL;
        case D3DCMP_LESSEQUAL: return GL_LEQUAL;
        case D3DCMP_GREATER: return GL_GREATER;
        case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
        case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
        default: return GL_ALWAYS;
    }
}

// Binds the device's framebuffer limited to the viewport; false when the
// device cannot draw.
DeviceGpu* Bind(Device* device, int x, int y, int w, int h) {
    auto* gpu = static_cast<DeviceGpu*>(device->gpu_);
    if (!gpu || !detail::MakeCurrent(gpu->machine)) return nullptr;
    glBindFramebuffer(GL_FRAMEBUFFER, gpu->fbo);
    // Pictures are drawn upside down (see Render), so framebuffer rows are
    // picture rows.
    glViewport(x, y, w, h);
    // Scissor only a viewport that leaves part of the device (clearing the
    // whole framebuffer is the fast path).
    if (x == 0 && y == 0 && w == static_cast<int>(device->GetWidth()) &&
        h == static_cast<int>(device->GetHeight())) {
        glDisable(GL_SCISSOR_TEST);
    } else {
        glEnable(GL_SCISSOR_TEST);
        glScissor(x, y, w, h);
    }
    return gpu;
}

// The projection, row-vector convention: clip = view-space point * P.
Mat Projection(float front, float back, float field, int w, int h, ProjectionType type) {
    float fx = field, fy = field;
    if (w >= h) {
        fy = field * h / w;
    } else {
        fx = field * w / h;
    }
    Mat p;
    if (type == D3DRMPROJECT_ORTHOGRAPHIC) {
        p.m[0][0] = 1.0f / fx;
        p.m[1][1] = 1.0f / fy;
        p.m[2][2] = 2.0f / (back - front);
        p.m[3][2] = -(back + front) / (back - front);
        return p;
    }
    p.m[0][0] = front / fx;
    p.m[1][1] = front / fy;
    p.m[2][2] = (back + front) / (back - front);
    p.m[2][3] = 1.0f;
    p.m[3][2] = -2.0f * back * front / (back - front);
    p.m[3][3] = 0.0f;
    return p;
}

}  // namespace

Result Viewport::Clear(unsigned flags) {
    if (flags & ~D3DRMCLEAR_ALL) return RMERR_BADVALUE;
    DeviceGpu* gpu = Bind(device_, x_, y_, width_, height_);
    if (!gpu) return RMERR_BADDEVICE;
    const Frame* scene = detail::SceneRoot(camera_);
    Color bg = scene->GetSceneBackground();
    Texture* image = scene->GetSceneBackgroundImage();
    GLbitfield mask = 0;
    if (flags & D3DRMCLEAR_TARGET) {
        glClearColor(ColorGetRed(bg), ColorGetGreen(bg), ColorGetBlue(bg), 1.0f);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & D3DRMCLEAR_ZBUFFER) {
        glDepthMask(GL_TRUE);
        glClearDepthf(1.0f);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (mask) glClear(mask);
    if ((flags & D3DRMCLEAR_TARGET) && image && image->GetWidth() > 0) {
        auto* program = detail::ProgramFor(gpu->machine);
        if (program) {
            glDisable(GL_DEPTH_TEST);
            glDisable(GL_CULL_FACE);
            glUseProgram(program->bgProgram);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, detail::TextureFor(image, gpu->machine));
            glUniform1i(program->bgSampler, 0);
            glBindVertexArray(program->bgVao);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            glBindVertexArray(0);
        }
    }
    glDisable(GL_SCISSOR_TEST);
    gpu->dirty = true;
    return RM_OK;
}

Result Viewport::Render(Frame* scene) {
    if (!scene) return RMERR_BADOBJECT;
    DeviceGpu* gpu = Bind(device_, x_, y_, width_, height_);
    if (!gpu) return RMERR_BADDEVICE;
    auto* program = detail::ProgramFor(gpu->machine);
    if (!program) return RMERR_BADDEVICE;
    glDisable(GL_SCISSOR_TEST);
    gpu->dirty = true;
    if (!(back_ > front_)) return RM_OK;  // an empty view volume shows nothing

    Mat cameraWorld = detail::WorldMatrix(camera_);
    Mat view = detail::Inverse(cameraWorld);
    Mat viewProj = Mul(view, Projection(front_, back_, field_, width_, height_, projection_));
    // Draw upside down: OpenGL's first row is the bottom one, the picture's
    // the top one, so reading the framebuffer back needs no row flipping.
    // Mirroring y turns clockwise front faces counter-clockwise.
    for (auto& row : viewProj.m) row[1] = -row[1];
    Vector eye{cameraWorld.m[3][0], cameraWorld.m[3][1], cameraWorld.m[3][2]};

    // Lights of the whole scene the rendered frame belongs to.
    gpu->lightCount = 0;
    gpu->ambient[0] = gpu->ambient[1] = gpu->ambient[2] = 0;
    auto& stack = gpu->stack;
    stack.clear();
    stack.push_back({detail::SceneRoot(scene), 0});
    while (!stack.empty()) {
        const Frame* f = stack.back().frame;
        stack.pop_back();
        auto* mf = const_cast<Frame*>(f);
        const unsigned lightCount = mf->GetLightCount();
        Mat world;
        if (lightCount) world = detail::WorldMatrix(f);  // only where lights are
        for (unsigned i = 0; i < lightCount; ++i) {
            Light* l = mf->LightAt(i);
            Color c = l->GetColor();
            float rgb[3] = {ColorGetRed(c), ColorGetGreen(c), ColorGetBlue(c)};
            if (l->GetType() == D3DRMLIGHT_AMBIENT) {
                for (int k = 0; k < 3; ++k) gpu->ambient[k] += rgb[k];
                continue;
            }
            if (gpu->lightCount >= detail::kMaxLights) continue;
            auto& s = gpu->lights[gpu->lightCount++];
            s.type = l->GetType();
            for (int k = 0; k < 3; ++k) s.color[k] = rgb[k];
            s.pos[0] = world.m[3][0], s.pos[1] = world.m[3][1], s.pos[2] = world.m[3][2];
            Vector d{world.m[2][0], world.m[2][1], world.m[2][2]};
            VectorNormalize(&d);
            s.dir[0] = d.x, s.dir[1] = d.y, s.dir[2] = d.z;
            s.atten[0] = l->GetConstantAttenuation();
            s.atten[1] = l->GetLinearAttenuation();
            s.atten[2] = l->GetQuadraticAttenuation();
            s.atten[3] = l->GetRange();
            s.cone[0] = std::cos(l->GetUmbra() / 2);
            s.cone[1] = std::cos(l->GetPenumbra() / 2);
        }
        for (unsigned i = 0; i < mf->GetChildCount(); ++i) stack.push_back({mf->ChildAt(i), 0});
    }

    glUseProgram(program->program);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    if (device_->zEnable_ != D3DZB_FALSE) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(DepthFunc(device_->zFunc_));
        glDepthMask(device_->zWrite_ ? GL_TRUE : GL_FALSE);
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    glUniformMatrix4fv(program->uViewProj, 1, GL_TRUE, &viewProj.m[0][0]);
    glUniform3f(program->uEye, eye.x, eye.y, eye.z);
    glUniform3fv(program->uAmbient, 1, gpu->ambient);
    glUniform1i(program->uLightCount, gpu->lightCount);
    int types[detail::kMaxLights];
    float colors[3 * detail::kMaxLights], pos[3 * detail::kMaxLights], dirs[3 * detail::kMaxLights],
        atten[4 * detail::kMaxLights], cone[2 * detail::kMaxLights];
    for (int i = 0; i < gpu->lightCount; ++i) {
        const auto& s = gpu->lights[i];
        types[i] = s.type;
        for (int k = 0; k < 3; ++k) {
            colors[3 * i + k] = s.color[k];
            pos[3 * i + k] = s.pos[k];
            dirs[3 * i + k] = s.dir[k];
        }
        for (int k = 0; k < 4; ++k) atten[4 * i + k] = s.atten[k];
        cone[2 * i] = s.cone[0];
        cone[2 * i + 1] = s.cone[1];
    }
    bool anyParallel = false;
    if (gpu->lightCount > 0) {
        glUniform1iv(program->uLightType, gpu->lightCount, types);
        glUniform3fv(program->uLightColor, gpu->lightCount, colors);
        glUniform3fv(program->uLightPos, gpu->lightCount, pos);
        glUniform3fv(program->uLightDir, gpu->lightCount, dirs);
        glUniform4fv(program->uLightAtten, gpu->lightCount, atten);
        glUniform2fv(program->uLightCone, gpu->lightCount, cone);
        for (int i = 0; i < gpu->lightCount; ++i)
            if (types[i] == D3DRMLIGHT_PARALLELPOINT) anyParallel = true;
    }
    glUniform1i(program->uSampler, 0);
    glActiveTexture(GL_TEXTURE0);

    // Visuals of the rendered frame and its descendants.
    const bool gles = detail::MachineDrivers()[static_cast<size_t>(gpu->machine)].gles;
    int lastLighting = -1, lastFlat = -1, lastTextured = -1;
    RenderQuality lastFill = D3DRMFILL_SOLID;
    glUniform1i(program->uTextured, lastTextured = 0);
    stack.clear();
    auto& worlds = gpu->worlds;
    worlds.clear();
    worlds.push_back(scene->Parent() ? detail::WorldMatrix(scene->Parent()) : Mat{});
    stack.push_back({scene, 0});
    while (!stack.empty()) {
        auto item = stack.back();
        stack.pop_back();
        auto* f = const_cast<Frame*>(item.frame);
        Mat world = Mul(FrameAccess::Local(f), worlds[item.parentWorld]);
        for (unsigned vi = 0; vi < f->GetVisualCount(); ++vi) {
            MeshBuilder* builder = f->VisualAt(vi)->DrawnBuilder();
            if (!builder || builder->GetFaceCount() == 0) continue;
            auto* entry = detail::EntryFor(builder, gpu->machine);
            if (entry->rangeCount == 0) continue;
            RenderQuality q = detail::Combine(device_->GetQuality(), builder->GetQuality());
            glUniformMatrix4fv(program->uModel, 1, GL_TRUE, &world.m[0][0]);
            detail::Upload3x3Normal(program->uNormal, world);
            // Per-draw states are set only when they change.
            int lighting = (q & D3DRMLIGHT_MASK) == D3DRMLIGHT_ON ? 1 : 0;
            int flat = (q & D3DRMSHADE_MASK) == D3DRMSHADE_FLAT ? 1 : 0;
            if (lighting != lastLighting) glUniform1i(program->uLighting, lastLighting = lighting);
            if (flat != lastFlat) glUniform1i(program->uFlat, lastFlat = flat);
            if (anyParallel) {
                // A parallel point light shines on each object along the line
                // from the light to the object's origin.
                Vector origin{world.m[3][0], world.m[3][1], world.m[3][2]};
                for (int i = 0; i < gpu->lightCount; ++i) {
                    if (types[i] != D3DRMLIGHT_PARALLELPOINT) continue;
                    Vector d{origin.x - pos[3 * i], origin.y - pos[3 * i + 1], origin.z - pos[3 * i + 2]};
                    if (VectorModulus(&d) > 0) VectorNormalize(&d); else d = {0, 0, 1};
                    dirs[3 * i] = d.x, dirs[3 * i + 1] = d.y, dirs[3 * i + 2] = d.z;
                }
                glUniform3fv(program->uLightDir, gpu->lightCount, dirs);
            }
            RenderQuality fill = q & D3DRMFILL_MASK;
            if (!gles && fill != lastFill) {
                lastFill = fill;
                glPolygonMode(GL_FRONT_AND_BACK, fill == D3DRMFILL_POINTS       ? GL_POINT
                                                 : fill == D3DRMFILL_WIREFRAME ? GL_LINE
                                                                               : GL_FILL);
            }
            glBindVertexArray(entry->vao);
            const detail::Range* ranges = entry->rangeCount == 1 ? &entry->single : entry->ranges.data();
            for (size_t ri = 0; ri < entry->rangeCount; ++ri) {
                const detail::Range& r = ranges[ri];
                int textured = r.texture && r.texture->GetWidth() > 0 ? 1 : 0;
                if (textured)
                    glBindTexture(GL_TEXTURE_2D, detail::TextureFor(r.texture, gpu->machine));
                if (textured != lastTextured) glUniform1i(program->uTextured, lastTextured = textured);
                glDrawArrays(GL_TRIANGLES, r.first, r.count);
            }
        }
        if (const unsigned children = f->GetChildCount()) {
            const auto index = static_cast<uint32_t>(worlds.size());
            worlds.push_back(world);
            for (unsigned i = 0; i < children; ++i) stack.push_back({f->ChildAt(i), index});
        }
    }
    glBindVertexArray(0);
    if (!gles && lastFill != D3DRMFILL_SOLID) glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    return RM_OK;
}

Result Viewport::ForceUpdate(int x1, int y1, int x2, int y2) {
    if (x1 > x2 || y1 > y2) return RMERR_BADVALUE;
    forced_[0] = std::clamp(x1, 0, width_ - 1);
    forced_[1] = std::clamp(y1, 0, height_ - 1);
    forced_[2] = std::clamp(x2, 0, width_ - 1);
    forced_[3] = std::clamp(y2, 0, height_ - 1);
    return RM_OK;
}

Result Viewport::SetFront(float front) {
    if (!(front > 0) || !std::isfinite(front)) return RMERR_BADVALUE;
    front_ = front;
    return RM_OK;
}

Result Viewport::SetBack(float back) {
    if (!(back > 0) || !std::isfinite(back)) return RMERR_BADVALUE;
    back_ = back;
    return RM_OK;
}

Result Viewport::SetField(float field) {
    if (!(field > 0) || !std::isfinite(field)) return RMERR_BADVALUE;
    field_ = field;
    return RM_OK;
}

Result Viewport::SetProjection(ProjectionType type) {
    if (type != D3DRMPROJECT_PERSPECTIVE && type != D3DRMPROJECT_ORTHOGRAPHIC) return RMERR_BADVALUE;
    projection_ = type;
    return RM_OK;
}

Result Viewport::SetCamera(Frame* camera) {
    if (!camera) return RMERR_BADOBJECT;
    camera->AddRef();
    camera_->Release();
    camera_ = camera;
    return RM_OK;
}

Result Viewport::GetCamera(Frame** camera) {
    if (!camera) return RMERR_BADVALUE;
    camera_->AddRef();
    *camera = camera_;
    return RM_OK;
}

Result Viewport::GetDevice(Device** device) {
    if (!device) return RMERR_BADVALUE;
    device_->AddRef();
    *device = device_;
    return RM_OK;
}

Result Viewport::Transform(Vector4D* screen, const Vector* world) {
    if (!screen || !world) return RMERR_BADVALUE;
    Mat view = detail::Inverse(detail::WorldMatrix(camera_));
    Vector v = detail::TransformPoint(view, *world);
    if (projection_ == D3DRMPROJECT_PERSPECTIVE && !(v.z > 0)) return RMERR_BADVALUE;
    Mat p = Projection(front_, back_, field_, width_, height_, projection_);
    float cx = v.x * p.m[0][0], cy = v.y * p.m[1][1], cz = v.z * p.m[2][2] + p.m[3][2];
    float cw = projection_ == D3DRMPROJECT_PERSPECTIVE ? v.z : 1.0f;
    float nx = cx / cw, ny = cy / cw, nz = cz / cw;
    screen->x = x_ + (nx + 1.0f) * 0.5f * width_;
    screen->y = y_ + (1.0f - ny) * 0.5f * height_;
    screen->z = (nz + 1.0f) * 0.5f;
    screen->w = v.z;
    return RM_OK;
}

}  // namespace rm
