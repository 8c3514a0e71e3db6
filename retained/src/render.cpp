// Devices, viewports and the OpenGL renderer.
//
// Every device draws into a framebuffer object of its size in the context of
// its driver. A mesh builder's geometry is built once per change into an
// indexed vertex and index buffer of that context: faces fanned into
// triangles, corners that agree in position, normal, texture coordinates and
// colour shared, grouped into ranges of one texture and material. Builders
// with equal geometry share one buffer (clones and parts loaded from the same
// file). Each render collects the visible visuals (a bounding sphere against
// the view volume), sorts them by drawing state and geometry and draws each
// run of equal ones as one instanced draw per range, the model matrices
// coming from one instance buffer. Lighting is computed per vertex (Gouraud)
// or per face (flat: the face normal at the face centre) in world space; flat
// geometry keeps each face's corners apart.
//
// The unindexed path that drew every triangle corner on its own with one
// buffer per builder is kept for the benchmarks' "before" column
// (SetUnindexedDrawing).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <unordered_map>

#include "KelWindow.h"
#include "gl.h"
#include "loader.h"

namespace rm {

using detail::Mat;

namespace detail {

namespace {

// The uniform arrays in both vertex shaders are declared with a literal 8, so this value and the
// shader text have to change together. Render skips further non-ambient lights once this many are
// stored.
constexpr int kMaxLights = 8;

// One triangle corner of the unindexed path. Face centre, face normal and material travel with the
// corner, so ranges split by texture alone and the shader can switch between smooth and flat
// without a new upload. The price is 88 bytes per corner.
struct LegacyVertex {
    float pos[3];
    float normal[3];
    float faceNormal[3];
    float centroid[3];
    float uv[2];
    uint8_t color[4];
    float emissive[3];
    float specular[3];
    // Stays directly behind specular: attribute 7 reads four floats starting at specular, and this
    // is the fourth.
    float power;
};

// A run of vertices for glDrawArrays. Both numbers count vertices: a single quad is fanned into
// two triangles and gives first 0, count 6.
struct Range {
    Texture* texture;  // the faces keep it alive while this upload is current
    GLint first;
    GLsizei count;
};

// What the unindexed path holds for one builder in one context. A machine of -1 marks the entry as
// free, and a generation that differs from the builder's makes EntryFor upload again.
struct BuilderEntry {
    int machine = -1;
    GLuint vao = 0, vbo = 0;
    uint64_t generation = 0;
    std::vector<Range> ranges;
    // Lets the draw loop reach a lone range inside the entry itself, without following the
    // vector's pointer.
    Range single{nullptr, 0, 0};  // ranges[0] when it is the only one
    size_t rangeCount = 0;
};

// A range of a geometry's indices drawn with one texture and material.
struct GeometryRange {
    Texture* texture;  // kept alive by the faces of the builders using it
    // emissive and specular must stay adjacent and in this order: RenderIndexed compares and
    // copies the seven floats from emissive on as one block.
    float emissive[3];
    float specular[4];  // rgb, power (0: no highlight)
    // Counted in indices, not bytes; the draw multiplies it by 2 or 4 depending on the index type.
    GLsizei first;      // index offset
    GLsizei count;
};

// Indexed vertex data of one or more builders with equal geometry, in one
// context. Vertices: position (3 floats), normal (4 normalised shorts),
// colour (4 bytes), then texture coordinates (2 floats) only when a face is
// textured, then the face centre (3 floats) only for flat shading, where
// the normal is the face normal and corners are never shared between faces.
struct Geometry {
    int machine = -1;
    bool flat = false;
    bool textured = false;
    GLuint vao = 0, vbo = 0, ebo = 0;
    // Describes the buffer on the GPU. The indices vector below keeps 32-bit values in either
    // case.
    GLenum indexType = GL_UNSIGNED_SHORT;
    // Kept so that DropGeometry can find the entry in the cache again without hashing the contents
    // a second time.
    uint64_t hash = 0;
    std::vector<uint8_t> vertexBytes;  // kept to tell equal geometry from a hash collision
    // Compared together with vertexBytes in SameContents, so both stay in memory after the upload.
    std::vector<uint32_t> indices;
    std::vector<GeometryRange> ranges;
    // The sphere is in the builder's own space; RenderIndexed moves the centre by the world matrix
    // and scales the radius before testing it.
    Vector center{0, 0, 0};
    float radius = 0;
    // The number of geometry slots pointing here. CreateGeometry leaves it at 0, GeometryFor
    // counts the first user, and DropGeometry deletes the object when the last one goes.
    int users = 0;
    uint64_t serial = 0;  // creation order: a stable sort key
};

// One builder's geometry in one context and shading: the shared geometry of
// the builder's current generation.
struct GeometrySlot {
    // -1 marks a free slot, which GeometryFor may claim for a new pair of context and shading.
    int machine = -1;
    bool flat = false;
    uint64_t generation = 0;
    // Counts as one user of the geometry, so replacing or clearing this pointer has to go through
    // DropGeometry.
    Geometry* geometry = nullptr;
};

// The entry of the first context a builder is drawn in sits inline: that is
// the one used every frame, and one pointer less to chase per visual.
struct BuilderGpu {
    BuilderEntry first;
    // Growing this vector moves its entries, so a pointer returned by EntryFor should not be held
    // across a later call for the same builder.
    std::vector<BuilderEntry> others;
    // Enough for smooth and flat in one context, or one shading in two contexts. A third pair goes
    // to moreSlots.
    GeometrySlot slots[2];  // the first two (context, shading) pairs
    std::vector<GeometrySlot> moreSlots;
    // Independent of the generations in the slots: the sphere is made from the vertices alone,
    // before geometry is built for a context.
    uint64_t boundGeneration = 0;    // the bounding sphere's generation
    float bound[4] = {0, 0, 0, -1};  // centre, radius (below 0: no faces)
};

// Every geometry alive, by hash of its contents.
std::unordered_multimap<uint64_t, Geometry*>& GeometryCache() {
    // The map is allocated once and not deleted, so it is still usable while static objects are
    // destroyed at exit. It is a multimap because different contents can share a hash; GeometryFor
    // adds entries and DropGeometry removes them.
    static auto* cache = new std::unordered_multimap<uint64_t, Geometry*>();
    return *cache;
}

// Shared by all devices and read once per Render, so a change takes effect with the next one.
bool g_unindexed = false;

// The GL name of an image's texture in the context of one driver. Names from one context mean
// nothing in another, hence the pairing with the machine.
struct TextureEntry {
    int machine = -1;
    GLuint id = 0;
};

// Hangs on StoredImage::gpu. TextureFor creates and fills it, ReleaseImageGpu deletes the textures
// and then this object.
struct TextureGpu {
    std::vector<TextureEntry> entries;
};

// Uniform locations of a lighting program.
struct ProgramUniforms {
    // A uniform that a program lacks gets location -1, and OpenGL ignores values set there. That
    // is why one struct and one setup routine can serve programs with different uniforms.
    GLint uViewProj, uModel, uNormal, uLighting, uFlat, uTextured, uAmbient, uLightCount, uLightType,
        uLightColor, uLightPos, uLightDir, uLightAtten, uLightCone, uEye, uSampler, uEmissive, uSpecular;
};

// The indexed path has a program for untextured faces (variant 0: colour,
// light and highlight folded into one value per vertex) and one for textured
// faces (variant 1).
struct Program {
    bool ready = false;
    // Remembers a failed build, so that later calls return at once and do not compile the shaders
    // again.
    bool failed = false;
    GLuint variants[2] = {0, 0};
    ProgramUniforms variant[2];
    // The vertex arrays of all geometry in this context point into this one buffer, so its name
    // has to stay the same when the buffer grows.
    GLuint instanceVbo = 0;  // model and normal matrices of the visuals drawn
    // In bytes. RenderIndexed reallocates the buffer when a render needs more than this.
    GLsizeiptr instanceCapacity = 0;
    GLuint legacyProgram = 0;  // the unindexed path
    ProgramUniforms legacy;
    GLuint bgProgram = 0;
    GLint bgSampler;
    // Has no attributes: the background's corners are derived from gl_VertexID, but a core profile
    // context still needs a vertex array bound to draw.
    GLuint bgVao = 0;
};

// Work item of the frame walks, which use this stack and not recursion. The parent is an index
// because worlds may reallocate while the walk adds to it.
struct StackItem {
    const Frame* frame;
    uint32_t parentWorld;  // index into DeviceGpu::worlds
};

// A light in world space, as the shaders take it. atten holds the constant, linear and quadratic
// factors and then the range; cone holds the cosines of half the umbra and half the penumbra
// angle; dir is normalised.
struct LightSlot {
    int type;
    float color[3];
    float pos[3];
    float dir[3];
    float atten[4];
    float cone[2];
};

// One visual to draw: its geometry, its drawing state and its world matrix.
struct DrawItem {
    Geometry* geometry;
    uint32_t state;     // fill, lighting, flat: see StateKey
    // Sorting moves the items but not the matrices, so this index is what still ties the two
    // together afterwards.
    uint32_t instance;  // its world matrix: an index into DeviceGpu::itemWorlds
    uint32_t order;     // position in the walk, for a stable sort
};

// Model matrix rows (4 x vec4) and normal matrix rows (3 x vec3).
constexpr int kInstanceFloats = 25;

// The drawing resources of one device and the scratch vectors of its renders. The vectors are
// cleared and not freed between renders, so a steady scene soon stops allocating.
struct DeviceGpu {
    int machine = -1;
    GLuint fbo = 0, color = 0, depth = 0;
    // Sized for GLES drivers only, where the read-back arrives as RGBA and is converted word by
    // word in SyncPicture.
    std::vector<uint8_t> staging;
    // Set by Clear and Render, reset by SyncPicture: the framebuffer holds something the picture
    // in memory does not show yet.
    bool dirty = false;
    std::vector<StackItem> stack;  // reused by every render
    std::vector<Mat> worlds;       // world matrices of the frames being walked
    LightSlot lights[kMaxLights];
    int lightCount = 0;
    // The sum of the ambient lights, which do not use up light slots.
    float ambient[3] = {0, 0, 0};
    std::vector<DrawItem> items;                          // the visuals of one render, reused
    std::vector<Mat> itemWorlds;                          // their world matrices, in walk order
    std::vector<std::pair<Frame*, unsigned>> boundStack;  // frames whose bounds are being made
    std::vector<float> instances;                         // their instance data, reused
};

// Indexed by machine driver. ProgramFor may grow the vector and so move its elements, which makes
// a Program pointer good only until the driver list grows.
std::vector<Program>& Programs() {
    static auto* programs = new std::vector<Program>();
    return *programs;
}

// Works with row vectors, so matrices stand on the right of a product. Inside a spot light's cone
// the light is full up to the umbra cosine and fades linearly to the penumbra cosine: with 0.9 and
// 0.7, a point at 0.8 gets half. Light types 3 and 4 both use uLightDir, because Render computes
// the direction of a parallel point light for each object before drawing it.
const char* kLegacyVertexBody = R"(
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

// The lighting of the indexed path: the legacy program's, with the model and
// normal matrices per instance and the material per draw.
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

// A texture replaces the face colour and is not multiplied with it. Emissive and specular light
// are added after the diffuse product, and the output is opaque whatever alpha the colour or
// texture has.
const char* kLegacyFragmentBody = R"(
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

// Makes the four corners of a full-viewport strip out of the vertex number. Number 0 lands at clip
// (-1, 1) with texture coordinate (0, 1), number 3 at (1, -1) with (1, 0). Clip y and v thus grow
// together, which puts the image's first row in the framebuffer's first row, matching the
// upside-down drawing in Render.
const char* kBgVertexBody = R"(
out vec2 vUV;
void main() {
    vec2 p = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
    vUV = vec2(p.x, 1.0 - p.y);
    gl_Position = vec4(p.x * 2.0 - 1.0, 1.0 - p.y * 2.0, 0.0, 1.0);
}
)";

// Takes the image's colour as it is, without lighting, and forces it opaque.
const char* kBgFragmentBody = R"(
in vec2 vUV;
uniform sampler2D uSampler;
out vec4 fragColor;
void main() { fragColor = vec4(texture(uSampler, vUV).rgb, 1.0); }
)";

// Returns the shader's name, or 0 when it does not compile. The driver's context must be current.
GLuint Compile(GLenum type, bool gles, const char* body) {
    // The version directive has to come before everything but comments and white space, so the
    // bodies leave it out and it is put in front here. The TEXTURED define is part of the body and
    // follows it.
    std::string src =
        gles ? "#version 300 es\nprecision highp float;\nprecision highp int;\n" : "#version 330 core\n";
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

// Builds a program from the two shader bodies. It returns 0 on failure and leaves no shader behind
// in that case.
GLuint Link(bool gles, const char* vs, const char* fs) {
    GLuint v = Compile(GL_VERTEX_SHADER, gles, vs);
    GLuint f = Compile(GL_FRAGMENT_SHADER, gles, fs);
    if (!v || !f) {
        // One of the two may have compiled although the other did not.
        if (v) glDeleteShader(v);
        if (f) glDeleteShader(f);
        return 0;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    // The shaders are still attached, so this marks them for deletion and the program takes them
    // along when it is deleted itself.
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
    // The first call for a machine compiles and links; later calls return the stored result, good
    // or bad.
    auto& all = Programs();
    // New elements start with ready and failed both false, so drivers added later get their
    // programs on first use.
    if (all.size() < MachineDrivers().size()) all.resize(MachineDrivers().size());
    if (machine < 0 || machine >= static_cast<int>(all.size())) return nullptr;
    Program& p = all[static_cast<size_t>(machine)];
    if (p.ready) return &p;
    if (p.failed) return nullptr;
    bool gles = MachineDrivers()[static_cast<size_t>(machine)].gles;
    // The same body is compiled twice with a different define, which keeps the lighting of the two
    // variants identical.
    const std::string untextured = std::string("#define TEXTURED 0\n") + kVertexBody;
    const std::string textured = std::string("#define TEXTURED 1\n") + kVertexBody;
    p.variants[0] =
        Link(gles, untextured.c_str(), (std::string("#define TEXTURED 0\n") + kFragmentBody).c_str());
    p.variants[1] =
        Link(gles, textured.c_str(), (std::string("#define TEXTURED 1\n") + kFragmentBody).c_str());
    p.legacyProgram = Link(gles, kLegacyVertexBody, kLegacyFragmentBody);
    p.bgProgram = Link(gles, kBgVertexBody, kBgFragmentBody);
    // The four programs stand or fall together: callers that get a pointer use whichever they need
    // without checking it.
    if (!p.variants[0] || !p.variants[1] || !p.legacyProgram || !p.bgProgram) {
        p.failed = true;
        return nullptr;
    }
    // Looks up the full list of names in whichever program is given. The variants have no uModel,
    // for example, so that location becomes -1 there and is not used.
    auto locate = [](GLuint program, ProgramUniforms& u) {
        auto loc = [&](const char* n) { return glGetUniformLocation(program, n); };
        u.uViewProj = loc("uViewProj");
        u.uModel = loc("uModel");
        u.uNormal = loc("uNormal");
        u.uLighting = loc("uLighting");
        u.uFlat = loc("uFlat");
        u.uTextured = loc("uTextured");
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
    locate(p.legacyProgram, p.legacy);
    p.bgSampler = glGetUniformLocation(p.bgProgram, "uSampler");
    glGenVertexArrays(1, &p.bgVao);
    glGenBuffers(1, &p.instanceVbo);
    // Set last, after locations and buffers exist, because this flag alone lets later calls hand
    // out the struct.
    p.ready = true;
    return &p;
}

// One GL texture per stored image and drawing driver: textures showing the
// same image share it.
GLuint TextureFor(Texture* texture, int machine) {
    // A texture without a stored image gives 0, the name that unbinds a texture when bound.
    const StoredImage* image = texture->Image().get();
    if (!image) return 0;
    // The GL state belongs to the image and not to the texture object, so it is shared by textures
    // that show the same image.
    auto* gpu = static_cast<TextureGpu*>(image->gpu);
    if (!gpu) {
        gpu = new TextureGpu();
        image->gpu = gpu;
    }
    // An image already uploaded is returned as it is, without a look at its pixels and without
    // binding it. Changed pixels show after ReleaseImageGpu has dropped the entries.
    for (auto& e : gpu->entries)
        if (e.machine == machine) return e.id;
    TextureEntry e;
    e.machine = machine;
    glGenTextures(1, &e.id);
    glBindTexture(GL_TEXTURE_2D, e.id);
    const int width = image->width, height = image->height;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Allocates the storage without data; the bands below fill it. Level 0 is the sole level,
    // which is enough because the minifying filter set further down needs no mipmaps, unlike
    // OpenGL's default.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Pixels are 0xAARRGGBB words: bytes B, G, R, A in memory. Swizzled
    // into RGBA (GLES has no BGRA upload) a band of rows at a time, so that
    // a large image needs no second full copy.
    constexpr int kBandRows = 256;
    // Large enough for the biggest band. An image of 1000 by 600 goes up in bands of 256, 256 and
    // 88 rows through a buffer of 1,024,000 bytes, where a full copy would take 2,400,000.
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * std::min(height, kBandRows) * 4);
    const auto& px = image->pixels;
    for (int row = 0; row < height; row += kBandRows) {
        const int rows = std::min(kBandRows, height - row);
        const size_t first = static_cast<size_t>(row) * width, count = static_cast<size_t>(rows) * width;
        for (size_t i = 0; i < count; ++i) {
            // For example 0xFF102030 becomes the bytes 10, 20, 30, FF.
            const uint32_t p = px[first + i];
            rgba[4 * i + 0] = static_cast<uint8_t>(p >> 16);
            rgba[4 * i + 1] = static_cast<uint8_t>(p >> 8);
            rgba[4 * i + 2] = static_cast<uint8_t>(p);
            rgba[4 * i + 3] = static_cast<uint8_t>(p >> 24);
        }
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    }
    // Nearest texel, as the original devices sample by default.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Coordinates outside 0 to 1 tile the image.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    gpu->entries.push_back(e);
    return e.id;
}

// Rebuilds the unindexed vertex buffer of a builder for the current context: faces sorted by
// texture, fanned into triangles, and written out corner by corner. The vertex array and buffer
// names are reused when the entry already has them.
void Upload(MeshBuilder* builder, BuilderEntry& entry) {
    const auto& vertices = builder->Vertices();
    const auto& normals = builder->Normals();
    const auto& tc = builder->TexCoords();
    const auto& faces = builder->Faces();
    // Group faces by texture, keeping their order inside a group.
    std::vector<const MeshBuilder::FaceRecord*> order;
    order.reserve(faces.size());
    for (const auto& f : faces) order.push_back(&f);
    // std::less gives a total order even for unrelated pointers, and the stable sort leaves faces
    // of one texture in the builder's order.
    std::stable_sort(order.begin(), order.end(),
                     [](auto* a, auto* b) { return std::less<Texture*>()(a->texture, b->texture); });
    std::vector<LegacyVertex> out;
    entry.ranges.clear();
    for (const auto* f : order) {
        size_t n = f->vertexIndices.size();
        // Fewer than three corners make no triangle. Skipping before a range is opened means a
        // builder of nothing but such faces ends up with no ranges.
        if (n < 3) continue;
        if (entry.ranges.empty() || entry.ranges.back().texture != f->texture)
            entry.ranges.push_back({f->texture, static_cast<GLint>(out.size()), 0});
        Vector c{0, 0, 0};
        for (unsigned vi : f->vertexIndices) {
            c.x += vertices[vi].x, c.y += vertices[vi].y, c.z += vertices[vi].z;
        }
        // The mean of the corners, the point at which flat shading evaluates the lights.
        c = {c.x / n, c.y / n, c.z / n};
        float em[3] = {0, 0, 0}, sp[3] = {0, 0, 0}, power = 0;
        if (f->material) {
            f->material->GetEmissive(&em[0], &em[1], &em[2]);
            f->material->GetSpecular(&sp[0], &sp[1], &sp[2]);
            power = f->material->GetPower();
            // A black highlight is the same as none. Power 0 makes the shader skip the specular
            // term.
            if (sp[0] <= 0 && sp[1] <= 0 && sp[2] <= 0) power = 0;
        }
        auto corner = [&](size_t k) {
            LegacyVertex g{};
            unsigned vi = f->vertexIndices[k];
            // An index beyond the normals selects the face normal below, so faces without normals
            // of their own still light.
            unsigned ni = f->normalIndices[k];
            const Vector& p = vertices[vi];
            Vector nn = ni < normals.size() ? normals[ni] : f->faceNormal;
            // A degenerate normal would light as NaN: fall back to the face's,
            // then to one facing the viewer.
            if (!(VectorModulus(&nn) > 1e-12f)) nn = f->faceNormal;
            // Written as a negated comparison so that a NaN length is caught too; a plain test for
            // a small length would let it through.
            if (!(VectorModulus(&nn) > 1e-12f)) nn = {0, 0, -1};
            g.pos[0] = p.x, g.pos[1] = p.y, g.pos[2] = p.z;
            g.normal[0] = nn.x, g.normal[1] = nn.y, g.normal[2] = nn.z;
            Vector fn = VectorModulus(&f->faceNormal) > 1e-12f ? f->faceNormal : nn;
            g.faceNormal[0] = fn.x, g.faceNormal[1] = fn.y, g.faceNormal[2] = fn.z;
            g.centroid[0] = c.x, g.centroid[1] = c.y, g.centroid[2] = c.z;
            // Vertices beyond the texture coordinate array keep the (0, 0) from the initialiser
            // above.
            if (2 * size_t(vi) + 1 < tc.size()) g.uv[0] = tc[2 * vi], g.uv[1] = tc[2 * vi + 1];
            // Takes the 0xAARRGGBB word apart into the R, G, B, A byte order the colour attribute
            // expects.
            g.color[0] = static_cast<uint8_t>(f->color >> 16);
            g.color[1] = static_cast<uint8_t>(f->color >> 8);
            g.color[2] = static_cast<uint8_t>(f->color);
            g.color[3] = static_cast<uint8_t>(f->color >> 24);
            for (int i = 0; i < 3; ++i) g.emissive[i] = em[i], g.specular[i] = sp[i];
            g.power = power;
            out.push_back(g);
        };
        // Fans the polygon around corner 0. A quad gives the triangles 0 1 2 and 0 2 3, keeping
        // the winding; the result is right for convex faces.
        for (size_t k = 1; k + 1 < n; ++k) {
            corner(0);
            corner(k);
            corner(k + 1);
        }
        // A face of n corners yields n - 2 triangles: 6 vertices for a quad, 9 for a pentagon.
        entry.ranges.back().count += static_cast<GLsizei>(3 * (n - 2));
    }
    entry.rangeCount = entry.ranges.size();
    if (entry.rangeCount == 1) entry.single = entry.ranges[0];
    if (!entry.vao) glGenVertexArrays(1, &entry.vao);
    if (!entry.vbo) glGenBuffers(1, &entry.vbo);
    glBindVertexArray(entry.vao);
    glBindBuffer(GL_ARRAY_BUFFER, entry.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(out.size() * sizeof(LegacyVertex)),
                 out.empty() ? nullptr : out.data(), GL_STATIC_DRAW);
    // The calls are recorded in the bound vertex array and refer to the buffer bound at that
    // moment, so both have to be bound before this is used.
    auto attrib = [](GLuint index, GLint size, GLenum type, GLboolean norm, size_t offset) {
        glEnableVertexAttribArray(index);
        glVertexAttribPointer(index, size, type, norm, sizeof(LegacyVertex),
                              reinterpret_cast<const void*>(offset));
    };
    attrib(0, 3, GL_FLOAT, GL_FALSE, offsetof(LegacyVertex, pos));
    attrib(1, 3, GL_FLOAT, GL_FALSE, offsetof(LegacyVertex, normal));
    attrib(2, 3, GL_FLOAT, GL_FALSE, offsetof(LegacyVertex, faceNormal));
    attrib(3, 3, GL_FLOAT, GL_FALSE, offsetof(LegacyVertex, centroid));
    attrib(4, 2, GL_FLOAT, GL_FALSE, offsetof(LegacyVertex, uv));
    attrib(5, 4, GL_UNSIGNED_BYTE, GL_TRUE, offsetof(LegacyVertex, color));
    attrib(6, 3, GL_FLOAT, GL_FALSE, offsetof(LegacyVertex, emissive));
    attrib(7, 4, GL_FLOAT, GL_FALSE, offsetof(LegacyVertex, specular));
    glBindVertexArray(0);
    // Set after the upload, so that EntryFor leaves the entry alone until the builder changes
    // again.
    entry.generation = builder->Generation();
}

// Finds or makes the builder's entry for a context and brings it up to date. The context of the
// machine must be current, since an upload may follow.
BuilderEntry* EntryFor(MeshBuilder* builder, int machine) {
    auto* gpu = static_cast<BuilderGpu*>(builder->gpu_);
    if (!gpu) {
        gpu = new BuilderGpu();
        builder->gpu_ = gpu;
    }
    BuilderEntry* entry = nullptr;
    // The first context to ask claims the inline entry, whose machine is still -1. Other contexts
    // go through the list.
    if (gpu->first.machine == machine || gpu->first.machine < 0) {
        entry = &gpu->first;
    } else {
        for (auto& e : gpu->others)
            if (e.machine == machine) entry = &e;
        if (!entry) entry = &gpu->others.emplace_back();
    }
    entry->machine = machine;
    // Covers new entries as well as builders changed since their last upload.
    if (entry->generation != builder->Generation()) Upload(builder, *entry);
    return entry;
}

// ---------------------------------------------------------------- geometry

uint64_t Mix(uint64_t h, uint64_t v) {
    // Feeds the running hash into the shifts and then multiplies, so the result depends on the
    // order in which values are mixed in and not just on which values they are.
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xFF51AFD7ED558CCDull;
}

// Hashes eight bytes at a time and mixes in what is left together with the size. For 20 bytes that
// is two words, then the last 4 bytes combined with 20, so data that differs just in the number of
// trailing zeros still feeds different values in.
uint64_t HashBytes(uint64_t h, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t w;
        // Copied and not cast, because the data need not be aligned for 64-bit reads.
        std::memcpy(&w, p + i, 8);
        h = Mix(h, w);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, p + i, size - i);
    return Mix(h, tail ^ size);
}

// A corner of the smooth layout: corners equal in all of these share a vertex.
struct CornerKey {
    unsigned vertex;  // position and texture coordinates belong to the vertex
    float normal[3];
    Color color;
    // Normals are compared bit by bit, as CornerHash hashes them. A floating-point comparison
    // would call 0 and -0 equal although their hashes differ, which breaks the map's contract.
    bool operator==(const CornerKey& o) const {
        return vertex == o.vertex && color == o.color && std::memcmp(normal, o.normal, sizeof(normal)) == 0;
    }
};

// Uses the same fields and the same bits as the equality of CornerKey. A field added to one has to
// be added to the other.
struct CornerHash {
    size_t operator()(const CornerKey& k) const {
        uint64_t h = Mix(k.vertex, k.color);
        uint32_t n[3];
        std::memcpy(n, k.normal, sizeof(n));
        h = Mix(h, (uint64_t(n[0]) << 32) | n[1]);
        return static_cast<size_t>(Mix(h, n[2]));
    }
};

// Maps -1 to 1 onto -32767 to 32767, for example 0.5 to 16384. The clamp keeps a value that
// rounding pushed slightly beyond 1 from overflowing the 16 bits.
int16_t PackUnit(float v) { return static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)); }

// The material values a range draws with.
void MaterialValues(const Material* material, float emissive[3], float specular[4]) {
    // Without a material a range draws with no glow and no highlight.
    emissive[0] = emissive[1] = emissive[2] = 0;
    specular[0] = specular[1] = specular[2] = specular[3] = 0;
    if (!material) return;
    auto* m = const_cast<Material*>(material);
    m->GetEmissive(&emissive[0], &emissive[1], &emissive[2]);
    m->GetSpecular(&specular[0], &specular[1], &specular[2]);
    specular[3] = m->GetPower();
    // Brings materials with a black highlight to one value, so faces that differ in an unseen
    // power alone can share a range if the rest agrees.
    if (specular[0] <= 0 && specular[1] <= 0 && specular[2] <= 0) specular[3] = 0;
}

}  // namespace

// The base of 24 is position 12, normal 8 and colour 4. That makes 24, 32 textured, 36 flat and 44
// with both. The emit step in BuildIndexedMesh and SetVertexLayout have to follow the same
// offsets.
size_t GeometryStride(bool textured, bool flat) { return 24 + (textured ? 8 : 0) + (flat ? 12 : 0); }

// Turns a builder's faces into vertex bytes, indices, ranges and a bounding sphere. It makes no GL
// calls and does not change the builder, so the outcome depends on the builder and the shading
// alone; that is what lets GeometryFor compare and share it.
IndexedMesh BuildIndexedMesh(const MeshBuilder* builder, bool flat) {
    IndexedMesh out;
    out.flat = flat;
    const auto& vertices = builder->Vertices();
    const auto& normals = builder->Normals();
    const auto& tc = builder->TexCoords();
    const auto& faces = builder->Faces();

    // Ranges: one per texture and material values, ordered by texture as
    // faces were always grouped, faces keeping their order inside a range.
    struct Group {
        Texture* texture;
        float emissive[3];
        float specular[4];
    };
    std::vector<Group> groups;
    // Remembers the group of each face by its position, for the second pass that collects faces
    // per group.
    std::vector<uint32_t> faceGroup(faces.size());
    for (size_t i = 0; i < faces.size(); ++i) {
        Group g;
        g.texture = faces[i].texture;
        MaterialValues(faces[i].material, g.emissive, g.specular);
        // One textured face gives the whole mesh texture coordinates, since the vertices have a
        // single stride.
        if (faces[i].texture) out.textured = true;
        size_t k = 0;
        // A linear search, fine for the handful of looks a builder usually has. The values are
        // compared bit by bit.
        while (k < groups.size() && !(groups[k].texture == g.texture &&
                                      std::memcmp(groups[k].emissive, g.emissive, sizeof(g.emissive)) == 0 &&
                                      std::memcmp(groups[k].specular, g.specular, sizeof(g.specular)) == 0))
            ++k;
        if (k == groups.size()) groups.push_back(g);
        faceGroup[i] = static_cast<uint32_t>(k);
    }
    std::vector<uint32_t> groupOrder(groups.size());
    for (size_t k = 0; k < groups.size(); ++k) groupOrder[k] = static_cast<uint32_t>(k);
    // Groups with the same texture stay in the order in which faces first used them. Builders with
    // the same faces thus produce the same ranges, which sharing relies on.
    std::stable_sort(groupOrder.begin(), groupOrder.end(), [&](uint32_t a, uint32_t b) {
        return std::less<Texture*>()(groups[a].texture, groups[b].texture);
    });
    // Faces with fewer than three corners are left out here, so a group can end up empty.
    std::vector<std::vector<uint32_t>> facesOf(groups.size());
    for (size_t i = 0; i < faces.size(); ++i)
        if (faces[i].vertexIndices.size() >= 3) facesOf[faceGroup[i]].push_back(static_cast<uint32_t>(i));

    // Has to wait until the faces have been looked through, because a single textured face changes
    // it.
    out.stride = GeometryStride(out.textured, flat);
    // Spans all ranges: material values belong to the range and not to the vertex, so faces of
    // different materials can share a corner.
    std::unordered_map<CornerKey, uint32_t, CornerHash> shared;
    // Appends one vertex in the packed layout and returns its index. Neither smooth nor flat
    // callers need to know the offsets.
    auto emit = [&](const Vector& p, const Vector& n, Color color, unsigned vi, const Vector& centre) {
        size_t at = out.vertexBytes.size();
        out.vertexBytes.resize(at + out.stride);
        // Taken after the resize, which may have moved the bytes.
        uint8_t* v = out.vertexBytes.data() + at;
        float pos[3] = {p.x, p.y, p.z};
        std::memcpy(v, pos, 12);
        Vector u = n;
        // The packed format holds -1 to 1, so a normal of (0, 0, 2) would be cut off and one of
        // (0, 3, 4) would change direction without being scaled to length 1 first.
        float len = VectorModulus(&u);
        if (len > 0 && std::isfinite(len))
            u = {u.x / len, u.y / len, u.z / len};
        else
            u = {0, 0, -1};
        // The fourth short is padding that puts the colour at offset 20, a multiple of four.
        int16_t packed[4] = {PackUnit(u.x), PackUnit(u.y), PackUnit(u.z), 0};
        std::memcpy(v + 12, packed, 8);
        uint8_t rgba[4] = {static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 8),
                           static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 24)};
        std::memcpy(v + 20, rgba, 4);
        size_t off = 24;
        if (out.textured) {
            float uv[2] = {0, 0};
            // An index without coordinates gets (0, 0).
            if (2 * size_t(vi) + 1 < tc.size()) uv[0] = tc[2 * vi], uv[1] = tc[2 * vi + 1];
            std::memcpy(v + off, uv, 8);
            off += 8;
        }
        if (flat) {
            float c[3] = {centre.x, centre.y, centre.z};
            std::memcpy(v + off, c, 12);
        }
        // The vertex was written at a multiple of the stride: byte offset 96 with a stride of 32
        // is vertex 3.
        return static_cast<uint32_t>(at / out.stride);
    };

    std::vector<uint32_t> corners;
    for (uint32_t k : groupOrder) {
        // Happens when a group consists of faces with too few corners. An empty range would cost a
        // draw that shows nothing.
        if (facesOf[k].empty()) continue;
        IndexedRange range{};
        range.texture = groups[k].texture;
        std::memcpy(range.emissive, groups[k].emissive, sizeof(range.emissive));
        std::memcpy(range.specular, groups[k].specular, sizeof(range.specular));
        range.first = static_cast<uint32_t>(out.indices.size());
        for (uint32_t fi : facesOf[k]) {
            const auto& f = faces[fi];
            const size_t n = f.vertexIndices.size();
            Vector c{0, 0, 0};
            // Smooth vertices do not store a face centre, so it is not worked out for them.
            if (flat) {
                for (unsigned vi : f.vertexIndices)
                    c.x += vertices[vi].x, c.y += vertices[vi].y, c.z += vertices[vi].z;
                c = {c.x / n, c.y / n, c.z / n};
            }
            corners.clear();
            for (size_t j = 0; j < n; ++j) {
                unsigned vi = f.vertexIndices[j];
                // An index beyond the normals stands for the face's own normal.
                unsigned ni = f.normalIndices[j];
                Vector nn = ni < normals.size() ? normals[ni] : f.faceNormal;
                // A degenerate normal would light as NaN: fall back to the
                // face's, then to one facing the viewer.
                if (!(VectorModulus(&nn) > 1e-12f)) nn = f.faceNormal;
                if (!(VectorModulus(&nn) > 1e-12f)) nn = {0, 0, -1};
                // Centre and face normal differ from face to face, so a shared corner would be lit
                // as part of the wrong face. Each corner is emitted on its own.
                if (flat) {
                    Vector fn = VectorModulus(&f.faceNormal) > 1e-12f ? f.faceNormal : nn;
                    corners.push_back(emit(vertices[vi], fn, f.color, vi, c));
                    continue;
                }
                // Holds the normal as the builder gives it, before emit scales it: two normals of
                // the same direction but different length make two vertices.
                CornerKey key{vi, {nn.x, nn.y, nn.z}, f.color};
                // Inserts a placeholder index and looks the key up in a single step. The real
                // index replaces it when the corner is new, before the entry is read.
                auto [it, added] = shared.try_emplace(key, 0u);
                if (added) it->second = emit(vertices[vi], nn, f.color, vi, c);
                corners.push_back(it->second);
            }
            // The same fan around corner 0 as in Upload, written as indices: a quad costs four
            // vertices and six indices here, against six full vertices there.
            for (size_t j = 1; j + 1 < n; ++j) {
                out.indices.push_back(corners[0]);
                out.indices.push_back(corners[j]);
                out.indices.push_back(corners[j + 1]);
            }
        }
        // Everything appended since first was stored belongs to this range.
        range.count = static_cast<uint32_t>(out.indices.size()) - range.first;
        out.ranges.push_back(range);
    }

    // Bounding sphere of the positions drawn: centred in their box.
    const size_t count = out.stride ? out.vertexBytes.size() / out.stride : 0;
    // A mesh without vertices keeps the centre and radius that IndexedMesh starts with.
    if (count) {
        auto at = [&](size_t i) {
            float p[3];
            std::memcpy(p, out.vertexBytes.data() + i * out.stride, 12);
            return Vector{p[0], p[1], p[2]};
        };
        Vector lo = at(0), hi = lo;
        for (size_t i = 1; i < count; ++i) {
            Vector p = at(i);
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
        // The box centre is not the tightest choice but is cheap to find. The radius is then
        // measured from the vertices, so it can be smaller than half the box diagonal.
        out.center = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
        float r2 = 0;
        for (size_t i = 0; i < count; ++i) {
            Vector p = at(i);
            float dx = p.x - out.center.x, dy = p.y - out.center.y, dz = p.z - out.center.z;
            r2 = std::max(r2, dx * dx + dy * dy + dz * dz);
        }
        // Slightly enlarged, so that rounding in the transform and the plane test does not cull a
        // mesh that just touches the view.
        out.radius = std::sqrt(r2) * 1.0001f;
    }
    return out;
}

// Describes the vertices of BuildIndexedMesh to the bound vertex array, reading from the buffer
// bound to GL_ARRAY_BUFFER. Binding another buffer in between would attach the attributes to that
// one.
void SetVertexLayout(bool textured, bool flat) {
    const auto stride = static_cast<GLsizei>(GeometryStride(textured, flat));
    auto attrib = [&](GLuint index, GLint size, GLenum type, GLboolean norm, size_t offset) {
        glEnableVertexAttribArray(index);
        glVertexAttribPointer(index, size, type, norm, stride, reinterpret_cast<const void*>(offset));
    };
    attrib(0, 3, GL_FLOAT, GL_FALSE, 0);
    // The shader takes a vec3 and so ignores the padding short. GL_TRUE turns 32767 back into 1.
    attrib(1, 4, GL_SHORT, GL_TRUE, 12);
    attrib(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, 20);
    // Optional attributes follow in a fixed order, so the face centre sits at 24 without and at 32
    // with texture coordinates.
    size_t off = 24;
    if (textured) {
        attrib(3, 2, GL_FLOAT, GL_FALSE, off);
        off += 8;
    }
    // Attributes that the layout lacks stay disabled, and the shader then reads a constant for
    // them. It uses the centre for flat drawing only.
    if (flat) attrib(4, 3, GL_FLOAT, GL_FALSE, off);
}

namespace {

// Points the per-instance attributes of the bound vertex array at the
// instance data from `first` on.
void SetInstanceBase(GLuint instanceVbo, size_t first) {
    // glVertexAttribPointer captures the buffer bound here. Moving the pointers does the work of a
    // base instance, which the contexts this code asks for, OpenGL 3.3 and GLES 3.0, do not offer
    // as a draw parameter.
    glBindBuffer(GL_ARRAY_BUFFER, instanceVbo);
    const GLsizei stride = kInstanceFloats * sizeof(float);
    // An instance takes 100 bytes, so a run that starts at item 3 begins at byte 300.
    const size_t base = first * kInstanceFloats * sizeof(float);
    // Attributes 5 to 8 are the model rows at offsets 0, 16, 32 and 48; 9 to 11 are the normal
    // rows at 64, 76 and 88, as WriteInstance lays them out.
    for (GLuint i = 0; i < 4; ++i)
        glVertexAttribPointer(5 + i, 4, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(base + 16 * i));
    for (GLuint i = 0; i < 3; ++i)
        glVertexAttribPointer(9 + i, 3, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(base + 64 + 12 * i));
}

// Incremented before use, so serials start at 1. Unlike addresses, they give the same sort order
// from run to run when geometry is created in the same order.
uint64_t g_geometrySerial = 0;

// Decides sharing for real after the hashes have matched. The machine is not compared here;
// GeometryFor checks it first, because names of one context are useless in another.
bool SameContents(const Geometry& g, const IndexedMesh& m) {
    if (g.flat != m.flat || g.textured != m.textured || g.vertexBytes != m.vertexBytes ||
        g.indices != m.indices || g.ranges.size() != m.ranges.size())
        return false;
    for (size_t i = 0; i < g.ranges.size(); ++i) {
        const GeometryRange& a = g.ranges[i];
        const IndexedRange& b = m.ranges[i];
        // Textures are compared by identity. Two texture objects with the same picture therefore
        // keep their geometries apart.
        if (a.texture != b.texture || std::memcmp(a.emissive, b.emissive, sizeof(a.emissive)) != 0 ||
            std::memcmp(a.specular, b.specular, sizeof(a.specular)) != 0 ||
            a.first != static_cast<GLsizei>(b.first) || a.count != static_cast<GLsizei>(b.count))
            return false;
    }
    return true;
}

// Starts from machine and layout, so the same mesh in two contexts normally lands in different
// buckets. Range bounds are left out and left to SameContents.
uint64_t HashOf(const IndexedMesh& m, int machine) {
    uint64_t h = Mix(static_cast<uint64_t>(machine), (m.flat ? 2u : 0u) | (m.textured ? 1u : 0u));
    h = HashBytes(h, m.vertexBytes.data(), m.vertexBytes.size());
    h = HashBytes(h, m.indices.data(), m.indices.size() * sizeof(uint32_t));
    for (const auto& r : m.ranges) {
        h = Mix(h, reinterpret_cast<uintptr_t>(r.texture));
        // Hashes both arrays in one go, which relies on specular directly following emissive in
        // IndexedRange.
        h = HashBytes(h, r.emissive, sizeof(r.emissive) + sizeof(r.specular));
    }
    return h;
}

// Uploads new geometry into the current context (the one of `machine`).
Geometry* CreateGeometry(IndexedMesh&& m, int machine, uint64_t hash, GLuint instanceVbo) {
    // The object is returned with no users and outside the cache; GeometryFor adds both. The mesh
    // is emptied at the end, so its hash has to be computed before.
    auto* g = new Geometry();
    g->machine = machine;
    g->flat = m.flat;
    g->textured = m.textured;
    g->hash = hash;
    g->serial = ++g_geometrySerial;
    g->center = m.center;
    g->radius = m.radius;
    for (const auto& r : m.ranges) {
        GeometryRange gr{};
        gr.texture = r.texture;
        std::memcpy(gr.emissive, r.emissive, sizeof(gr.emissive));
        std::memcpy(gr.specular, r.specular, sizeof(gr.specular));
        gr.first = static_cast<GLsizei>(r.first);
        gr.count = static_cast<GLsizei>(r.count);
        g->ranges.push_back(gr);
    }
    const size_t vertexCount = m.vertexBytes.size() / m.stride;
    // Up to 65535 vertices the highest index is 65534, which fits 16 bits and leaves 0xFFFF
    // unused. One vertex more switches to 32-bit indices.
    g->indexType = vertexCount <= 0xFFFF ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    glGenVertexArrays(1, &g->vao);
    glGenBuffers(1, &g->vbo);
    glGenBuffers(1, &g->ebo);
    // Bound before the buffers, because the vertex array records the attribute pointers and the
    // element buffer made current while it is bound.
    glBindVertexArray(g->vao);
    glBindBuffer(GL_ARRAY_BUFFER, g->vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m.vertexBytes.size()),
                 m.vertexBytes.empty() ? nullptr : m.vertexBytes.data(), GL_STATIC_DRAW);
    SetVertexLayout(g->textured, g->flat);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g->ebo);
    if (g->indexType == GL_UNSIGNED_SHORT) {
        // Narrowing loses nothing here, since the vertex count has been checked.
        std::vector<uint16_t> shorts(m.indices.begin(), m.indices.end());
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(shorts.size() * 2),
                     shorts.empty() ? nullptr : shorts.data(), GL_STATIC_DRAW);
    } else {
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(m.indices.size() * 4),
                     m.indices.empty() ? nullptr : m.indices.data(), GL_STATIC_DRAW);
    }
    // A divisor of 1 advances these attributes once per instance, not once per vertex, so all
    // corners of one visual read the same matrices.
    for (GLuint i = 5; i < 12; ++i) {
        glEnableVertexAttribArray(i);
        glVertexAttribDivisor(i, 1);
    }
    // Gives the enabled attributes a valid buffer from the start. Each run of draws moves them to
    // its own place later.
    SetInstanceBase(instanceVbo, 0);
    // Unbinding keeps a later element buffer binding from changing this vertex array.
    glBindVertexArray(0);
    // Moved only after the uploads above have read them.
    g->vertexBytes = std::move(m.vertexBytes);
    g->indices = std::move(m.indices);
    return g;
}

// Drops one user of a geometry; the last one deletes it. Its context must be
// current.
void DropGeometry(Geometry* g) {
    // A null pointer is accepted, which is the case of a slot filled for the first time.
    if (!g || --g->users > 0) return;
    auto& cache = GeometryCache();
    // Several geometries may sit under this hash, so the entry is picked by pointer and the others
    // stay.
    auto [lo, hi] = cache.equal_range(g->hash);
    for (auto it = lo; it != hi; ++it)
        if (it->second == g) {
            cache.erase(it);
            break;
        }
    glDeleteBuffers(1, &g->vbo);
    glDeleteBuffers(1, &g->ebo);
    glDeleteVertexArrays(1, &g->vao);
    delete g;
}

// The geometry `builder` draws with in the current context (that of
// `machine`) and shading, built and shared when the builder changed.
Geometry* GeometryFor(MeshBuilder* builder, int machine, bool flat, GLuint instanceVbo) {
    auto* gpu = static_cast<BuilderGpu*>(builder->gpu_);
    if (!gpu) {
        gpu = new BuilderGpu();
        builder->gpu_ = gpu;
    }
    GeometrySlot* slot = nullptr;
    // The inline slots are searched first, then the overflow list. A pair of context and shading
    // occurs once at most, because a new slot is claimed only after both searches fail.
    for (auto& s : gpu->slots)
        if (s.machine == machine && s.flat == flat) slot = &s;
    if (!slot)
        for (auto& s : gpu->moreSlots)
            if (s.machine == machine && s.flat == flat) slot = &s;
    if (!slot) {
        // Takes the first free inline slot; later free ones are passed over once slot is set.
        for (auto& s : gpu->slots)
            if (!slot && s.machine < 0) slot = &s;
        if (!slot) slot = &gpu->moreSlots.emplace_back();
        slot->machine = machine;
        slot->flat = flat;
    }
    // The usual path of a frame: nothing changed, so no building, hashing or GL call.
    if (slot->geometry && slot->generation == builder->Generation()) return slot->geometry;

    // Building on the CPU comes first, because it takes the finished bytes to know whether an
    // equal geometry is already uploaded.
    IndexedMesh mesh = BuildIndexedMesh(builder, flat);
    const uint64_t hash = HashOf(mesh, machine);
    Geometry* found = nullptr;
    auto& cache = GeometryCache();
    auto [lo, hi] = cache.equal_range(hash);
    // Stops at the first match. An equal hash alone is not enough: context and contents have to
    // agree as well.
    for (auto it = lo; it != hi && !found; ++it)
        if (it->second->machine == machine && SameContents(*it->second, mesh)) found = it->second;
    if (!found) {
        found = CreateGeometry(std::move(mesh), machine, hash, instanceVbo);
        cache.emplace(hash, found);
    }
    // Counted before the old geometry is dropped. When a change leaves the builder with equal
    // contents, found is the slot's own geometry: its users go from 1 to 2 and back to 1. In the
    // other order it would be deleted and then used.
    ++found->users;
    DropGeometry(slot->geometry);
    slot->geometry = found;
    // Set last, so that the next call takes the early return.
    slot->generation = builder->Generation();
    return found;
}

// Restores the current context after deleting objects of another one.
struct ContextKeeper {
    // Remembered when the object is created, so it has to be declared before the first MakeCurrent
    // of a scope.
    EGLDisplay display = eglGetCurrentDisplay();
    EGLContext context = eglGetCurrentContext();
    ~ContextKeeper() {
        // With no context current at the start there is nothing to go back to, and the one used
        // last stays current. The context is bound without surfaces, since devices draw into
        // framebuffer objects.
        if (context != EGL_NO_CONTEXT) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
    }
};

RenderQuality Combine(RenderQuality a, RenderQuality b) {
    // Shading, lighting and fill are separate fields of one number. Taking the minimum of each
    // field lets the lower setting win, whichever side it comes from; a minimum of the whole
    // numbers would let the highest field decide for the others.
    return std::min(a & D3DRMSHADE_MASK, b & D3DRMSHADE_MASK) |
           std::min(a & D3DRMLIGHT_MASK, b & D3DRMLIGHT_MASK) |
           std::min(a & D3DRMFILL_MASK, b & D3DRMFILL_MASK);
}

void Upload3x3Normal(GLint location, const Mat& model) {
    // Normals transform with the inverse transpose; in the row-vector
    // convention n' = n * inverse(M)^T, uploaded for "n * uNormal".
    Mat inv = Inverse(model);
    // A model stretched by 2 along x gives 0.5 for the normal's x, which tilts normals the right
    // way. The shader normalises the result.
    float m[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i * 3 + j] = inv.m[j][i];
    // The array is in rows and GL_TRUE has OpenGL transpose it into its column order.
    glUniformMatrix3fv(location, 1, GL_TRUE, m);
}

}  // namespace

// Frees what both drawing paths and the bounds cache hold for a builder. Geometry shared with
// other builders just loses a user. The builder can be drawn afterwards, because the caches are
// made again when gpu_ is null.
void ReleaseBuilderGpu(MeshBuilder* builder) {
    auto* gpu = static_cast<BuilderGpu*>(builder->gpu_);
    if (!gpu) return;
    ContextKeeper keep;
    auto drop = [](BuilderEntry& e) {
        // Names can be deleted only in their own context, so each entry switches to it first.
        // Entries that were not used, or whose context cannot be made current, are passed over.
        if (e.machine < 0 || !MakeCurrent(e.machine)) return;
        if (e.vbo) glDeleteBuffers(1, &e.vbo);
        if (e.vao) glDeleteVertexArrays(1, &e.vao);
    };
    drop(gpu->first);
    for (auto& e : gpu->others) drop(e);
    auto dropSlot = [](GeometrySlot& s) {
        // The context has to be current before the drop, as the last user deletes GL objects
        // there.
        if (s.geometry && MakeCurrent(s.machine)) DropGeometry(s.geometry);
        s.geometry = nullptr;
    };
    for (auto& s : gpu->slots) dropSlot(s);
    for (auto& s : gpu->moreSlots) dropSlot(s);
    delete gpu;
    builder->gpu_ = nullptr;
}

// Deletes the image's texture in each context it was uploaded to. With the pointer reset,
// TextureFor uploads the pixels afresh on the next use.
void ReleaseImageGpu(const StoredImage* image) {
    auto* gpu = static_cast<TextureGpu*>(image->gpu);
    if (!gpu) return;
    {
        ContextKeeper keep;
        for (auto& e : gpu->entries) {
            if (!MakeCurrent(e.machine)) continue;
            glDeleteTextures(1, &e.id);
        }
    }
    delete gpu;
    image->gpu = nullptr;
}

// Called by the device's destructor, also for a device whose framebuffer turned out incomplete.
// The block ends before the struct is deleted, so the caller's context is back by then.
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

// Hands out the framebuffer and the untextured program of the indexed path for drawing done
// elsewhere. On success the device's context is left current, without which the names would mean
// nothing.
bool GetDrawHandles(Device* device, DrawHandles* out) {
    auto* gpu = static_cast<DeviceGpu*>(device->gpu_);
    if (!gpu || !out || !MakeCurrent(gpu->machine)) return false;
    Program* p = ProgramFor(gpu->machine);
    if (!p) return false;
    out->machine = gpu->machine;
    out->framebuffer = gpu->fbo;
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

void SetUnindexedDrawing(bool on) { g_unindexed = on; }

// Shared geometry counts once, however many builders use it, but the same mesh in two contexts or
// two shadings counts separately.
size_t LiveGeometryCount() { return GeometryCache().size(); }

}  // namespace detail

using detail::DeviceGpu;

// The renderer reads frames' local transforms directly.
struct FrameAccess {
    // Local returns a fresh matrix, while the other two give direct access to the frame's fields
    // so that UpdateBounds can write them. The bound is four floats: centre and radius, in the
    // frame's own space.
    static Mat Local(const Frame* f) { return Mat::From(f->local_); }
    static float* Bound(Frame* f) { return f->bound_; }
    static uint64_t& BoundEpoch(Frame* f) { return f->boundEpoch_; }
};

// ---------------------------------------------------------------- Device

namespace {
// Raised when a device is completed and lowered by its destructor. The product of width and height
// is the unit, not bytes.
long long g_devicePixels = 0;  // of the live devices (render targets)
long long g_maxDevicePixels = kMaxDevicePixels;
}  // namespace

Result Root::CreateDeviceFromWindow(KelWindow* window, int driverIndex, int width, int height,
                                    Device** device) {
    // The result is set to null before the remaining checks, so callers find no stale pointer
    // after a failure.
    if (!device) return RMERR_BADVALUE;
    *device = nullptr;
    if (width < 1 || height < 1 || width > 4096 || height > 4096) return RMERR_BADVALUE;
    const long long pixels = static_cast<long long>(width) * height;
    // The budget is checked before GL objects are made, so a refusal leaves nothing to clean up.
    if (g_devicePixels + pixels > g_maxDevicePixels) return RMERR_BADALLOC;
    // The caller's index is in the list of offered drivers; drawing uses the index of the machine
    // driver behind it, which is what the GL caches are keyed by.
    int machine = detail::DrawingDriverFor(driverIndex);
    if (machine < 0 || !detail::MakeCurrent(machine)) return RMERR_BADDEVICE;
    // Builds the shaders now, so that a driver that cannot compile them fails here and not at the
    // first render.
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
    // Handed over before the check below, so that releasing the device also deletes the
    // framebuffer and its buffers.
    d->gpu_ = gpu;
    if (!complete) {
        d->Release();
        return RMERR_BADDEVICE;
    }
    // New renderbuffer storage has undefined contents. Clearing gives a device that has not been
    // drawn to a black picture.
    glClearColor(0, 0, 0, 1);
    glClearDepthf(1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    d->window_ = window;
    d->width_ = width;
    d->height_ = height;
    d->driverIndex_ = driverIndex;
    // Counted once the device is complete and knows its size, because the destructor subtracts the
    // product of the stored width and height.
    g_devicePixels += pixels;
    if (detail::MachineDrivers()[static_cast<size_t>(machine)].gles)
        gpu->staging.resize(static_cast<size_t>(width) * height * 4);
    // Opaque black like the framebuffer after the clear, so the picture is already right and dirty
    // can stay false.
    d->picture_.assign(static_cast<size_t>(width) * height, 0xFF000000u);
    gpu->stack.reserve(64);
    gpu->worlds.reserve(64);
    *device = d;
    return RM_OK;
}

// The GL objects go before the members do, in the device's own context.
Device::~Device() {
    g_devicePixels -= static_cast<long long>(width_) * height_;
    detail::ReleaseDeviceGpu(this);
}

long long DevicePixelsInUse() { return g_devicePixels; }
long long MaxDevicePixels() { return g_maxDevicePixels; }
// Checked when a device is created. Lowering it below the current use leaves existing devices
// alone and refuses new ones.
void SetMaxDevicePixels(long long pixels) { g_maxDevicePixels = pixels; }

namespace {

// Copies the framebuffer into the picture if something was drawn since the last copy. Reading back
// makes the CPU wait for the GPU, so it is put off until someone asks for the pixels. The picture
// must already hold width times height words.
void SyncPicture(Device* device, std::vector<uint32_t>& picture, int width, int height) {
    using namespace detail;
    auto* gpu = static_cast<DeviceGpu*>(device->gpu_);
    if (!gpu || !gpu->dirty) return;
    // Leaves dirty set, so a later call tries again and the old picture stays until then.
    if (!MakeCurrent(gpu->machine)) return;
    glBindFramebuffer(GL_FRAMEBUFFER, gpu->fbo);
    // Rows follow each other without padding in the target.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (!MachineDrivers()[static_cast<size_t>(gpu->machine)].gles) {
        // 0xAARRGGBB words are B, G, R, A bytes: read them straight in.
        glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, picture.data());
    } else {
        // GLES guarantees RGBA for reading, so the words are put together here: the bytes 10, 20,
        // 30 become 0xFF102030, with alpha forced opaque.
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, gpu->staging.data());
        const uint8_t* p = gpu->staging.data();
        for (size_t i = 0; i < picture.size(); ++i, p += 4)
            picture[i] = 0xFF000000u | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
    gpu->dirty = false;
}

}  // namespace

// The reference stays tied to the device, and its contents change with the next call after
// drawing.
const std::vector<uint32_t>& Device::Picture() {
    SyncPicture(this, picture_, width_, height_);
    return picture_;
}

// The picture is brought up to date even without a window, and then simply not shown.
Result Device::Update() {
    SyncPicture(this, picture_, width_, height_);
    if (window_) KelWinPresent(window_, picture_.data(), width_, height_);
    return RM_OK;
}

// A repaint with nothing newly drawn presents the picture in memory again without reading the GPU.
Result Device::HandlePaint() { return Update(); }

// Applied at the next Render, which combines it with the quality of each builder; uploaded
// geometry is not touched here.
Result Device::SetQuality(RenderQuality quality) {
    quality_ = quality;
    return RM_OK;
}

// The same object under its base type, with a reference added that the caller has to release.
Result Device::GetWinDevice(WinDevice** winDevice) {
    if (!winDevice) return RMERR_BADVALUE;
    AddRef();
    *winDevice = this;
    return RM_OK;
}

// Creates a separate object for each call. It holds a reference to the device, which therefore
// stays alive as long as the object does. The state it sets lives in the device, so two such
// objects see each other's changes.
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

// Fills the description for the side the driver belongs to and clears the other, so a caller can
// tell hardware from software by which one is filled. Either pointer may be null.
Result Direct3DDevice2::GetCaps(DeviceDesc* hardware, DeviceDesc* software) {
    std::vector<DriverDesc> drivers;
    EnumerateDrivers(&drivers);
    DriverDesc desc;
    int index = device_->driverIndex_;
    // An index outside the list leaves the default description in place.
    if (index >= 0 && index < static_cast<int>(drivers.size())) desc = drivers[static_cast<size_t>(index)];
    DeviceDesc filled{desc.colorModel, desc.triangleRasterCaps, desc.renderDepths};
    if (hardware) *hardware = desc.hardware ? filled : DeviceDesc{};
    if (software) *software = desc.hardware ? DeviceDesc{} : filled;
    return RM_OK;
}

// Values are checked and stored here and reach OpenGL in the next Render. States other than these
// three are refused.
Result Direct3DDevice2::SetRenderState(unsigned state, unsigned value) {
    switch (state) {
        case D3DRENDERSTATE_ZENABLE:
            if (value > D3DZB_USEW) return RMERR_BADVALUE;
            device_->zEnable_ = value;
            return RM_OK;
        // Reduced to 0 or 1, so reading the state back gives 1 after setting 5.
        case D3DRENDERSTATE_ZWRITEENABLE: device_->zWrite_ = value ? 1 : 0; return RM_OK;
        case D3DRENDERSTATE_ZFUNC:
            // The comparison functions are consecutive numbers, so a range test covers them and
            // DepthFunc gets no unknown value from here.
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
    // Both references are kept for the viewport's lifetime, so both are required.
    if (!device || !camera) return RMERR_BADOBJECT;
    // The rectangle has to lie wholly inside the device. With a device 640 wide, x 40 allows a
    // width of up to 600.
    if (x < 0 || y < 0 || width < 1 || height < 1 || x + width > static_cast<int>(device->GetWidth()) ||
        y + height > static_cast<int>(device->GetHeight()))
        return RMERR_BADVALUE;
    auto* v = new Viewport();
    v->device_ = device;
    // Given back in the destructor, along with the camera's.
    device->AddRef();
    v->camera_ = camera;
    camera->AddRef();
    v->x_ = x, v->y_ = y, v->width_ = width, v->height_ = height;
    // The forced rectangle uses inclusive corners, so a width of 640 ends at column 639.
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

// The default covers D3DCMP_ALWAYS, the one function not listed.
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
    // The context has to be current before a framebuffer of it can be bound.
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
        // glClear ignores the viewport, and the scissor box is what keeps it inside. The box may
        // be left enabled here, so callers turn it off again when they are done with it.
        glEnable(GL_SCISSOR_TEST);
        glScissor(x, y, w, h);
    }
    return gpu;
}

// The projection, row-vector convention: clip = view-space point * P.
Mat Projection(float front, float back, float field, int w, int h, ProjectionType type) {
    // field is half the width of the view at the front plane for the longer side, and the shorter
    // side is scaled to keep pixels square. A field of 0.5 on 640 by 480 gives fx 0.5 and fy
    // 0.375.
    float fx = field, fy = field;
    if (w >= h) {
        fy = field * h / w;
    } else {
        fx = field * w / h;
    }
    // Relies on a default Mat being the identity: the entries not set below keep its zeros and,
    // for the orthographic case, the 1 in the last corner.
    Mat p;
    if (type == D3DRMPROJECT_ORTHOGRAPHIC) {
        p.m[0][0] = 1.0f / fx;
        p.m[1][1] = 1.0f / fy;
        // Maps front to -1 and back to 1, linearly. The division requires back to differ from
        // front.
        p.m[2][2] = 2.0f / (back - front);
        p.m[3][2] = -(back + front) / (back - front);
        return p;
    }
    p.m[0][0] = front / fx;
    p.m[1][1] = front / fy;
    // Together with m[3][2] this gives depth -1 at the front plane and 1 at the back plane after
    // the division by w. With front 1 and back 100, z 1 yields -1 / 1 and z 100 yields 100 / 100.
    p.m[2][2] = (back + front) / (back - front);
    // Makes clip w the view-space z, so points in front of the camera have positive z.
    p.m[2][3] = 1.0f;
    p.m[3][2] = -2.0f * back * front / (back - front);
    p.m[3][3] = 0.0f;
    return p;
}

}  // namespace

Result Viewport::Clear(unsigned flags) {
    // Unknown bits are refused before something is cleared.
    if (flags & ~D3DRMCLEAR_ALL) return RMERR_BADVALUE;
    DeviceGpu* gpu = Bind(device_, x_, y_, width_, height_);
    if (!gpu) return RMERR_BADDEVICE;
    // The background belongs to the root of the camera's hierarchy, whichever frame is rendered
    // afterwards.
    const Frame* scene = detail::SceneRoot(camera_);
    Color bg = scene->GetSceneBackground();
    Texture* image = scene->GetSceneBackgroundImage();
    GLbitfield mask = 0;
    if (flags & D3DRMCLEAR_TARGET) {
        glClearColor(ColorGetRed(bg), ColorGetGreen(bg), ColorGetBlue(bg), 1.0f);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & D3DRMCLEAR_ZBUFFER) {
        // A depth clear obeys the depth mask, and a Render with depth writing off leaves the mask
        // closed. Without this line the depth buffer would keep its old values.
        glDepthMask(GL_TRUE);
        glClearDepthf(1.0f);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (mask) glClear(mask);
    // Drawn over the cleared colour. Flags of 0 or a depth-only clear skip it.
    if ((flags & D3DRMCLEAR_TARGET) && image && image->GetWidth() > 0) {
        auto* program = detail::ProgramFor(gpu->machine);
        if (program) {
            // With the test off, depth is not written either, so the image stays behind whatever
            // is drawn next. Culling is off because the strip's winding should not matter.
            glDisable(GL_DEPTH_TEST);
            glDisable(GL_CULL_FACE);
            glUseProgram(program->bgProgram);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, detail::TextureFor(image, gpu->machine));
            glUniform1i(program->bgSampler, 0);
            // The empty vertex array is enough, as the four corners come from the vertex number.
            glBindVertexArray(program->bgVao);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            glBindVertexArray(0);
        }
    }
    // The box belongs to this viewport alone; left on, it would cut into the next clear of another
    // one in the same context.
    glDisable(GL_SCISSOR_TEST);
    gpu->dirty = true;
    return RM_OK;
}

namespace {

// The six planes of the view volume of `viewProj` (row vectors: clip = p *
// viewProj), each (a, b, c, d) with inside a*x + b*y + c*z + d >= 0 and
// (a, b, c) of unit length.
void ViewPlanes(const Mat& viewProj, float planes[6][4]) {
    // A point is inside when -w <= x, y, z <= w in clip space. Each of the six conditions is a sum
    // or difference of two matrix columns, applied to the world-space point directly, so visuals
    // can be tested without projecting them.
    const auto& m = viewProj.m;
    for (int k = 0; k < 6; ++k) {
        // Planes 0 and 1 bound x, 2 and 3 y, 4 and 5 z. The even one is w + coordinate >= 0, the
        // odd one w - coordinate >= 0.
        const int axis = k / 2;
        const float sign = k % 2 ? -1.0f : 1.0f;
        float len2 = 0;
        for (int i = 0; i < 4; ++i) {
            planes[k][i] = m[i][3] + sign * m[i][axis];
            if (i < 3) len2 += planes[k][i] * planes[k][i];
        }
        // Scaling to unit length turns the plane value into a distance in world units, which is
        // what makes it comparable with a radius. A plane without a direction is left as it is.
        const float len = std::sqrt(len2);
        if (len > 0)
            for (float& v : planes[k]) v /= len;
    }
}

// False only when the sphere lies wholly outside one of the planes.
bool SphereVisible(const float planes[6][4], const Vector& c, float r) {
    // A sphere near a corner of the view can pass although it is outside; it then just costs a
    // draw. A NaN distance or an infinite radius makes the comparison false, so such a sphere
    // counts as visible.
    for (int k = 0; k < 6; ++k)
        if (planes[k][0] * c.x + planes[k][1] * c.y + planes[k][2] * c.z + planes[k][3] < -r) return false;
    return true;
}

// Drawing state of a visual, the first sort key: fill mode, lighting, flat.
uint32_t StateKey(RenderQuality q) {
    const uint32_t fill = (q & D3DRMFILL_MASK) == D3DRMFILL_POINTS      ? 2
                          : (q & D3DRMFILL_MASK) == D3DRMFILL_WIREFRAME ? 1
                                                                        : 0;
    const uint32_t lighting = (q & D3DRMLIGHT_MASK) == D3DRMLIGHT_ON ? 1 : 0;
    const uint32_t flat = (q & D3DRMSHADE_MASK) == D3DRMSHADE_FLAT ? 1 : 0;
    // Bit 0 is flat, bit 1 lighting, and the fill sits above them: lit smooth wireframe is 1 << 2
    // | 1 << 1 = 6. RenderIndexed takes the number apart with the same shifts.
    return fill << 2 | lighting << 1 | flat;
}

// Model rows and normal-matrix rows (the inverse transpose, for "n * N") of
// a world matrix, as the instance attributes take them.
void WriteInstance(const Mat& world, float* out) {
    // Writes 25 floats at out: the sixteen of the matrix in rows, then nine for the normals. The
    // caller has to leave that much room per instance.
    std::memcpy(out, &world.m[0][0], 16 * sizeof(float));
    Mat inv = detail::Inverse(world);
    // Swapping i and j transposes the inverse. Its translation part is not needed, since normals
    // are directions.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[16 + 3 * i + j] = inv.m[j][i];
}

// The bounding sphere of a builder's vertices (radius below 0 without faces),
// kept until its geometry changes.
const float* BuilderBound(MeshBuilder* builder) {
    auto* gpu = static_cast<detail::BuilderGpu*>(builder->gpu_);
    if (!gpu) {
        gpu = new detail::BuilderGpu();
        builder->gpu_ = gpu;
    }
    // Generation equality also covers the empty result, because the number is stored before the
    // early return below.
    if (gpu->boundGeneration == builder->Generation()) return gpu->bound;
    gpu->boundGeneration = builder->Generation();
    gpu->bound[3] = -1;
    // Measures every vertex, also those that no face uses, so the sphere can be larger than the
    // one of the built geometry. In return the bounds of a scene can be made without building
    // geometry for it.
    const auto& v = builder->Vertices();
    if (builder->GetFaceCount() == 0 || v.empty()) return gpu->bound;
    Vector lo = v[0], hi = v[0];
    for (const Vector& p : v) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    const Vector c{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    float r2 = 0;
    for (const Vector& p : v) {
        const float dx = p.x - c.x, dy = p.y - c.y, dz = p.z - c.z;
        r2 = std::max(r2, dx * dx + dy * dy + dz * dz);
    }
    gpu->bound[0] = c.x, gpu->bound[1] = c.y, gpu->bound[2] = c.z;
    // The same small margin as in BuildIndexedMesh, against rounding at the edge of the view.
    gpu->bound[3] = std::sqrt(r2) * 1.0001f;
    return gpu->bound;
}

// The largest factor by which `m` stretches a length.
float MaxScale(const Mat& m) {
    float s = 0;
    // The rows are where the three axes go, so the longest one is taken: scaling by 1, 2 and 3
    // gives the square root of 9, which is 3. The root is left to the end, after the comparison.
    for (int i = 0; i < 3; ++i)
        s = std::max(s, m.m[i][0] * m.m[i][0] + m.m[i][1] * m.m[i][1] + m.m[i][2] * m.m[i][2]);
    return std::sqrt(s);
}

// Grows sphere `a` to hold sphere `b` (radius below 0: empty; an infinite
// radius, from a transform that overflowed, holds everything).
void Enclose(float a[4], const float b[4]) {
    // An empty sphere adds nothing.
    if (b[3] < 0) return;
    // Copying b over an empty a avoids mixing in its unused centre, and an infinite b leaves
    // nothing to compute.
    if (a[3] < 0 || std::isinf(b[3])) {
        std::copy(b, b + 4, a);
        return;
    }
    if (std::isinf(a[3])) return;
    const float dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // One sphere may already hold the other. Equal centres end in one of these two returns, so d
    // is above 0 at the division below.
    if (d + b[3] <= a[3]) return;
    if (d + a[3] <= b[3]) {
        std::copy(b, b + 4, a);
        return;
    }
    // The new sphere reaches from the far side of one to the far side of the other. Two spheres of
    // radius 1 with centres 4 apart give r 3 and t 0.5: the centre moves halfway and both are just
    // enclosed.
    const float r = (d + a[3] + b[3]) / 2;
    const float t = (r - a[3]) / d;
    a[0] += dx * t, a[1] += dy * t, a[2] += dz * t;
    a[3] = r;
    // An overflow or NaN in the sum turns into a sphere that holds everything, so the frame is
    // drawn and not wrongly culled.
    if (!std::isfinite(a[0] + a[1] + a[2] + a[3])) a[3] = INFINITY;
}

// Makes the bounding spheres of `top` and its descendants current: each
// frame's encloses its visuals and its children's, children first.
void UpdateBounds(Frame* top, std::vector<std::pair<Frame*, unsigned>>& stack) {
    const uint64_t epoch = detail::BoundsEpoch();
    // A frame gets the epoch after its children have theirs, so a current top means its whole
    // subtree is current and a still scene costs one comparison.
    if (FrameAccess::BoundEpoch(top) == epoch) return;
    // Holds frames with the number of their next child, in place of recursion, so a deep hierarchy
    // does not use up the call stack.
    stack.clear();
    stack.push_back({top, 0});
    while (!stack.empty()) {
        Frame* f = stack.back().first;
        const unsigned next = stack.back().second;
        if (next < f->GetChildCount()) {
            // Advanced before the push, which may move the stack's elements. When the child is
            // finished, the walk comes back here and goes on with the next one.
            ++stack.back().second;
            Frame* child = f->ChildAt(next);
            if (FrameAccess::BoundEpoch(child) != epoch) stack.push_back({child, 0});
            continue;
        }
        stack.pop_back();
        // Reached when the children are done, so their spheres can be read.
        float* bound = FrameAccess::Bound(f);
        bound[3] = -1;
        for (unsigned i = 0; i < f->GetVisualCount(); ++i)
            if (MeshBuilder* b = f->VisualAt(i)->DrawnBuilder()) Enclose(bound, BuilderBound(b));
        for (unsigned i = 0; i < f->GetChildCount(); ++i) {
            Frame* child = f->ChildAt(i);
            const float* cb = FrameAccess::Bound(child);
            if (cb[3] < 0) continue;
            const Mat local = FrameAccess::Local(child);
            // A child's sphere is in the child's space. Its local matrix brings it into this
            // frame's space: a radius of 2 under a scale of 3 arrives as 6.
            const Vector c = detail::TransformPoint(local, {cb[0], cb[1], cb[2]});
            float moved[4] = {c.x, c.y, c.z, cb[3] * MaxScale(local)};
            if (!std::isfinite(c.x + c.y + c.z + moved[3])) moved[3] = INFINITY;
            Enclose(bound, moved);
        }
        // Marks the sphere as current only once it is complete.
        FrameAccess::BoundEpoch(f) = epoch;
    }
}

// Draws the visuals of `scene` and its descendants with the indexed path;
// the program is in use with its per-render uniforms set.
Result RenderIndexed(Frame* scene, RenderQuality deviceQuality, bool keepOrder, detail::Program* program,
                     DeviceGpu* gpu, const Mat& viewProj, bool gles) {
    using detail::DrawItem;
    using detail::kInstanceFloats;
    float planes[6][4];
    // Made once per render. Moving spheres into world space is cheaper than making planes for each
    // object.
    ViewPlanes(viewProj, planes);

    // Collect what is in view; world matrices wait in itemWorlds in walk
    // order and go into the instance data in draw order below.
    auto& items = gpu->items;
    auto& worlds = gpu->worlds;
    auto& stack = gpu->stack;
    items.clear();
    worlds.clear();
    stack.clear();
    gpu->itemWorlds.clear();
    // Entry 0 is the world matrix of the scene's parent, or the identity at a root, so the
    // rendered frame is treated like the others in the loop.
    worlds.push_back(scene->Parent() ? detail::WorldMatrix(scene->Parent()) : Mat{});
    stack.push_back({scene, 0});
    // Has to run before the walk, which trusts the spheres it finds in the frames.
    UpdateBounds(scene, gpu->boundStack);
    while (!stack.empty()) {
        auto item = stack.back();
        stack.pop_back();
        auto* f = const_cast<Frame*>(item.frame);
        // A frame whose whole subtree draws nothing or lies outside the view
        // is skipped with its descendants.
        const float* bound = FrameAccess::Bound(f);
        // A radius below 0 means no builder with faces in this frame or under it.
        if (bound[3] < 0) continue;
        // With row vectors the local matrix is applied first and stands on the left.
        Mat world = Mul(FrameAccess::Local(f), worlds[item.parentWorld]);
        if (!SphereVisible(planes, detail::TransformPoint(world, {bound[0], bound[1], bound[2]}),
                           bound[3] * MaxScale(world)))
            continue;
        for (unsigned vi = 0; vi < f->GetVisualCount(); ++vi) {
            MeshBuilder* builder = f->VisualAt(vi)->DrawnBuilder();
            if (!builder || builder->GetFaceCount() == 0) continue;
            // The shading that comes out decides which geometry is needed, so this precedes
            // GeometryFor.
            RenderQuality q = detail::Combine(deviceQuality, builder->GetQuality());
            const uint32_t state = StateKey(q);
            detail::Geometry* g = detail::GeometryFor(builder, gpu->machine, state & 1, program->instanceVbo);
            // A builder can have faces but no range, when none of them has three corners.
            if (g->ranges.empty()) continue;
            // The frame's sphere covers the whole subtree; this second test uses the visual's own
            // and drops single objects outside the view.
            if (!SphereVisible(planes, detail::TransformPoint(world, g->center), g->radius * MaxScale(world)))
                continue;
            items.push_back({g, state, static_cast<uint32_t>(gpu->itemWorlds.size()),
                             static_cast<uint32_t>(items.size())});
            gpu->itemWorlds.push_back(world);
        }
        // Frames without children store no matrix, since the list serves as parents only.
        if (const unsigned children = f->GetChildCount()) {
            const auto index = static_cast<uint32_t>(worlds.size());
            worlds.push_back(world);
            // The stack hands out the last child first. The unindexed path walks the same way, so
            // both draw in the same order when it matters.
            for (unsigned i = 0; i < children; ++i) stack.push_back({f->ChildAt(i), index});
        }
    }
    if (items.empty()) return RM_OK;

    // Without a depth test the walk order is what the picture shows: keep it.
    if (!keepOrder)
        std::sort(items.begin(), items.end(), [](const DrawItem& a, const DrawItem& b) {
            // Brings equal state and geometry next to each other, which is what the instanced runs
            // below depend on. The walk order as the last key leaves no ties, so std::sort gives
            // the same result each time.
            if (a.state != b.state) return a.state < b.state;
            if (a.geometry->serial != b.geometry->serial) return a.geometry->serial < b.geometry->serial;
            return a.order < b.order;
        });
    auto& instances = gpu->instances;
    instances.resize(items.size() * kInstanceFloats);
    // Instance i belongs to item i after sorting, so a run of items is also a run in the buffer.
    for (size_t i = 0; i < items.size(); ++i)
        WriteInstance(gpu->itemWorlds[items[i].instance], &instances[i * kInstanceFloats]);
    glBindBuffer(GL_ARRAY_BUFFER, program->instanceVbo);
    const auto bytes = static_cast<GLsizeiptr>(instances.size() * sizeof(float));
    if (bytes > program->instanceCapacity) {
        // At least doubles, so a growing scene reallocates rarely: a capacity of 1000 bytes
        // becomes 2000 for a need of 1100, and 5000 for a need of 5000. The buffer keeps its name,
        // so the vertex arrays pointing at it stay valid.
        program->instanceCapacity = std::max<GLsizeiptr>(bytes, 2 * program->instanceCapacity);
        glBufferData(GL_ARRAY_BUFFER, program->instanceCapacity, nullptr, GL_STREAM_DRAW);
    }
    glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, instances.data());

    // Per-draw uniforms are set only when they change, per program.
    struct Current {
        // Uniforms belong to a program, so the two variants remember theirs separately. The -1
        // matches neither 0 nor 1, which makes the first draw set both flags.
        int lighting = -1, flat = -1;
        // Emissive and then specular, the same seven floats as in GeometryRange.
        float material[7] = {-1, -1, -1, -1, -1, -1, -1};
    } current[2];
    int inUse = 0;  // the untextured program is in use on entry
    // Filled polygons are the mode on entry, as each render puts it back at its end.
    uint32_t lastFill = 0;
    GLuint lastVao = 0;
    for (size_t i = 0; i < items.size();) {
        const DrawItem& first = items[i];
        size_t end = i + 1;
        // Collects neighbours only. For the geometries A A B A in one state that is three draws
        // when the walk order is kept, and two after sorting.
        while (end < items.size() && items[end].geometry == first.geometry && items[end].state == first.state)
            ++end;
        const int lighting = first.state >> 1 & 1, flat = first.state & 1;
        const uint32_t fill = first.state >> 2;
        // GLES has no glPolygonMode, so points and wireframe are drawn filled there.
        if (!gles && fill != lastFill) {
            lastFill = fill;
            glPolygonMode(GL_FRONT_AND_BACK, fill == 2 ? GL_POINT : fill == 1 ? GL_LINE : GL_FILL);
        }
        const detail::Geometry& g = *first.geometry;
        if (g.vao != lastVao) glBindVertexArray(lastVao = g.vao);
        // Has to follow the binding of the vertex array, whose pointers it changes. It runs even
        // when the array stays the same, because the run starts elsewhere.
        detail::SetInstanceBase(program->instanceVbo, i);
        const GLsizei count = static_cast<GLsizei>(end - i);
        const size_t indexSize = g.indexType == GL_UNSIGNED_SHORT ? 2 : 4;
        for (const auto& r : g.ranges) {
            // A texture without an image size draws in the face colour with the untextured
            // variant. The texture coordinates in the stride are then simply not read.
            const int textured = r.texture && r.texture->GetWidth() > 0 ? 1 : 0;
            if (textured != inUse) glUseProgram(program->variants[inUse = textured]);
            const detail::ProgramUniforms& u = program->variant[textured];
            Current& c = current[textured];
            if (lighting != c.lighting) glUniform1i(u.uLighting, c.lighting = lighting);
            if (flat != c.flat) glUniform1i(u.uFlat, c.flat = flat);
            // The size is that of all seven floats, so the comparison runs from emissive on into
            // specular.
            if (std::memcmp(c.material, r.emissive, sizeof(c.material)) != 0) {
                std::memcpy(c.material, r.emissive, sizeof(c.material));
                glUniform3fv(u.uEmissive, 1, r.emissive);
                glUniform4fv(u.uSpecular, 1, r.specular);
            }
            // A geometry's ranges can have different textures, so the binding is made per range.
            // The first use of an image uploads it here.
            if (textured) glBindTexture(GL_TEXTURE_2D, detail::TextureFor(r.texture, gpu->machine));
            glDrawElementsInstanced(GL_TRIANGLES, r.count, g.indexType,
                                    reinterpret_cast<const void*>(r.first * indexSize), count);
        }
        i = end;
    }
    glBindVertexArray(0);
    // Render and the background strip of Clear both expect filled polygons.
    if (!gles && lastFill != 0) glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    return RM_OK;
}

}  // namespace

// Draws the frame and its descendants as the camera sees them, over what the viewport already
// holds: nothing is cleared here. The order is view and projection, lights, depth state, frame
// uniforms, then one of the two drawing paths.
Result Viewport::Render(Frame* scene) {
    if (!scene) return RMERR_BADOBJECT;
    DeviceGpu* gpu = Bind(device_, x_, y_, width_, height_);
    if (!gpu) return RMERR_BADDEVICE;
    auto* program = detail::ProgramFor(gpu->machine);
    if (!program) return RMERR_BADDEVICE;
    // Triangles are clipped to the view volume, which the viewport maps into its rectangle, so the
    // box is needed for clearing only.
    glDisable(GL_SCISSOR_TEST);
    gpu->dirty = true;
    if (!(back_ > front_)) return RM_OK;  // an empty view volume shows nothing

    Mat cameraWorld = detail::WorldMatrix(camera_);
    // The camera's world matrix leads from its space to the world, and the view needs the way
    // back.
    Mat view = detail::Inverse(cameraWorld);
    Mat viewProj = Mul(view, Projection(front_, back_, field_, width_, height_, projection_));
    // Draw upside down: OpenGL's first row is the bottom one, the picture's
    // the top one, so reading the framebuffer back needs no row flipping.
    // Mirroring y turns clockwise front faces counter-clockwise.
    for (auto& row : viewProj.m) row[1] = -row[1];
    // The translation row of a world matrix is the frame's position. The shader needs it for the
    // highlights.
    Vector eye{cameraWorld.m[3][0], cameraWorld.m[3][1], cameraWorld.m[3][2]};

    // Lights of the whole scene the rendered frame belongs to.
    gpu->lightCount = 0;
    gpu->ambient[0] = gpu->ambient[1] = gpu->ambient[2] = 0;
    auto& stack = gpu->stack;
    stack.clear();
    // The walk starts at the root, so a light outside the rendered frame still shines on it. The
    // second field is not read in this walk.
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
                // Adds up without a limit here; the fragment shader clamps the final colour.
                for (int k = 0; k < 3; ++k) gpu->ambient[k] += rgb[k];
                continue;
            }
            // Goes on with the loop and does not leave it, so ambient lights that come later are
            // still added.
            if (gpu->lightCount >= detail::kMaxLights) continue;
            auto& s = gpu->lights[gpu->lightCount++];
            s.type = l->GetType();
            for (int k = 0; k < 3; ++k) s.color[k] = rgb[k];
            s.pos[0] = world.m[3][0], s.pos[1] = world.m[3][1], s.pos[2] = world.m[3][2];
            // The third row is the frame's z axis in the world: a light shines along it.
            // Normalising removes the scale of the frame.
            Vector d{world.m[2][0], world.m[2][1], world.m[2][2]};
            VectorNormalize(&d);
            s.dir[0] = d.x, s.dir[1] = d.y, s.dir[2] = d.z;
            s.atten[0] = l->GetConstantAttenuation();
            s.atten[1] = l->GetLinearAttenuation();
            s.atten[2] = l->GetQuadraticAttenuation();
            s.atten[3] = l->GetRange();
            // The shader compares cosines, which spares it an inverse cosine. The angles cover the
            // whole cone, hence the halves: an umbra of 60 degrees gives the cosine of 30, about
            // 0.866.
            s.cone[0] = std::cos(l->GetUmbra() / 2);
            s.cone[1] = std::cos(l->GetPenumbra() / 2);
        }
        for (unsigned i = 0; i < mf->GetChildCount(); ++i) stack.push_back({mf->ChildAt(i), 0});
    }

    // Read once, so that uniforms and drawing below agree on the path.
    const bool unindexed = detail::g_unindexed;
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    if (device_->zEnable_ != D3DZB_FALSE) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(DepthFunc(device_->zFunc_));
        glDepthMask(device_->zWrite_ ? GL_TRUE : GL_FALSE);
    } else {
        // Switching the test off also stops depth writes, so the mask does not matter in this
        // case.
        glDisable(GL_DEPTH_TEST);
    }
    int types[detail::kMaxLights];
    // Packed one light after the other, as the uniform arrays take them: the colour of light 2 is
    // at 6, 7 and 8.
    float colors[3 * detail::kMaxLights], pos[3 * detail::kMaxLights], dirs[3 * detail::kMaxLights],
        atten[4 * detail::kMaxLights], cone[2 * detail::kMaxLights];
    bool anyParallel = false;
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
        if (types[i] == D3DRMLIGHT_PARALLELPOINT) anyParallel = true;
    }
    // The uniforms of the whole render, for each program that draws it.
    auto frameUniforms = [&](GLuint id, const detail::ProgramUniforms& u) {
        // glUniform calls act on the program in use, so this comes first.
        glUseProgram(id);
        glUniformMatrix4fv(u.uViewProj, 1, GL_TRUE, &viewProj.m[0][0]);
        glUniform3f(u.uEye, eye.x, eye.y, eye.z);
        glUniform3fv(u.uAmbient, 1, gpu->ambient);
        glUniform1i(u.uLightCount, gpu->lightCount);
        // Without lights the shader's loop does not run, and the arrays can keep old values.
        if (gpu->lightCount > 0) {
            glUniform1iv(u.uLightType, gpu->lightCount, types);
            glUniform3fv(u.uLightColor, gpu->lightCount, colors);
            glUniform3fv(u.uLightPos, gpu->lightCount, pos);
            glUniform3fv(u.uLightDir, gpu->lightCount, dirs);
            glUniform4fv(u.uLightAtten, gpu->lightCount, atten);
            glUniform2fv(u.uLightCone, gpu->lightCount, cone);
        }
        glUniform1i(u.uSampler, 0);
    };
    glActiveTexture(GL_TEXTURE0);
    if (!unindexed) {
        // The untextured variant comes second and so stays in use, which is what RenderIndexed
        // assumes on entry.
        frameUniforms(program->variants[1], program->variant[1]);
        frameUniforms(program->variants[0], program->variant[0]);
    } else {
        frameUniforms(program->legacyProgram, program->legacy);
    }
    const detail::ProgramUniforms& u = program->legacy;

    const bool gles = detail::MachineDrivers()[static_cast<size_t>(gpu->machine)].gles;
    if (!unindexed) {
        // When depth is not written, later visuals can cover earlier ones just as without a test,
        // so the walk order is kept then too.
        const bool keepOrder = device_->zEnable_ == D3DZB_FALSE || !device_->zWrite_;
        return RenderIndexed(scene, device_->GetQuality(), keepOrder, program, gpu, viewProj, gles);
    }

    // Visuals of the rendered frame and its descendants, the old way.
    int lastLighting = -1, lastFlat = -1, lastTextured = -1;
    RenderQuality lastFill = D3DRMFILL_SOLID;
    // Set outright and not assumed, because the program keeps the value of its last draw from an
    // earlier render.
    glUniform1i(u.uTextured, lastTextured = 0);
    stack.clear();
    auto& worlds = gpu->worlds;
    worlds.clear();
    worlds.push_back(scene->Parent() ? detail::WorldMatrix(scene->Parent()) : Mat{});
    // The same walk as in RenderIndexed but without culling: what lies outside the view is left to
    // OpenGL to clip.
    stack.push_back({scene, 0});
    while (!stack.empty()) {
        auto item = stack.back();
        stack.pop_back();
        auto* f = const_cast<Frame*>(item.frame);
        Mat world = Mul(FrameAccess::Local(f), worlds[item.parentWorld]);
        for (unsigned vi = 0; vi < f->GetVisualCount(); ++vi) {
            MeshBuilder* builder = f->VisualAt(vi)->DrawnBuilder();
            if (!builder || builder->GetFaceCount() == 0) continue;
            // Uploads the builder here if it has changed since it was last drawn on this path.
            auto* entry = detail::EntryFor(builder, gpu->machine);
            if (entry->rangeCount == 0) continue;
            RenderQuality q = detail::Combine(device_->GetQuality(), builder->GetQuality());
            glUniformMatrix4fv(u.uModel, 1, GL_TRUE, &world.m[0][0]);
            detail::Upload3x3Normal(u.uNormal, world);
            // Per-draw states are set only when they change.
            int lighting = (q & D3DRMLIGHT_MASK) == D3DRMLIGHT_ON ? 1 : 0;
            int flat = (q & D3DRMSHADE_MASK) == D3DRMSHADE_FLAT ? 1 : 0;
            if (lighting != lastLighting) glUniform1i(u.uLighting, lastLighting = lighting);
            if (flat != lastFlat) glUniform1i(u.uFlat, lastFlat = flat);
            // The direction depends on the object, so it is worked out again for each visual. The
            // indexed path leaves this to its shader, because one draw there covers many objects.
            if (anyParallel) {
                // A parallel point light shines on each object along the line
                // from the light to the object's origin.
                Vector origin{world.m[3][0], world.m[3][1], world.m[3][2]};
                for (int i = 0; i < gpu->lightCount; ++i) {
                    if (types[i] != D3DRMLIGHT_PARALLELPOINT) continue;
                    // From the light to the object. An object exactly at the light has no
                    // direction and gets (0, 0, 1), which the shader turns into light from (0, 0,
                    // -1).
                    Vector d{origin.x - pos[3 * i], origin.y - pos[3 * i + 1], origin.z - pos[3 * i + 2]};
                    if (VectorModulus(&d) > 0)
                        VectorNormalize(&d);
                    else
                        d = {0, 0, 1};
                    dirs[3 * i] = d.x, dirs[3 * i + 1] = d.y, dirs[3 * i + 2] = d.z;
                }
                // Sends the directions of the other lights along unchanged, as the array is set in
                // one call.
                glUniform3fv(u.uLightDir, gpu->lightCount, dirs);
            }
            RenderQuality fill = q & D3DRMFILL_MASK;
            if (!gles && fill != lastFill) {
                lastFill = fill;
                glPolygonMode(GL_FRONT_AND_BACK, fill == D3DRMFILL_POINTS      ? GL_POINT
                                                 : fill == D3DRMFILL_WIREFRAME ? GL_LINE
                                                                               : GL_FILL);
            }
            glBindVertexArray(entry->vao);
            // Takes the copy inside the entry when there is one range, and the vector's storage
            // otherwise.
            const detail::Range* ranges = entry->rangeCount == 1 ? &entry->single : entry->ranges.data();
            for (size_t ri = 0; ri < entry->rangeCount; ++ri) {
                const detail::Range& r = ranges[ri];
                int textured = r.texture && r.texture->GetWidth() > 0 ? 1 : 0;
                if (textured) glBindTexture(GL_TEXTURE_2D, detail::TextureFor(r.texture, gpu->machine));
                if (textured != lastTextured) glUniform1i(u.uTextured, lastTextured = textured);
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

// Stores a rectangle with inclusive corners, cut to the viewport: -5 to 700 on a width of 640
// becomes 0 to 639. Swapped corners are refused, and then the old rectangle stays.
Result Viewport::ForceUpdate(int x1, int y1, int x2, int y2) {
    if (x1 > x2 || y1 > y2) return RMERR_BADVALUE;
    forced_[0] = std::clamp(x1, 0, width_ - 1);
    forced_[1] = std::clamp(y1, 0, height_ - 1);
    forced_[2] = std::clamp(x2, 0, width_ - 1);
    forced_[3] = std::clamp(y2, 0, height_ - 1);
    return RM_OK;
}

Result Viewport::SetFront(float front) {
    // The negated comparison refuses NaN along with zero and negative values. The order against
    // the back plane is not checked, so the two can be set in either order; Render draws nothing
    // while back is not beyond front.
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
    // The projection divides by it, so zero is refused as well.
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
    // The new reference is taken before the old one is given back. Setting the same camera again
    // could otherwise delete it in between.
    camera->AddRef();
    camera_->Release();
    camera_ = camera;
    return RM_OK;
}

Result Viewport::GetCamera(Frame** camera) {
    if (!camera) return RMERR_BADVALUE;
    // The caller gets a reference of its own and has to release it.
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

// Maps a world point to the device's pixels, with the same camera and projection as Render but
// computed on the CPU. Points outside the viewport still get coordinates.
Result Viewport::Transform(Vector4D* screen, const Vector* world) {
    if (!screen || !world) return RMERR_BADVALUE;
    Mat view = detail::Inverse(detail::WorldMatrix(camera_));
    Vector v = detail::TransformPoint(view, *world);
    // In perspective a point level with the eye or behind it has no image, and the division by z
    // below would fail or mirror it.
    if (projection_ == D3DRMPROJECT_PERSPECTIVE && !(v.z > 0)) return RMERR_BADVALUE;
    Mat p = Projection(front_, back_, field_, width_, height_, projection_);
    // Multiplies by the non-zero entries of the projection only. On 640 by 480 with front 1 and
    // field 0.5, the view point (1, 0, 5) gives cx 2, nx 0.4 and, from x 0, the column 448.
    float cx = v.x * p.m[0][0], cy = v.y * p.m[1][1], cz = v.z * p.m[2][2] + p.m[3][2];
    float cw = projection_ == D3DRMPROJECT_PERSPECTIVE ? v.z : 1.0f;
    float nx = cx / cw, ny = cy / cw, nz = cz / cw;
    screen->x = x_ + (nx + 1.0f) * 0.5f * width_;
    // Here y is turned around by the subtraction, because this projection is not mirrored as the
    // one in Render is: ny 1 is the top row.
    screen->y = y_ + (1.0f - ny) * 0.5f * height_;
    // Brings depth from -1..1 to 0..1, the range of the depth buffer.
    screen->z = (nz + 1.0f) * 0.5f;
    // The distance along the view axis, in the orthographic case as well.
    screen->w = v.z;
    return RM_OK;
}

}  // namespace rm
