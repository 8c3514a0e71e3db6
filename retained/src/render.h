// What the renderer's files share: the GPU records of builders, images and
// devices, the programs of a drawing driver and the geometry cache (not
// installed).
//
// programs.cpp  shader sources, compiling and linking the programs
// geometry.cpp  builders' indexed geometry, shared by builders with equal geometry
// textures.cpp  stored images as GL textures
// device.cpp    devices: framebuffers and reading their pictures back
// viewport.cpp  viewports: lights, culling, sorting and the instanced draws
#pragma once

#include <cstdint>
#include <vector>

#include "gl.h"

namespace rm::detail {

constexpr int kMaxLights = 8;

// Model matrix rows (4 x vec4) and normal matrix rows (3 x vec3).
constexpr int kInstanceFloats = 25;

// A range of a geometry's indices drawn with one texture and material.
struct GeometryRange {
    Texture* texture;  // kept alive by the faces of the builders using it
    float emissive[3];
    float specular[4];  // rgb, power (0: no highlight)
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
    GLenum indexType = GL_UNSIGNED_SHORT;
    uint64_t hash = 0;
    std::vector<uint8_t> vertexBytes;  // kept to tell equal geometry from a hash collision
    std::vector<uint32_t> indices;
    std::vector<GeometryRange> ranges;
    Vector center{0, 0, 0};
    float radius = 0;
    int users = 0;
    uint64_t serial = 0;  // creation order: a stable sort key
};

// One builder's geometry in one context and shading: the shared geometry of
// the builder's current generation.
struct GeometrySlot {
    int machine = -1;
    bool flat = false;
    uint64_t generation = 0;
    Geometry* geometry = nullptr;
};

// The first two (context, shading) pairs sit inline: those are the ones
// used every frame, and one pointer less to chase per visual.
struct BuilderGpu {
    GeometrySlot slots[2];
    std::vector<GeometrySlot> moreSlots;
    uint64_t boundGeneration = 0;    // the bounding sphere's generation
    float bound[4] = {0, 0, 0, -1};  // centre, radius (below 0: no faces)
};

// Uniform locations of a lighting program.
struct ProgramUniforms {
    GLint uViewProj, uLighting, uFlat, uAmbient, uLightCount, uLightType, uLightColor, uLightPos, uLightDir,
        uLightAtten, uLightCone, uEye, uSampler, uEmissive, uSpecular;
};

// A program for untextured faces (variant 0: colour, light and highlight
// folded into one value per vertex) and one for textured faces (variant 1).
struct Program {
    bool ready = false;
    bool failed = false;
    GLuint variants[2] = {0, 0};
    ProgramUniforms variant[2];
    GLuint instanceVbo = 0;  // model and normal matrices of the visuals drawn
    GLsizeiptr instanceCapacity = 0;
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

// One visual to draw: its geometry, its drawing state and its world matrix.
struct DrawItem {
    Geometry* geometry;
    uint32_t state;     // fill, lighting, flat: see StateKey
    uint32_t instance;  // its world matrix: an index into DeviceGpu::itemWorlds
    uint32_t order;     // position in the walk, for a stable sort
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
    std::vector<DrawItem> items;                          // the visuals of one render, reused
    std::vector<Mat> itemWorlds;                          // their world matrices, in walk order
    std::vector<std::pair<Frame*, unsigned>> boundStack;  // frames whose bounds are being made
    std::vector<float> instances;                         // their instance data, reused
};

// Restores the current context after deleting objects of another one.
struct ContextKeeper {
    EGLDisplay display = eglGetCurrentDisplay();
    EGLContext context = eglGetCurrentContext();
    ~ContextKeeper() {
        if (context != EGL_NO_CONTEXT) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
    }
};

// The programs of a machine driver, made at its first use; its context must
// be current. Null when they could not be made.
Program* ProgramFor(int machine);

// A shader of `type` compiled, or a program of a vertex and a fragment
// shader linked, in the current context; 0 on failure, after a notice that
// names the shader (`name`) and gives the driver's log.
GLuint Compile(GLenum type, bool gles, const char* name, const char* body);
GLuint Link(bool gles, const char* name, const char* vs, const char* fs);

// The geometry `builder` draws with in the current context (that of
// `machine`) and shading, built and shared when the builder changed.
Geometry* GeometryFor(MeshBuilder* builder, int machine, bool flat, GLuint instanceVbo);

// Points the per-instance attributes of the bound vertex array at the
// instance data from `first` on.
void SetInstanceBase(GLuint instanceVbo, size_t first);

// The GL texture of `texture`'s image in the current context (that of
// `machine`), uploaded at its first use; 0 without an image.
GLuint TextureFor(Texture* texture, int machine);

}  // namespace rm::detail
