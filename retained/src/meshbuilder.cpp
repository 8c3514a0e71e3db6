// Mesh builders, their faces and meshes.
#include <algorithm>
#include <cmath>
#include <limits>

#include "internal.h"

namespace rm {

namespace detail {

// Newell's method: robust for any planar-ish polygon. Front faces are
// clockwise seen from the viewer (left-handed), so the normal points
// towards the viewer for such a face.
Vector PolygonNormal(const std::vector<Vector>& vertices, const std::vector<unsigned>& idx) {
    // Each edge adds its share, so the sum has twice the polygon's area as its length. For
    // (0,0,0), (0,1,0), (1,0,0), clockwise on screen, only the second edge counts: z gets (0 - 1)
    // * (1 + 0) = -1, a normal towards the viewer.
    Vector n{0, 0, 0};
    for (size_t i = 0; i < idx.size(); ++i) {
        const Vector& a = vertices[idx[i]];
        const Vector& b = vertices[idx[(i + 1) % idx.size()]];
        n.x += (a.y - b.y) * (a.z + b.z);
        n.y += (a.z - b.z) * (a.x + b.x);
        n.z += (a.x - b.x) * (a.y + b.y);
    }
    // With x right, y up and z into the screen, a polygon that is clockwise
    // on screen gets a normal pointing at the viewer (towards -z).
    if (VectorModulus(&n) > 0) VectorNormalize(&n);
    // A polygon without area, or an empty one, answers the zero vector, because the modulus test
    // keeps VectorNormalize from turning it into (1, 0, 0).
    return n;
}

}  // namespace detail

namespace {

using detail::PolygonNormal;

// Null is accepted here and in Drop, since a face or a builder may have no material or texture.
void Retain(Object* o) {
    if (o) o->AddRef();
}
void Drop(Object* o) {
    if (o) o->Release();
}

// Points a counted slot at `value`, taking its reference before dropping
// the old one (the two may be the same object).
template <class T>
void Assign(T** slot, T* value) {
    // With the order reversed, assigning a slot its own object could free it when the slot held
    // the last reference.
    Retain(value);
    Drop(*slot);
    *slot = value;
}

}  // namespace

// Each face record owns one reference to its material and one to its texture, apart from those
// held by the defaults. FaceRecord holds plain pointers, so these have to be released by hand. The
// reference on root_ pairs with the one CreateMesh takes for its copy.
MeshBuilder::~MeshBuilder() {
    for (auto& f : faces_) {
        Drop(f.material);
        Drop(f.texture);
    }
    Drop(defaultMaterial_);
    Drop(defaultTexture_);
    detail::ReleaseBuilderGpu(this);
    if (root_) root_->Release();
}

// Called after an edit. generation_ moves with each change, while structure_ moves only in Empty,
// so an ordinary edit leaves existing Face handles usable.
void MeshBuilder::Changed() {
    ++generation_;
    detail::BoundsChanged();
}

Result MeshBuilder::Scale(float sx, float sy, float sz) {
    // Checked before anything is touched, so a rejected call leaves the geometry as it was.
    if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(sz)) return RMERR_BADVALUE;
    for (auto& v : vertices_) v = {v.x * sx, v.y * sy, v.z * sz};
    // Normals transform with the inverse scale.
    if (sx != 0 && sy != 0 && sz != 0) {
        // Scaling x by 2 turns the normal (0.707, 0.707, 0) into (0.354, 0.707, 0), then (0.447,
        // 0.894, 0) at unit length. If a factor is zero there is no inverse, and the stored
        // normals keep their values.
        for (auto& n : normals_) {
            n = {n.x / sx, n.y / sy, n.z / sz};
            if (VectorModulus(&n) > 0) VectorNormalize(&n);
        }
    }
    // Recomputed from the scaled vertices, which also works for a zero factor: a face flattened to
    // a line gets a zero normal.
    for (auto& f : faces_) f.faceNormal = PolygonNormal(vertices_, f.vertexIndices);
    Changed();
    return RM_OK;
}

Result MeshBuilder::Translate(float tx, float ty, float tz) {
    if (!std::isfinite(tx) || !std::isfinite(ty) || !std::isfinite(tz)) return RMERR_BADVALUE;
    // Moving the mesh changes no direction, so neither the stored normals nor the face normals
    // need work.
    for (auto& v : vertices_) v = {v.x + tx, v.y + ty, v.z + tz};
    Changed();
    return RM_OK;
}

Result MeshBuilder::SetColor(Color color) {
    // Existing faces are recoloured and the default is set as well, so that faces added later get
    // the same colour.
    for (auto& f : faces_) f.color = color;
    defaultColor_ = color;
    Changed();
    return RM_OK;
}

Result MeshBuilder::SetColorRGB(float red, float green, float blue) {
    return SetColor(CreateColorRGB(red, green, blue));
}

Result MeshBuilder::SetMaterial(Material* material) {
    // Every face takes its own reference, and the default takes one more. Null clears the material
    // from the faces and from the default.
    for (auto& f : faces_) Assign(&f.material, material);
    Assign(&defaultMaterial_, material);
    Changed();
    return RM_OK;
}

Result MeshBuilder::SetTexture(Texture* texture) {
    for (auto& f : faces_) Assign(&f.texture, texture);
    Assign(&defaultTexture_, texture);
    Changed();
    return RM_OK;
}

Result MeshBuilder::SetQuality(RenderQuality quality) {
    quality_ = quality;
    Changed();
    return RM_OK;
}

// The three counts work both ways: on entry the capacity of the matching array, on return the size
// used. An array may be null, so a caller can ask for the sizes first and call again with buffers.
Result MeshBuilder::GetGeometry(unsigned* vertexCount, Vector* vertices, unsigned* normalCount,
                                Vector* normals, unsigned* faceDataSize, unsigned* faceData) {
    size_t words = 0;
    // One word for the corner count plus a vertex and a normal index per corner: a triangle takes
    // 7 words, a quad 9. The closing 0 is not counted.
    for (const auto& f : faces_) words += 1 + 2 * f.vertexIndices.size();
    // All three capacities are tested before the first copy, so a buffer that is too small leaves
    // every output untouched.
    if (vertices && (!vertexCount || *vertexCount < vertices_.size())) return RMERR_BADVALUE;
    if (normals && (!normalCount || *normalCount < normals_.size())) return RMERR_BADVALUE;
    if (faceData && (!faceDataSize || *faceDataSize < words)) return RMERR_BADVALUE;
    if (vertices) std::copy(vertices_.begin(), vertices_.end(), vertices);
    if (normals) std::copy(normals_.begin(), normals_.end(), normals);
    if (faceData) {
        bool roomForEnd = *faceDataSize > words;
        unsigned* out = faceData;
        for (const auto& f : faces_) {
            *out++ = static_cast<unsigned>(f.vertexIndices.size());
            // The two index lists of a face have the same length, which AddFaces, AddFaceIndices
            // and GenerateNormals each maintain; this loop relies on it.
            for (size_t i = 0; i < f.vertexIndices.size(); ++i) {
                *out++ = f.vertexIndices[i];
                *out++ = f.normalIndices[i];
            }
        }
        // The end mark is written only if the caller left a spare word. Without it the data must
        // be read back with its length, through the sized AddFaces.
        if (roomForEnd) *out = 0;
    }
    if (vertexCount) *vertexCount = static_cast<unsigned>(vertices_.size());
    if (normalCount) *normalCount = static_cast<unsigned>(normals_.size());
    if (faceDataSize) *faceDataSize = static_cast<unsigned>(words);
    return RM_OK;
}

// Without a length the face data has to end with a 0, since the largest size_t switches off the
// bound check in the overload below.
Result MeshBuilder::AddFaces(unsigned vertexCount, const Vector* vertices, unsigned normalCount,
                             const Vector* normals, const unsigned* faceData, FaceArray** faces) {
    return AddFaces(vertexCount, vertices, normalCount, normals, faceData, std::numeric_limits<size_t>::max(),
                    faces);
}

// Face data is a run of records, each a corner count followed by its corners. A corner is a vertex
// index, followed by a normal index only when normalCount is not zero.
Result MeshBuilder::AddFaces(unsigned vertexCount, const Vector* vertices, unsigned normalCount,
                             const Vector* normals, const unsigned* faceData, size_t faceDataWords,
                             FaceArray** faces) {
    if (faces) *faces = nullptr;
    if ((vertexCount && !vertices) || (normalCount && !normals) || !faceData) return RMERR_BADVALUE;
    const size_t vbase = vertices_.size();
    const size_t nbase = normals_.size();
    const size_t vtotal = vbase + vertexCount;
    const size_t ntotal = nbase + normalCount;
    for (unsigned i = 0; i < vertexCount; ++i)
        if (!detail::Finite(vertices[i])) return RMERR_BADVALUE;
    for (unsigned i = 0; i < normalCount; ++i)
        if (!detail::Finite(normals[i])) return RMERR_BADVALUE;
    // Parse and check everything first so that bad data adds nothing.
    // Indices in the face data are relative to the vertices and normals
    // given here.
    std::vector<FaceRecord> added;
    size_t pos = 0;
    while (true) {
        if (pos >= faceDataWords) break;  // sized data may end without a 0
        unsigned n = faceData[pos++];
        if (n == 0) break;
        size_t per = normalCount ? 2 : 1;
        // Comparing with the words left avoids a sum that could overflow, and testing n first
        // keeps the product in range. A triangle with normals needs 6 words, so it is refused when
        // 5 remain. It also runs before the reserve calls, so an absurd count in sized data
        // allocates nothing.
        if (n > faceDataWords - pos || static_cast<size_t>(n) * per > faceDataWords - pos)
            return RMERR_BADVALUE;
        if (n < 3 && n > 0) {
            // Points and lines are not faces; skip their data.
        }
        FaceRecord rec;
        rec.vertexIndices.reserve(n);
        rec.normalIndices.reserve(n);
        for (unsigned k = 0; k < n; ++k) {
            unsigned vi = faceData[pos++];
            // The index is checked against this call's vertices and then shifted to its place in
            // the builder: with 8 vertices already stored, index 2 becomes 10.
            if (vi >= vertexCount) return RMERR_BADVALUE;
            rec.vertexIndices.push_back(static_cast<unsigned>(vbase + vi));
            if (normalCount) {
                unsigned ni = faceData[pos++];
                if (ni >= normalCount) return RMERR_BADVALUE;
                rec.normalIndices.push_back(static_cast<unsigned>(nbase + ni));
            }
        }
        // Records with one or two corners have been read and range-checked like the others, which
        // keeps pos in step, but they add no face.
        if (n >= 3) added.push_back(std::move(rec));
    }
    (void)vtotal;
    (void)ntotal;
    // From here on nothing is rejected. The vertices must go in before the loop below, because
    // PolygonNormal reads them through the shifted indices.
    vertices_.insert(vertices_.end(), vertices, vertices + vertexCount);
    // texCoords_ holds two floats per vertex, u then v; new vertices start at (0, 0).
    texCoords_.resize(vertices_.size() * 2, 0.0f);
    normals_.insert(normals_.end(), normals, normals + normalCount);
    const size_t firstFace = faces_.size();
    for (auto& rec : added) {
        rec.faceNormal = PolygonNormal(vertices_, rec.vertexIndices);
        if (rec.normalIndices.empty()) {
            // No normals given: each face uses its own face normal.
            unsigned ni = static_cast<unsigned>(normals_.size());
            // One entry serves all corners of the face, which gives it flat shading until
            // GenerateNormals or SetNormal changes it.
            normals_.push_back(rec.faceNormal);
            rec.normalIndices.assign(rec.vertexIndices.size(), ni);
        }
        rec.color = defaultColor_;
        rec.material = defaultMaterial_;
        // The record holds a plain pointer, so the reference is counted here; the destructor,
        // Empty and Assign give it back.
        Retain(rec.material);
        rec.texture = defaultTexture_;
        Retain(rec.texture);
        faces_.push_back(std::move(rec));
    }
    Changed();
    if (faces) {
        // Only the faces added by this call go into the array. It keeps the reference each GetFace
        // hands out and drops it in its destructor.
        auto* array = new FaceArray();
        for (size_t i = firstFace; i < faces_.size(); ++i) {
            Face* f = nullptr;
            GetFace(static_cast<unsigned>(i), &f);
            array->faces_.push_back(f);
        }
        *faces = array;
    }
    return RM_OK;
}

// Answers the new vertex's index for use in AddFaceIndices, or -1 if a coordinate is not finite.
int MeshBuilder::AddVertex(float x, float y, float z) {
    Vector v{x, y, z};
    if (!detail::Finite(v)) return -1;
    vertices_.push_back(v);
    texCoords_.resize(vertices_.size() * 2, 0.0f);
    Changed();
    return static_cast<int>(vertices_.size() - 1);
}

int MeshBuilder::AddNormal(float x, float y, float z) {
    Vector v{x, y, z};
    if (!detail::Finite(v)) return -1;
    normals_.push_back(v);
    Changed();
    return static_cast<int>(normals_.size() - 1);
}

// Unlike in AddFaces, the indices refer to the builder's whole vertex and normal lists, so they
// can name vertices shared with other faces. Everything is checked before the first change, and an
// empty normal list asks for one flat normal.
Result MeshBuilder::AddFaceIndices(const std::vector<unsigned>& vertexIndices,
                                   const std::vector<unsigned>& normalIndices, Face** face) {
    if (face) *face = nullptr;
    if (vertexIndices.size() < 3) return RMERR_BADVALUE;
    if (!normalIndices.empty() && normalIndices.size() != vertexIndices.size()) return RMERR_BADVALUE;
    for (unsigned v : vertexIndices)
        if (v >= vertices_.size()) return RMERR_BADVALUE;
    for (unsigned n : normalIndices)
        if (n >= normals_.size()) return RMERR_BADVALUE;
    FaceRecord rec;
    rec.vertexIndices = vertexIndices;
    rec.faceNormal = PolygonNormal(vertices_, rec.vertexIndices);
    if (normalIndices.empty()) {
        unsigned ni = static_cast<unsigned>(normals_.size());
        normals_.push_back(rec.faceNormal);
        rec.normalIndices.assign(vertexIndices.size(), ni);
    } else {
        rec.normalIndices = normalIndices;
    }
    rec.color = defaultColor_;
    rec.material = defaultMaterial_;
    Retain(rec.material);
    rec.texture = defaultTexture_;
    Retain(rec.texture);
    faces_.push_back(std::move(rec));
    Changed();
    if (face) GetFace(static_cast<unsigned>(faces_.size() - 1), face);
    return RM_OK;
}

Result MeshBuilder::SetVertex(unsigned index, float x, float y, float z) {
    Vector v{x, y, z};
    if (index >= vertices_.size() || !detail::Finite(v)) return RMERR_BADVALUE;
    vertices_[index] = v;
    // Only faces that use this vertex get a new face normal. Entries in normals_ stay as they are;
    // GenerateNormals rebuilds those.
    for (auto& f : faces_)
        if (std::find(f.vertexIndices.begin(), f.vertexIndices.end(), index) != f.vertexIndices.end())
            f.faceNormal = PolygonNormal(vertices_, f.vertexIndices);
    Changed();
    return RM_OK;
}

Result MeshBuilder::GetVertex(unsigned index, Vector* position) {
    if (!position || index >= vertices_.size()) return RMERR_BADVALUE;
    *position = vertices_[index];
    return RM_OK;
}

Result MeshBuilder::SetNormal(unsigned index, float x, float y, float z) {
    Vector v{x, y, z};
    if (index >= normals_.size() || !detail::Finite(v)) return RMERR_BADVALUE;
    normals_[index] = v;
    Changed();
    return RM_OK;
}

Result MeshBuilder::GetNormal(unsigned index, Vector* normal) {
    if (!normal || index >= normals_.size()) return RMERR_BADVALUE;
    *normal = normals_[index];
    return RM_OK;
}

Result MeshBuilder::SetTextureCoordinates(unsigned vertexIndex, float u, float v) {
    if (vertexIndex >= vertices_.size() || !std::isfinite(u) || !std::isfinite(v)) return RMERR_BADVALUE;
    texCoords_.resize(vertices_.size() * 2, 0.0f);
    // Coordinates lie in pairs, so vertex 3 has its u at 6 and its v at 7.
    texCoords_[2 * vertexIndex] = u;
    texCoords_[2 * vertexIndex + 1] = v;
    Changed();
    return RM_OK;
}

Result MeshBuilder::GetTextureCoordinates(unsigned vertexIndex, float* u, float* v) {
    if (!u || !v || vertexIndex >= vertices_.size()) return RMERR_BADVALUE;
    texCoords_.resize(vertices_.size() * 2, 0.0f);
    *u = texCoords_[2 * vertexIndex];
    *v = texCoords_[2 * vertexIndex + 1];
    return RM_OK;
}

Result MeshBuilder::GenerateNormals(float crease) {
    // One normal per (vertex, smoothing group); faces whose normals differ by
    // more than the crease angle from the vertex's first face get their own.
    std::vector<Vector> out;
    // For each vertex, the groups opened so far: the normal of the face that opened the group and
    // the group's index in out.
    std::vector<std::vector<std::pair<Vector, unsigned>>> perVertex(vertices_.size());
    // crease is in radians. At zero or below the limit is -2, less than any dot product of unit
    // normals, so all faces at a vertex share one normal. At 0.5 the limit is about 0.878, so a
    // cube with 8 shared corners gets three normals per corner, 24 in all.
    float cosCrease = crease > 0 ? std::cos(crease) : -2.0f;
    std::vector<std::vector<unsigned>> assigned(faces_.size());
    for (size_t fi = 0; fi < faces_.size(); ++fi) {
        auto& f = faces_[fi];
        assigned[fi].resize(f.vertexIndices.size());
        for (size_t k = 0; k < f.vertexIndices.size(); ++k) {
            unsigned v = f.vertexIndices[k];
            unsigned slot = UINT32_MAX;
            // A face is compared with the one that opened the group, not with the running sum, and
            // joins the first group that fits. The result can therefore depend on face order: with
            // a 30 degree crease, faces at 0, 20 and 40 degrees give two groups, the last face
            // standing alone.
            for (auto& [firstNormal, idx] : perVertex[v])
                if (VectorDotProduct(&firstNormal, &f.faceNormal) >= cosCrease) {
                    slot = idx;
                    break;
                }
            if (slot == UINT32_MAX) {
                slot = static_cast<unsigned>(out.size());
                out.push_back({0, 0, 0});
                perVertex[v].push_back({f.faceNormal, slot});
            }
            // Face normals have unit length or are zero, so each face weighs the same whatever its
            // size.
            out[slot].x += f.faceNormal.x;
            out[slot].y += f.faceNormal.y;
            out[slot].z += f.faceNormal.z;
            assigned[fi][k] = slot;
        }
    }
    for (auto& n : out)
        if (VectorModulus(&n) > 0) VectorNormalize(&n);
    // The old list is replaced as a whole, including normals from AddNormal that no face uses.
    // Normal indices a caller kept from before no longer apply, and the faces must take their new
    // ones in the next step.
    normals_ = std::move(out);
    for (size_t fi = 0; fi < faces_.size(); ++fi) faces_[fi].normalIndices = assigned[fi];
    Changed();
    return RM_OK;
}

Result MeshBuilder::Empty(unsigned) {
    for (auto& f : faces_) {
        Drop(f.material);
        Drop(f.texture);
    }
    faces_.clear();
    vertices_.clear();
    normals_.clear();
    texCoords_.clear();
    // The defaults are cleared as well as released, or the destructor would release them a second
    // time.
    Drop(defaultMaterial_);
    defaultMaterial_ = nullptr;
    Drop(defaultTexture_);
    defaultTexture_ = nullptr;
    // Makes Face handles given out earlier stale. Without it they would silently refer to whatever
    // face later takes the same index.
    ++structure_;
    Changed();
    return RM_OK;
}

Result MeshBuilder::GetBox(Box* box) {
    if (!box) return RMERR_BADVALUE;
    if (vertices_.empty()) {
        *box = Box{};
        return RM_OK;
    }
    // Starting from the first vertex rather than from zeros keeps the origin out of the box: x
    // values 5 and 7 give 5 to 7, not 0 to 7. Vertices that no face uses count too.
    Box b{vertices_[0], vertices_[0]};
    for (const auto& v : vertices_) {
        b.min = {std::min(b.min.x, v.x), std::min(b.min.y, v.y), std::min(b.min.z, v.z)};
        b.max = {std::max(b.max.x, v.x), std::max(b.max.y, v.y), std::max(b.max.z, v.z)};
    }
    *box = b;
    return RM_OK;
}

Result MeshBuilder::GetFace(unsigned index, Face** face) {
    if (!face) return RMERR_BADVALUE;
    *face = nullptr;
    if (index >= faces_.size()) return RMERR_BADVALUE;
    auto* f = new Face();
    f->builder_ = this;
    // The handle keeps the builder alive, and ~Face drops this reference. Each call makes a
    // separate Face, but two with the same index work on the same record.
    AddRef();
    f->index_ = index;
    f->structure_ = structure_;
    *face = f;
    return RM_OK;
}

Result MeshBuilder::GetFaces(FaceArray** faces) {
    if (!faces) return RMERR_BADVALUE;
    auto* array = new FaceArray();
    for (unsigned i = 0; i < faces_.size(); ++i) {
        Face* f = nullptr;
        GetFace(i, &f);
        array->faces_.push_back(f);
    }
    *faces = array;
    return RM_OK;
}

// other must be a different builder, because Empty runs first and would clear the source.
void MeshBuilder::CopyFrom(const MeshBuilder& other) {
    Empty();
    vertices_ = other.vertices_;
    normals_ = other.normals_;
    texCoords_ = other.texCoords_;
    faces_ = other.faces_;
    // Copying the records copies only their pointers, so each one needs its own reference before
    // either builder releases its faces.
    for (auto& f : faces_) {
        Retain(f.material);
        Retain(f.texture);
    }
    quality_ = other.quality_;
    defaultColor_ = other.defaultColor_;
    Changed();
}

// The mesh gets its own copy of the geometry, so later edits to this builder do not reach it.
// Materials and textures are shared by reference.
Result MeshBuilder::CreateMesh(Mesh** mesh) {
    if (!mesh) return RMERR_BADVALUE;
    auto* m = new Mesh();
    auto* copy = new MeshBuilder();
    copy->root_ = root_;
    if (root_) root_->AddRef();
    copy->CopyFrom(*this);
    m->builder_ = copy;
    *mesh = m;
    return RM_OK;
}

// ---------------------------------------------------------------- Mesh

Mesh::~Mesh() { Drop(builder_); }

Result Mesh::GetBox(Box* box) { return builder_->GetBox(box); }
// A mesh has a single group, number 0, which is its entire builder; the setters refuse any other
// number.
Result Mesh::SetGroupColor(unsigned group, Color color) {
    return group == 0 ? builder_->SetColor(color) : RMERR_BADVALUE;
}
Result Mesh::SetGroupColorRGB(unsigned group, float red, float green, float blue) {
    return SetGroupColor(group, CreateColorRGB(red, green, blue));
}
Result Mesh::SetGroupQuality(unsigned group, RenderQuality quality) {
    return group == 0 ? builder_->SetQuality(quality) : RMERR_BADVALUE;
}
RenderQuality Mesh::GetGroupQuality(unsigned) const { return builder_->GetQuality(); }
Result Mesh::SetGroupMaterial(unsigned group, Material* material) {
    return group == 0 ? builder_->SetMaterial(material) : RMERR_BADVALUE;
}
Result Mesh::SetGroupTexture(unsigned group, Texture* texture) {
    return group == 0 ? builder_->SetTexture(texture) : RMERR_BADVALUE;
}
Result Mesh::Scale(float sx, float sy, float sz) { return builder_->Scale(sx, sy, sz); }
Result Mesh::Translate(float tx, float ty, float tz) { return builder_->Translate(tx, ty, tz); }
unsigned Mesh::GetVertexCount() const { return builder_->GetVertexCount(); }
unsigned Mesh::GetFaceCount() const { return builder_->GetFaceCount(); }

// ---------------------------------------------------------------- Face

Face::~Face() { Drop(builder_); }

// Looks the face up anew on each use and answers null once the builder has been emptied. The
// pointer is for immediate use only, since adding faces can move the records.
MeshBuilder::FaceRecord* Face::Record() const {
    if (!builder_ || builder_->structure_ != structure_ || index_ >= builder_->faces_.size()) return nullptr;
    return &builder_->faces_[index_];
}

int Face::GetVertexCount() const {
    auto* r = Record();
    return r ? static_cast<int>(r->vertexIndices.size()) : 0;
}

Result Face::GetVertex(unsigned index, Vector* position, Vector* normal) {
    auto* r = Record();
    if (!r) return RMERR_BADOBJECT;
    if (index >= r->vertexIndices.size()) return RMERR_BADVALUE;
    if (position) *position = builder_->vertices_[r->vertexIndices[index]];
    // This is the corner's shading normal, which may be smoothed across faces; GetNormal answers
    // the flat normal of the face itself.
    if (normal) *normal = builder_->normals_[r->normalIndices[index]];
    return RM_OK;
}

// Turns a corner number within the face into an index into the builder's vertices, or -1 for a
// stale handle or a corner out of range.
int Face::GetVertexIndex(unsigned index) const {
    auto* r = Record();
    if (!r || index >= r->vertexIndices.size()) return -1;
    return static_cast<int>(r->vertexIndices[index]);
}

Result Face::GetNormal(Vector* normal) {
    auto* r = Record();
    if (!r) return RMERR_BADOBJECT;
    if (!normal) return RMERR_BADVALUE;
    *normal = r->faceNormal;
    return RM_OK;
}

Result Face::SetColor(Color color) {
    auto* r = Record();
    if (!r) return RMERR_BADOBJECT;
    // Changes this face alone; the builder's default colour for later faces stays the same.
    r->color = color;
    builder_->Changed();
    return RM_OK;
}

Result Face::SetColorRGB(float red, float green, float blue) {
    return SetColor(CreateColorRGB(red, green, blue));
}

// A stale handle answers 0, which is also the value of fully transparent black, so the result
// alone does not tell them apart.
Color Face::GetColor() const {
    auto* r = Record();
    return r ? r->color : 0;
}

Result Face::SetMaterial(Material* material) {
    auto* r = Record();
    if (!r) return RMERR_BADOBJECT;
    Assign(&r->material, material);
    builder_->Changed();
    return RM_OK;
}

Result Face::SetTexture(Texture* texture) {
    auto* r = Record();
    if (!r) return RMERR_BADOBJECT;
    Assign(&r->texture, texture);
    builder_->Changed();
    return RM_OK;
}

Result Face::GetTextureCoordinates(unsigned index, float* u, float* v) {
    auto* r = Record();
    if (!r) return RMERR_BADOBJECT;
    if (index >= r->vertexIndices.size()) return RMERR_BADVALUE;
    // index counts corners of this face, but coordinates are stored per vertex, so faces sharing a
    // vertex also share its u and v.
    return builder_->GetTextureCoordinates(r->vertexIndices[index], u, v);
}

// ---------------------------------------------------------------- FaceArray

FaceArray::~FaceArray() {
    for (Face* f : faces_) Drop(f);
}

Result FaceArray::GetElement(unsigned index, Face** face) {
    if (!face) return RMERR_BADVALUE;
    *face = nullptr;
    if (index >= faces_.size()) return RMERR_BADVALUE;
    // The caller gets a reference of its own and must release it; the face then outlives the array
    // if need be.
    faces_[index]->AddRef();
    *face = faces_[index];
    return RM_OK;
}

}  // namespace rm
