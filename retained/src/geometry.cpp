// Builders' geometry on the GPU: built once per change into an indexed
// vertex and index buffer of a context -- faces fanned into triangles,
// corners that agree in position, normal, texture coordinates and colour
// shared, grouped into ranges of one texture and material. Builders with
// equal geometry share one buffer (clones and parts loaded from the same
// file); flat geometry keeps each face's corners apart.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "render.h"

namespace rm::detail {

namespace {

// Every geometry alive, by hash of its contents.
std::unordered_multimap<uint64_t, Geometry*>& GeometryCache() {
    // The pointers carry no reference: entries go in from GeometryFor and come out in DropGeometry
    // when the last user leaves. It is a multimap because different contents can share a hash.
    static auto* cache = new std::unordered_multimap<uint64_t, Geometry*>();
    return *cache;
}

// Folds v into h in a way that depends on order, so the same values in another sequence give
// another hash.
uint64_t Mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xFF51AFD7ED558CCDull;
}

// Takes eight bytes at a time through memcpy, which works at unaligned addresses. 20 bytes make
// two words and a tail of 4.
uint64_t HashBytes(uint64_t h, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = Mix(h, w);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, p + i, size - i);
    // The size goes into the last step so that runs differing just in trailing zeros stay apart: 3
    // and 5 zero bytes both have a zero tail but mix in 3 and 5.
    return Mix(h, tail ^ size);
}

// A corner of the smooth layout: corners equal in all of these share a vertex.
struct CornerKey {
    unsigned vertex;  // position and texture coordinates belong to the vertex
    float normal[3];
    Color color;
    bool operator==(const CornerKey& o) const {
        // The normal is compared by bits, as CornerHash hashes it. With a float comparison 0.0 and
        // -0.0 would be equal yet hash differently, which breaks the map's rule that equal keys
        // hash alike.
        return vertex == o.vertex && color == o.color && std::memcmp(normal, o.normal, sizeof(normal)) == 0;
    }
};

struct CornerHash {
    size_t operator()(const CornerKey& k) const {
        uint64_t h = Mix(k.vertex, k.color);
        uint32_t n[3];
        std::memcpy(n, k.normal, sizeof(n));
        h = Mix(h, (uint64_t(n[0]) << 32) | n[1]);
        return static_cast<size_t>(Mix(h, n[2]));
    }
};

// Packs -1..1 into a signed 16-bit value, clamping what lies outside. 0.5 becomes 16383.5 and
// rounds to 16384; -1 becomes -32767.
int16_t PackUnit(float v) { return static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)); }

// The material values a range draws with.
void MaterialValues(const Material* material, float emissive[3], float specular[4]) {
    emissive[0] = emissive[1] = emissive[2] = 0;
    specular[0] = specular[1] = specular[2] = specular[3] = 0;
    if (!material) return;
    // The getters are not const, hence the cast.
    auto* m = const_cast<Material*>(material);
    m->GetEmissive(&emissive[0], &emissive[1], &emissive[2]);
    m->GetSpecular(&specular[0], &specular[1], &specular[2]);
    specular[3] = m->GetPower();
    // Without a specular colour the power has no effect, so it is set to zero; faces whose
    // materials differ just in such a power then fall into one range.
    if (specular[0] <= 0 && specular[1] <= 0 && specular[2] <= 0) specular[3] = 0;
}

}  // namespace

// 24 is 12 bytes of position, 8 of normal and 4 of colour; texture coordinates add 8 and the face
// centre 12, so textured flat geometry has 44. The writer in BuildIndexedMesh and SetVertexLayout
// must follow the same order and sizes.
size_t GeometryStride(bool textured, bool flat) { return 24 + (textured ? 8 : 0) + (flat ? 12 : 0); }

// Works in memory without GL calls: sorts the faces into groups, writes vertices and fan indices
// group by group, then measures the result. The output depends just on the builder's data and
// `flat`, which lets GeometryFor compare it with existing geometry.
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
    std::vector<uint32_t> faceGroup(faces.size());
    for (size_t i = 0; i < faces.size(); ++i) {
        Group g;
        g.texture = faces[i].texture;
        MaterialValues(faces[i].material, g.emissive, g.specular);
        // One textured face gives the whole mesh texture coordinates, because a buffer has a
        // single stride. This must be settled before the stride is computed below.
        if (faces[i].texture) out.textured = true;
        size_t k = 0;
        // A linear search for a group with the same texture pointer and the same material bytes.
        // Values are compared, not Material pointers, so two materials that look alike share a
        // group.
        while (k < groups.size() && !(groups[k].texture == g.texture &&
                                      std::memcmp(groups[k].emissive, g.emissive, sizeof(g.emissive)) == 0 &&
                                      std::memcmp(groups[k].specular, g.specular, sizeof(g.specular)) == 0))
            ++k;
        if (k == groups.size()) groups.push_back(g);
        faceGroup[i] = static_cast<uint32_t>(k);
    }
    std::vector<uint32_t> groupOrder(groups.size());
    for (size_t k = 0; k < groups.size(); ++k) groupOrder[k] = static_cast<uint32_t>(k);
    // std::less gives a total order even for unrelated pointers, which the plain operator does not
    // promise. The stable sort keeps groups of one texture in the order they first appeared.
    std::stable_sort(groupOrder.begin(), groupOrder.end(), [&](uint32_t a, uint32_t b) {
        return std::less<Texture*>()(groups[a].texture, groups[b].texture);
    });
    std::vector<std::vector<uint32_t>> facesOf(groups.size());
    // Faces with fewer than three corners make no triangle and are left out, so a group can end up
    // empty and is skipped further down.
    for (size_t i = 0; i < faces.size(); ++i)
        if (faces[i].vertexIndices.size() >= 3) facesOf[faceGroup[i]].push_back(static_cast<uint32_t>(i));

    out.stride = GeometryStride(out.textured, flat);
    std::unordered_map<CornerKey, uint32_t, CornerHash> shared;
    // Appends one vertex and returns its index. `v` is taken after the resize, since growing may
    // move the bytes.
    auto emit = [&](const Vector& p, const Vector& n, Color color, unsigned vi, const Vector& centre) {
        size_t at = out.vertexBytes.size();
        out.vertexBytes.resize(at + out.stride);
        uint8_t* v = out.vertexBytes.data() + at;
        float pos[3] = {p.x, p.y, p.z};
        std::memcpy(v, pos, 12);
        Vector u = n;
        // A zero or non-finite length cannot be divided by, so such a normal becomes (0, 0, -1).
        float len = VectorModulus(&u);
        if (len > 0 && std::isfinite(len))
            u = {u.x / len, u.y / len, u.z / len};
        else
            u = {0, 0, -1};
        // The fourth value is padding that brings the normal to 8 bytes and the colour to offset
        // 20.
        int16_t packed[4] = {PackUnit(u.x), PackUnit(u.y), PackUnit(u.z), 0};
        std::memcpy(v + 12, packed, 8);
        // Color holds alpha in the top byte, then red, green and blue. 0xFF102030 is written as
        // the bytes 10 20 30 FF, the order attribute 2 reads.
        uint8_t rgba[4] = {static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 8),
                           static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 24)};
        std::memcpy(v + 20, rgba, 4);
        size_t off = 24;
        if (out.textured) {
            float uv[2] = {0, 0};
            // Vertices without texture coordinates get (0, 0). Vertex 3 needs elements 6 and 7, so
            // tc must hold at least 8 values.
            if (2 * size_t(vi) + 1 < tc.size()) uv[0] = tc[2 * vi], uv[1] = tc[2 * vi + 1];
            std::memcpy(v + off, uv, 8);
            off += 8;
        }
        if (flat) {
            float c[3] = {centre.x, centre.y, centre.z};
            std::memcpy(v + off, c, 12);
        }
        return static_cast<uint32_t>(at / out.stride);
    };

    std::vector<uint32_t> corners;
    // `shared` spans the groups, so a corner used under two textures is stored once: the texture
    // belongs to the range, not to the vertex.
    for (uint32_t k : groupOrder) {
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
            if (flat) {
                // The centre is the average of the face's corners, and each of its vertices
                // carries the same value.
                for (unsigned vi : f.vertexIndices)
                    c.x += vertices[vi].x, c.y += vertices[vi].y, c.z += vertices[vi].z;
                c = {c.x / n, c.y / n, c.z / n};
            }
            corners.clear();
            for (size_t j = 0; j < n; ++j) {
                unsigned vi = f.vertexIndices[j];
                unsigned ni = f.normalIndices[j];
                // A normal index beyond the list stands for the face's own normal.
                Vector nn = ni < normals.size() ? normals[ni] : f.faceNormal;
                // A degenerate normal would light as NaN: fall back to the
                // face's, then to one facing the viewer.
                if (!(VectorModulus(&nn) > 1e-12f)) nn = f.faceNormal;
                if (!(VectorModulus(&nn) > 1e-12f)) nn = {0, 0, -1};
                if (flat) {
                    // Flat geometry gives all corners the face normal; the corner's own serves
                    // just when the face normal is degenerate.
                    Vector fn = VectorModulus(&f.faceNormal) > 1e-12f ? f.faceNormal : nn;
                    corners.push_back(emit(vertices[vi], fn, f.color, vi, c));
                    continue;
                }
                CornerKey key{vi, {nn.x, nn.y, nn.z}, f.color};
                // One lookup both finds and inserts. The 0 is a placeholder that is overwritten at
                // once with the index of the new vertex.
                auto [it, added] = shared.try_emplace(key, 0u);
                if (added) it->second = emit(vertices[vi], nn, f.color, vi, c);
                corners.push_back(it->second);
            }
            // Fans around corner 0, so n corners give n - 2 triangles: a quad 0 1 2 3 becomes 0 1
            // 2 and 0 2 3. This covers the face exactly when it is convex.
            for (size_t j = 1; j + 1 < n; ++j) {
                out.indices.push_back(corners[0]);
                out.indices.push_back(corners[j]);
                out.indices.push_back(corners[j + 1]);
            }
        }
        range.count = static_cast<uint32_t>(out.indices.size()) - range.first;
        out.ranges.push_back(range);
    }

    // Bounding sphere of the positions drawn: centred in their box.
    const size_t count = out.stride ? out.vertexBytes.size() / out.stride : 0;
    // A mesh without vertices skips this and keeps the centre and radius IndexedMesh starts with.
    if (count) {
        // Positions are read back from the written bytes, so builder vertices that no drawn face
        // uses do not enlarge the sphere.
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
        out.center = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
        float r2 = 0;
        for (size_t i = 0; i < count; ++i) {
            Vector p = at(i);
            float dx = p.x - out.center.x, dy = p.y - out.center.y, dz = p.z - out.center.z;
            r2 = std::max(r2, dx * dx + dy * dy + dz * dz);
        }
        // The small factor keeps rounding from leaving the farthest vertex outside. Two vertices
        // at x = 0 and x = 2 give centre 1 and radius 1.0001.
        out.radius = std::sqrt(r2) * 1.0001f;
    }
    return out;
}

// Describes the vertices written by BuildIndexedMesh. The vertex array and the vertex buffer must
// both be bound, since glVertexAttribPointer stores the buffer bound to GL_ARRAY_BUFFER at the
// time of the call.
void SetVertexLayout(bool textured, bool flat) {
    const auto stride = static_cast<GLsizei>(GeometryStride(textured, flat));
    auto attrib = [&](GLuint index, GLint size, GLenum type, GLboolean norm, size_t offset) {
        glEnableVertexAttribArray(index);
        glVertexAttribPointer(index, size, type, norm, stride, reinterpret_cast<const void*>(offset));
    };
    attrib(0, 3, GL_FLOAT, GL_FALSE, 0);
    // The normalized flag undoes PackUnit: the shader sees 32767 as 1.0.
    attrib(1, 4, GL_SHORT, GL_TRUE, 12);
    attrib(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, 20);
    size_t off = 24;
    if (textured) {
        attrib(3, 2, GL_FLOAT, GL_FALSE, off);
        off += 8;
    }
    // The centre follows the texture coordinates, so its offset is 24 without them and 32 with
    // them.
    if (flat) attrib(4, 3, GL_FLOAT, GL_FALSE, off);
}

// Points attributes 5 to 11 at instance number `first`, so a draw can start in the middle of the
// instance buffer; OpenGL 3.3 has no base instance for draws. Four vec4 fill bytes 0 to 63 of an
// instance and three vec3 bytes 64 to 99. The geometry's vertex array must be bound, and
// instanceVbo stays bound to GL_ARRAY_BUFFER.
void SetInstanceBase(GLuint instanceVbo, size_t first) {
    glBindBuffer(GL_ARRAY_BUFFER, instanceVbo);
    const GLsizei stride = kInstanceFloats * sizeof(float);
    const size_t base = first * kInstanceFloats * sizeof(float);
    for (GLuint i = 0; i < 4; ++i)
        glVertexAttribPointer(5 + i, 4, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(base + 16 * i));
    for (GLuint i = 0; i < 3; ++i)
        glVertexAttribPointer(9 + i, 3, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(base + 64 + 12 * i));
}

namespace {

// Numbers the geometries in order of creation. A new geometry can land at the address of a deleted
// one, but its serial differs.
uint64_t g_geometrySerial = 0;

// Settles whether a hash match is a real one, since different contents can hash alike. Centre and
// radius need no check, as they follow from the vertex bytes.
bool SameContents(const Geometry& g, const IndexedMesh& m) {
    if (g.flat != m.flat || g.textured != m.textured || g.vertexBytes != m.vertexBytes ||
        g.indices != m.indices || g.ranges.size() != m.ranges.size())
        return false;
    for (size_t i = 0; i < g.ranges.size(); ++i) {
        const GeometryRange& a = g.ranges[i];
        const IndexedRange& b = m.ranges[i];
        if (a.texture != b.texture || std::memcmp(a.emissive, b.emissive, sizeof(a.emissive)) != 0 ||
            std::memcmp(a.specular, b.specular, sizeof(a.specular)) != 0 ||
            a.first != static_cast<GLsizei>(b.first) || a.count != static_cast<GLsizei>(b.count))
            return false;
    }
    return true;
}

uint64_t HashOf(const IndexedMesh& m, int machine) {
    // The machine is part of the hash because the GL objects of one context are not usable in
    // another.
    uint64_t h = Mix(static_cast<uint64_t>(machine), (m.flat ? 2u : 0u) | (m.textured ? 1u : 0u));
    h = HashBytes(h, m.vertexBytes.data(), m.vertexBytes.size());
    h = HashBytes(h, m.indices.data(), m.indices.size() * sizeof(uint32_t));
    for (const auto& r : m.ranges) {
        h = Mix(h, reinterpret_cast<uintptr_t>(r.texture));
        // The size spans both arrays, so IndexedRange must keep specular directly after emissive.
        h = HashBytes(h, r.emissive, sizeof(r.emissive) + sizeof(r.specular));
    }
    return h;
}

// Uploads new geometry into the current context (the one of `machine`).
Geometry* CreateGeometry(IndexedMesh&& m, int machine, uint64_t hash, GLuint instanceVbo) {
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
    // Up to 65535 vertices the highest index is 65534 and fits in 16 bits, which halves the index
    // buffer.
    g->indexType = vertexCount <= 0xFFFF ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    glGenVertexArrays(1, &g->vao);
    glGenBuffers(1, &g->vbo);
    glGenBuffers(1, &g->ebo);
    // The vertex array is bound first because it records the attribute pointers and the element
    // buffer binding made below.
    glBindVertexArray(g->vao);
    glBindBuffer(GL_ARRAY_BUFFER, g->vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m.vertexBytes.size()),
                 m.vertexBytes.empty() ? nullptr : m.vertexBytes.data(), GL_STATIC_DRAW);
    SetVertexLayout(g->textured, g->flat);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g->ebo);
    if (g->indexType == GL_UNSIGNED_SHORT) {
        std::vector<uint16_t> shorts(m.indices.begin(), m.indices.end());
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(shorts.size() * 2),
                     shorts.empty() ? nullptr : shorts.data(), GL_STATIC_DRAW);
    } else {
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(m.indices.size() * 4),
                     m.indices.empty() ? nullptr : m.indices.data(), GL_STATIC_DRAW);
    }
    for (GLuint i = 5; i < 12; ++i) {
        // Attributes 5 to 11 advance once per instance instead of once per vertex.
        glEnableVertexAttribArray(i);
        glVertexAttribDivisor(i, 1);
    }
    // This rebinds GL_ARRAY_BUFFER, so it has to follow the upload and layout of the vertex
    // buffer.
    SetInstanceBase(instanceVbo, 0);
    // Unbinding keeps a later element buffer bind from changing this vertex array.
    glBindVertexArray(0);
    // The bytes stay in memory after the upload so that SameContents can compare later meshes with
    // them. They are moved last, since the uploads above read them.
    g->vertexBytes = std::move(m.vertexBytes);
    g->indices = std::move(m.indices);
    return g;
}

// Drops one user of a geometry; the last one deletes it. Its context must be
// current.
void DropGeometry(Geometry* g) {
    // Null is accepted, so a slot that has no geometry yet can be passed straight in.
    if (!g || --g->users > 0) return;
    auto& cache = GeometryCache();
    auto [lo, hi] = cache.equal_range(g->hash);
    // Other geometries can sit under the same hash, so the entry is found by pointer. It must
    // leave the cache before the delete, or a later lookup would read freed memory.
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

}  // namespace

// Returns the geometry for the builder's present state, rebuilding it when the generation has
// moved on. The context of `machine` must be current, as this may create or delete GL objects. The
// slot owns the user count; the pointer returned holds none, so a later rebuild of the slot may
// delete it.
Geometry* GeometryFor(MeshBuilder* builder, int machine, bool flat, GLuint instanceVbo) {
    auto* gpu = static_cast<BuilderGpu*>(builder->gpu_);
    if (!gpu) {
        gpu = new BuilderGpu();
        builder->gpu_ = gpu;
    }
    // A slot belongs to one pair of machine and flat, so flat and smooth drawing do not evict each
    // other. A negative machine marks a free slot in the fixed set; moreSlots takes what does not
    // fit there.
    GeometrySlot* slot = nullptr;
    for (auto& s : gpu->slots)
        if (s.machine == machine && s.flat == flat) slot = &s;
    if (!slot)
        for (auto& s : gpu->moreSlots)
            if (s.machine == machine && s.flat == flat) slot = &s;
    if (!slot) {
        for (auto& s : gpu->slots)
            if (!slot && s.machine < 0) slot = &s;
        if (!slot) slot = &gpu->moreSlots.emplace_back();
        slot->machine = machine;
        slot->flat = flat;
    }
    if (slot->geometry && slot->generation == builder->Generation()) return slot->geometry;

    IndexedMesh mesh = BuildIndexedMesh(builder, flat);
    const uint64_t hash = HashOf(mesh, machine);
    Geometry* found = nullptr;
    auto& cache = GeometryCache();
    auto [lo, hi] = cache.equal_range(hash);
    // Geometry with the same contents from another builder, or from this one before the change, is
    // shared instead of uploaded again.
    for (auto it = lo; it != hi && !found; ++it)
        if (it->second->machine == machine && SameContents(*it->second, mesh)) found = it->second;
    if (!found) {
        found = CreateGeometry(std::move(mesh), machine, hash, instanceVbo);
        cache.emplace(hash, found);
    }
    // The new user is counted before the old geometry is dropped. Both can be the same object when
    // a change left the contents equal; with one user, dropping first would delete it.
    ++found->users;
    DropGeometry(slot->geometry);
    slot->geometry = found;
    slot->generation = builder->Generation();
    return found;
}

// Gives up the builder's share in its geometries; those that other builders use live on. gpu_ is
// null afterwards, so a second call does nothing and GeometryFor can start afresh.
void ReleaseBuilderGpu(MeshBuilder* builder) {
    auto* gpu = static_cast<BuilderGpu*>(builder->gpu_);
    if (!gpu) return;
    ContextKeeper keep;
    auto dropSlot = [](GeometrySlot& s) {
        // GL names mean something just in their own context, so the slot's machine is made current
        // before its buffers may be deleted.
        if (s.geometry && MakeCurrent(s.machine)) DropGeometry(s.geometry);
        s.geometry = nullptr;
    };
    for (auto& s : gpu->slots) dropSlot(s);
    for (auto& s : gpu->moreSlots) dropSlot(s);
    delete gpu;
    builder->gpu_ = nullptr;
}

// Counts distinct geometries: one shared by three builders counts once.
size_t LiveGeometryCount() { return GeometryCache().size(); }

}  // namespace rm::detail
