// Viewports: each render collects the lights of the scene and the visible
// visuals (a bounding sphere against the view volume), sorts the visuals by
// drawing state and geometry and draws each run of equal ones as one
// instanced draw per range, the model matrices coming from one instance
// buffer. Lighting is computed per vertex (Gouraud) or per face (flat: the
// face normal at the face centre) in world space.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "render.h"

namespace rm {

using detail::DeviceGpu;
using detail::Mat;

namespace detail {
namespace {

RenderQuality Combine(RenderQuality a, RenderQuality b) {
    return std::min(a & D3DRMSHADE_MASK, b & D3DRMSHADE_MASK) |
           std::min(a & D3DRMLIGHT_MASK, b & D3DRMLIGHT_MASK) |
           std::min(a & D3DRMFILL_MASK, b & D3DRMFILL_MASK);
}
}  // namespace
}  // namespace detail

// The renderer reads frames' local transforms directly.
struct FrameAccess {
    static Mat Local(const Frame* f) { return Mat::From(f->local_); }
    static float* Bound(Frame* f) { return f->bound_; }
    static uint64_t& BoundEpoch(Frame* f) { return f->boundEpoch_; }
};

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

namespace {

// The six planes of the view volume of `viewProj` (row vectors: clip = p *
// viewProj), each (a, b, c, d) with inside a*x + b*y + c*z + d >= 0 and
// (a, b, c) of unit length.
void ViewPlanes(const Mat& viewProj, float planes[6][4]) {
    const auto& m = viewProj.m;
    for (int k = 0; k < 6; ++k) {
        const int axis = k / 2;
        const float sign = k % 2 ? -1.0f : 1.0f;
        float len2 = 0;
        for (int i = 0; i < 4; ++i) {
            planes[k][i] = m[i][3] + sign * m[i][axis];
            if (i < 3) len2 += planes[k][i] * planes[k][i];
        }
        const float len = std::sqrt(len2);
        if (len > 0)
            for (float& v : planes[k]) v /= len;
    }
}

// False only when the sphere lies wholly outside one of the planes.
bool SphereVisible(const float planes[6][4], const Vector& c, float r) {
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
    return fill << 2 | lighting << 1 | flat;
}

// Model rows and normal-matrix rows (the inverse transpose, for "n * N") of
// a world matrix, as the instance attributes take them.
void WriteInstance(const Mat& world, float* out) {
    std::memcpy(out, &world.m[0][0], 16 * sizeof(float));
    Mat inv = detail::Inverse(world);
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
    if (gpu->boundGeneration == builder->Generation()) return gpu->bound;
    gpu->boundGeneration = builder->Generation();
    gpu->bound[3] = -1;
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
    gpu->bound[3] = std::sqrt(r2) * 1.0001f;
    return gpu->bound;
}

// The largest factor by which `m` stretches a length.
float MaxScale(const Mat& m) {
    float s = 0;
    for (int i = 0; i < 3; ++i)
        s = std::max(s, m.m[i][0] * m.m[i][0] + m.m[i][1] * m.m[i][1] + m.m[i][2] * m.m[i][2]);
    return std::sqrt(s);
}

// Grows sphere `a` to hold sphere `b` (radius below 0: empty; an infinite
// radius, from a transform that overflowed, holds everything).
void Enclose(float a[4], const float b[4]) {
    if (b[3] < 0) return;
    if (a[3] < 0 || std::isinf(b[3])) {
        std::copy(b, b + 4, a);
        return;
    }
    if (std::isinf(a[3])) return;
    const float dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (d + b[3] <= a[3]) return;
    if (d + a[3] <= b[3]) {
        std::copy(b, b + 4, a);
        return;
    }
    const float r = (d + a[3] + b[3]) / 2;
    const float t = (r - a[3]) / d;
    a[0] += dx * t, a[1] += dy * t, a[2] += dz * t;
    a[3] = r;
    if (!std::isfinite(a[0] + a[1] + a[2] + a[3])) a[3] = INFINITY;
}

// Makes the bounding spheres of `top` and its descendants current: each
// frame's encloses its visuals and its children's, children first.
void UpdateBounds(Frame* top, std::vector<std::pair<Frame*, unsigned>>& stack) {
    const uint64_t epoch = detail::BoundsEpoch();
    if (FrameAccess::BoundEpoch(top) == epoch) return;
    stack.clear();
    stack.push_back({top, 0});
    while (!stack.empty()) {
        Frame* f = stack.back().first;
        const unsigned next = stack.back().second;
        if (next < f->GetChildCount()) {
            ++stack.back().second;
            Frame* child = f->ChildAt(next);
            if (FrameAccess::BoundEpoch(child) != epoch) stack.push_back({child, 0});
            continue;
        }
        stack.pop_back();
        float* bound = FrameAccess::Bound(f);
        bound[3] = -1;
        for (unsigned i = 0; i < f->GetVisualCount(); ++i)
            if (MeshBuilder* b = f->VisualAt(i)->DrawnBuilder()) Enclose(bound, BuilderBound(b));
        for (unsigned i = 0; i < f->GetChildCount(); ++i) {
            Frame* child = f->ChildAt(i);
            const float* cb = FrameAccess::Bound(child);
            if (cb[3] < 0) continue;
            const Mat local = FrameAccess::Local(child);
            const Vector c = detail::TransformPoint(local, {cb[0], cb[1], cb[2]});
            float moved[4] = {c.x, c.y, c.z, cb[3] * MaxScale(local)};
            if (!std::isfinite(c.x + c.y + c.z + moved[3])) moved[3] = INFINITY;
            Enclose(bound, moved);
        }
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
    worlds.push_back(scene->Parent() ? detail::WorldMatrix(scene->Parent()) : Mat{});
    stack.push_back({scene, 0});
    UpdateBounds(scene, gpu->boundStack);
    while (!stack.empty()) {
        auto item = stack.back();
        stack.pop_back();
        auto* f = const_cast<Frame*>(item.frame);
        // A frame whose whole subtree draws nothing or lies outside the view
        // is skipped with its descendants.
        const float* bound = FrameAccess::Bound(f);
        if (bound[3] < 0) continue;
        Mat world = Mul(FrameAccess::Local(f), worlds[item.parentWorld]);
        if (!SphereVisible(planes, detail::TransformPoint(world, {bound[0], bound[1], bound[2]}),
                           bound[3] * MaxScale(world)))
            continue;
        for (unsigned vi = 0; vi < f->GetVisualCount(); ++vi) {
            MeshBuilder* builder = f->VisualAt(vi)->DrawnBuilder();
            if (!builder || builder->GetFaceCount() == 0) continue;
            RenderQuality q = detail::Combine(deviceQuality, builder->GetQuality());
            const uint32_t state = StateKey(q);
            detail::Geometry* g = detail::GeometryFor(builder, gpu->machine, state & 1, program->instanceVbo);
            if (g->ranges.empty()) continue;
            if (!SphereVisible(planes, detail::TransformPoint(world, g->center), g->radius * MaxScale(world)))
                continue;
            items.push_back({g, state, static_cast<uint32_t>(gpu->itemWorlds.size()),
                             static_cast<uint32_t>(items.size())});
            gpu->itemWorlds.push_back(world);
        }
        if (const unsigned children = f->GetChildCount()) {
            const auto index = static_cast<uint32_t>(worlds.size());
            worlds.push_back(world);
            for (unsigned i = 0; i < children; ++i) stack.push_back({f->ChildAt(i), index});
        }
    }
    if (items.empty()) return RM_OK;

    // Without a depth test the walk order is what the picture shows: keep it.
    if (!keepOrder)
        std::sort(items.begin(), items.end(), [](const DrawItem& a, const DrawItem& b) {
            if (a.state != b.state) return a.state < b.state;
            if (a.geometry->serial != b.geometry->serial) return a.geometry->serial < b.geometry->serial;
            return a.order < b.order;
        });
    auto& instances = gpu->instances;
    instances.resize(items.size() * kInstanceFloats);
    for (size_t i = 0; i < items.size(); ++i)
        WriteInstance(gpu->itemWorlds[items[i].instance], &instances[i * kInstanceFloats]);
    glBindBuffer(GL_ARRAY_BUFFER, program->instanceVbo);
    const auto bytes = static_cast<GLsizeiptr>(instances.size() * sizeof(float));
    if (bytes > program->instanceCapacity) {
        program->instanceCapacity = std::max<GLsizeiptr>(bytes, 2 * program->instanceCapacity);
        glBufferData(GL_ARRAY_BUFFER, program->instanceCapacity, nullptr, GL_STREAM_DRAW);
    }
    glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, instances.data());

    // Per-draw uniforms are set only when they change, per program.
    struct Current {
        int lighting = -1, flat = -1;
        float material[7] = {-1, -1, -1, -1, -1, -1, -1};
    } current[2];
    int inUse = 0;  // the untextured program is in use on entry
    uint32_t lastFill = 0;
    GLuint lastVao = 0;
    for (size_t i = 0; i < items.size();) {
        const DrawItem& first = items[i];
        size_t end = i + 1;
        while (end < items.size() && items[end].geometry == first.geometry && items[end].state == first.state)
            ++end;
        const int lighting = first.state >> 1 & 1, flat = first.state & 1;
        const uint32_t fill = first.state >> 2;
        if (!gles && fill != lastFill) {
            lastFill = fill;
            glPolygonMode(GL_FRONT_AND_BACK, fill == 2 ? GL_POINT : fill == 1 ? GL_LINE : GL_FILL);
        }
        const detail::Geometry& g = *first.geometry;
        if (g.vao != lastVao) glBindVertexArray(lastVao = g.vao);
        detail::SetInstanceBase(program->instanceVbo, i);
        const GLsizei count = static_cast<GLsizei>(end - i);
        const size_t indexSize = g.indexType == GL_UNSIGNED_SHORT ? 2 : 4;
        for (const auto& r : g.ranges) {
            const int textured = r.texture && r.texture->GetWidth() > 0 ? 1 : 0;
            if (textured != inUse) glUseProgram(program->variants[inUse = textured]);
            const detail::ProgramUniforms& u = program->variant[textured];
            Current& c = current[textured];
            if (lighting != c.lighting) glUniform1i(u.uLighting, c.lighting = lighting);
            if (flat != c.flat) glUniform1i(u.uFlat, c.flat = flat);
            if (std::memcmp(c.material, r.emissive, sizeof(c.material)) != 0) {
                std::memcpy(c.material, r.emissive, sizeof(c.material));
                glUniform3fv(u.uEmissive, 1, r.emissive);
                glUniform4fv(u.uSpecular, 1, r.specular);
            }
            if (textured) glBindTexture(GL_TEXTURE_2D, detail::TextureFor(r.texture, gpu->machine));
            glDrawElementsInstanced(GL_TRIANGLES, r.count, g.indexType,
                                    reinterpret_cast<const void*>(r.first * indexSize), count);
        }
        i = end;
    }
    glBindVertexArray(0);
    if (!gles && lastFill != 0) glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    return RM_OK;
}

// The lights of the whole scene `scene` belongs to into the device's light
// slots (at most kMaxLights besides the ambient ones, which add up).
void CollectLights(const Frame* scene, DeviceGpu* gpu) {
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
}

}  // namespace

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

    CollectLights(scene, gpu);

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
    // The uniforms of the whole render, for each program that draws it.
    auto frameUniforms = [&](GLuint id, const detail::ProgramUniforms& u) {
        glUseProgram(id);
        glUniformMatrix4fv(u.uViewProj, 1, GL_TRUE, &viewProj.m[0][0]);
        glUniform3f(u.uEye, eye.x, eye.y, eye.z);
        glUniform3fv(u.uAmbient, 1, gpu->ambient);
        glUniform1i(u.uLightCount, gpu->lightCount);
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
    frameUniforms(program->variants[1], program->variant[1]);
    frameUniforms(program->variants[0], program->variant[0]);

    const bool gles = detail::MachineDrivers()[static_cast<size_t>(gpu->machine)].gles;
    const bool keepOrder = device_->zEnable_ == D3DZB_FALSE || !device_->zWrite_;
    return RenderIndexed(scene, device_->GetQuality(), keepOrder, program, gpu, viewProj, gles);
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
