// Mesh builders: face data, copies through GetGeometry/AddFaces, quality,
// colours, faces and meshes.
#include <cmath>
#include <vector>

#include "Helpers.h"

using namespace rmtest;
using rm::RM_OK;
using rm::Vector;

namespace {

// Each test gets a fresh root and an empty builder. The builder is declared after the root, so it
// is destroyed first.
struct Builders : ::testing::Test {
    Ref<rm::Root> root;
    Ref<rm::MeshBuilder> b;
    // A fatal failure here makes the test body be skipped, so tests can use both objects without
    // checking them.
    void SetUp() override {
        ASSERT_EQ(rm::Direct3DRMCreate(root.out()), RM_OK);
        ASSERT_EQ(root->CreateMeshBuilder(b.out()), RM_OK);
    }
};

// Copies geometry the way the scene's Clone does: ask for the sizes, reserve
// a little more, fetch, add a 0 after the face data, AddFaces.
void CopyGeometry(rm::MeshBuilder* from, rm::MeshBuilder* to) {
    unsigned vc = 0, nc = 0, fs = 0;
    // With null arrays the call only reports sizes, which the allocations below depend on.
    ASSERT_EQ(from->GetGeometry(&vc, nullptr, &nc, nullptr, &fs, nullptr), RM_OK);
    std::vector<Vector> v(vc + 1), n(nc + 1);
    std::vector<unsigned> f(fs + 1, 0xDEADu);
    // On input these are capacities, on output the counts actually stored. The vertex and normal
    // arrays have one spare element, while the face capacity is exact, so the marker in f[fs] must
    // survive.
    unsigned vcap = vc + 1, ncap = nc + 1, fcap = fs;  // no room for the end mark
    ASSERT_EQ(from->GetGeometry(&vcap, v.data(), &ncap, n.data(), &fcap, f.data()), RM_OK);
    EXPECT_EQ(vcap, vc);
    EXPECT_EQ(fcap, fs);
    EXPECT_EQ(f[fs], 0xDEADu);  // nothing written past the given size
    // AddFaces is given no length here and reads faces until it meets a vertex count of 0, so the
    // marker has to be replaced before the call.
    f[fs] = 0;
    rm::FaceArray* faces = nullptr;
    ASSERT_EQ(to->AddFaces(vc, v.data(), nc, n.data(), f.data(), &faces), RM_OK);
    ASSERT_NE(faces, nullptr);
    EXPECT_EQ(faces->GetSize(), from->GetFaceCount());
    // The returned array carries a reference that belongs to the caller.
    faces->Release();
}

}  // namespace

TEST_F(Builders, FaceDataLayoutRoundTrips) {
    Vector v[4] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
    Vector n[2] = {{0, 0, -1}, {0, 0, 1}};
    // A quad and a triangle, each vertex with its normal index; 0 ends.
    unsigned data[] = {4, 0, 0, 1, 0, 2, 0, 3, 0, 3, 2, 1, 1, 1, 3, 1, 0};
    // Because normals are passed, each corner takes two entries. The quad uses 1 + 4*2 = 9 values
    // and the triangle 1 + 3*2 = 7, which gives the 16 checked below.
    ASSERT_EQ(b->AddFaces(4, v, 2, n, data), RM_OK);
    EXPECT_EQ(b->GetFaceCount(), 2u);
    unsigned vc = 0, nc = 0, fs = 0;
    b->GetGeometry(&vc, nullptr, &nc, nullptr, &fs, nullptr);
    EXPECT_EQ(vc, 4u);
    EXPECT_EQ(nc, 2u);
    EXPECT_EQ(fs, 16u);  // without the ending 0
    std::vector<unsigned> out(17, 99);
    // One entry more than the 16 needed leaves room for the end mark, so the last 99 must turn
    // into 0 for the whole vector to match.
    unsigned cap = 17;
    ASSERT_EQ(b->GetGeometry(&vc, nullptr, &nc, nullptr, &cap, out.data()), RM_OK);
    EXPECT_EQ(std::vector<unsigned>(out.begin(), out.end()),
              std::vector<unsigned>(std::begin(data), std::end(data)));
}

TEST_F(Builders, TooSmallArraysAreRefusedWithoutWriting) {
    AddBox(b, 1, 1, 1);
    Vector v[7];
    // A box has 8 vertices, so 7 is one short. Its six four-cornered faces need at least 6 * 5 =
    // 30 face values, far above the 10 offered below.
    unsigned vc = 7;
    EXPECT_EQ(b->GetGeometry(&vc, v, nullptr, nullptr, nullptr, nullptr), rm::RMERR_BADVALUE);
    unsigned f[10], fs = 10;
    EXPECT_EQ(b->GetGeometry(nullptr, nullptr, nullptr, nullptr, &fs, f), rm::RMERR_BADVALUE);
    // An array without a count pointer has no known capacity and is refused as well.
    EXPECT_EQ(b->GetGeometry(nullptr, v, nullptr, nullptr, nullptr, nullptr), rm::RMERR_BADVALUE);
}

TEST_F(Builders, BadFaceDataAddsNothing) {
    // The square provides one face and four vertices as a baseline, so a partly applied AddFaces
    // would show up in the counts.
    AddSquare(b, 1);
    Vector v[3] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    Vector n[1] = {{0, 0, -1}};
    struct Case {
        const char* what;
        std::vector<unsigned> data;
        // This count also selects the layout: with 0 a corner is a vertex index alone, otherwise a
        // vertex and normal pair. In the second row the corner (1, 1) names normal 1 although only
        // normal 0 exists.
        unsigned normals;
    } cases[] = {
        {"vertex index out of range", {3, 0, 1, 3, 0}, 0},
        {"normal index out of range", {3, 0, 0, 1, 1, 2, 0, 0}, 1},
        {"huge vertex count", {0xFFFFFFFFu, 0, 1, 2, 0}, 0},
    };
    for (const auto& c : cases) {
        // The explicit data size bounds the reading. The huge vertex count must be checked against
        // it without the arithmetic wrapping around.
        EXPECT_EQ(b->AddFaces(3, v, c.normals, n, c.data.data(), c.data.size(), nullptr), rm::RMERR_BADVALUE)
            << c.what;
        EXPECT_EQ(b->GetFaceCount(), 1u) << c.what;
        // Vertices must not be appended before the face data has been checked, or this would be 7.
        EXPECT_EQ(b->GetVertexCount(), 4u) << c.what;
    }
    // Data that ends before its face does.
    unsigned cut[] = {3, 0, 1};
    // A triangle without normals needs four values, its count and three indices, but only three
    // are given.
    EXPECT_EQ(b->AddFaces(3, v, 0, nullptr, cut, 3, nullptr), rm::RMERR_BADVALUE);
    Vector bad[3] = {{0, 0, 0}, {NAN, 0, 0}, {1, 0, 0}};
    unsigned tri[] = {3, 0, 1, 2, 0};
    // The face data is valid here, so the refusal comes from the NaN coordinate, and in the next
    // call from the missing vertex array.
    EXPECT_EQ(b->AddFaces(3, bad, 0, nullptr, tri), rm::RMERR_BADVALUE);
    EXPECT_EQ(b->AddFaces(3, nullptr, 0, nullptr, tri), rm::RMERR_BADVALUE);
    EXPECT_EQ(b->GetFaceCount(), 1u);
}

TEST_F(Builders, CloneCopiesGeometryExactly) {
    AddSphere(b, 2.0f, 12, 6);
    // Scaling comes before the copy, so the copy must receive the scaled positions: radius 2
    // doubled in y gives the 4 checked below.
    b->Scale(1, 2, 1);
    Ref<rm::MeshBuilder> copy;
    root->CreateMeshBuilder(copy.out());
    CopyGeometry(b, copy);
    ASSERT_EQ(copy->GetVertexCount(), b->GetVertexCount());
    ASSERT_EQ(copy->GetFaceCount(), b->GetFaceCount());
    for (unsigned i = 0; i < b->GetVertexCount(); ++i) {
        Vector p, q;
        b->GetVertex(i, &p);
        copy->GetVertex(i, &q);
        // Exact comparison is intended, since copying passes the floats through without
        // recomputing them.
        EXPECT_EQ(p.x, q.x);
        EXPECT_EQ(p.y, q.y);
        EXPECT_EQ(p.z, q.z);
    }
    rm::Box a, c;
    b->GetBox(&a);
    copy->GetBox(&c);
    EXPECT_NEAR(a.max.y, 4.0f, 1e-5);
    EXPECT_EQ(a.max.y, c.max.y);
}

TEST_F(Builders, QualityBitsAndDefaults) {
    EXPECT_EQ(rm::D3DRMRENDER_FLAT, 0x88u);
    EXPECT_EQ(rm::D3DRMRENDER_GOURAUD, 0x89u);
    EXPECT_EQ(rm::D3DRMCLEAR_ALL, 7u);
    EXPECT_EQ(b->GetQuality(), rm::D3DRMRENDER_GOURAUD);
    // The scene's shading statement: clear the shade bits, OR in the value.
    rm::RenderQuality q = (b->GetQuality() & ~7u) | rm::D3DRMSHADE_FLAT;
    b->SetQuality(q);
    EXPECT_EQ(b->GetQuality(), rm::D3DRMRENDER_FLAT);
}

TEST_F(Builders, ScaleBoxEmptyAndCounts) {
    rm::Box box;
    ASSERT_EQ(b->GetBox(&box), RM_OK);  // empty: a zero box
    EXPECT_EQ(box.max.x, 0);
    AddBox(b, 1, 2, 3);
    EXPECT_EQ(b->GetVertexCount(), 8u);
    EXPECT_EQ(b->GetFaceCount(), 6u);
    b->Scale(2, 1, 0.5f);
    b->GetBox(&box);
    // AddBox takes half sizes: x runs from -1 to 1 and becomes -2 to 2, y stays at 2, and z goes
    // from 3 to 1.5.
    EXPECT_FLOAT_EQ(box.min.x, -2);
    EXPECT_FLOAT_EQ(box.max.y, 2);
    EXPECT_FLOAT_EQ(box.max.z, 1.5f);
    Ref<rm::Face> f;
    // The face is fetched before Empty on purpose, so that it outlives the geometry it refers to.
    ASSERT_EQ(b->GetFace(0, f.out()), RM_OK);
    ASSERT_EQ(b->Empty(), RM_OK);
    EXPECT_EQ(b->GetVertexCount(), 0u);
    EXPECT_EQ(b->GetFaceCount(), 0u);
    // A face object of emptied geometry answers failure, safely.
    EXPECT_EQ(f->GetVertexCount(), 0);
    Vector p;
    EXPECT_EQ(f->GetVertex(0, &p, nullptr), rm::RMERR_BADOBJECT);
    EXPECT_EQ(f->SetColor(0xFF000000), rm::RMERR_BADOBJECT);
    Ref<rm::Face> none;
    // An index past the end is a bad value, unlike the bad object reported by a face whose
    // geometry has gone.
    EXPECT_EQ(b->GetFace(0, none.out()), rm::RMERR_BADVALUE);
}

TEST_F(Builders, ColoursMaterialsAndTexturesReachEveryFace) {
    b->SetColorRGB(1, 1, 0);  // before any face: new faces take it
    AddBox(b, 1, 1, 1);
    for (const auto& f : b->Faces()) EXPECT_EQ(f.color, 0xFFFFFF00u);
    // Setting a colour later overwrites the existing faces too, and the alpha byte 0x80 is kept as
    // given.
    b->SetColor(0x80102030);
    for (const auto& f : b->Faces()) EXPECT_EQ(f.color, 0x80102030u);
    Ref<rm::Material> m;
    root->CreateMaterial(5.0f, m.out());
    b->SetMaterial(m);
    for (const auto& f : b->Faces()) EXPECT_EQ(f.material, m.get());
    EXPECT_EQ(m->RefCount(), 1u + 6u + 1u);  // ours, each face, the builder's default
    // Null clears the six faces and the default together, dropping the count from 8 to the test's
    // own reference.
    b->SetMaterial(nullptr);
    EXPECT_EQ(m->RefCount(), 1u);
    Ref<rm::Face> f;
    b->GetFace(2, f.out());
    // The face object writes through to the builder's stored face, and its neighbour keeps the
    // earlier colour.
    f->SetColorRGB(0, 0, 1);
    EXPECT_EQ(b->Faces()[2].color, 0xFF0000FFu);
    EXPECT_EQ(b->Faces()[1].color, 0x80102030u);
}

// A builder that goes away gives back every material and texture it holds,
// its default ones for new faces included.
TEST_F(Builders, ReleasingTheBuilderReleasesItsMaterialAndTexture) {
    // The test keeps its own references to the material and texture, so their counts can still be
    // read once the builder is gone.
    Ref<rm::Material> m;
    ASSERT_EQ(root->CreateMaterial(5.0f, m.out()), RM_OK);
    const uint32_t pixels[4] = {0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFFFFFFFF};
    Ref<rm::Texture> t;
    ASSERT_EQ(root->CreateTextureFromPixels(2, 2, pixels, t.out()), RM_OK);
    AddBox(b, 1, 1, 1);
    b->SetMaterial(m);
    b->SetTexture(t);
    EXPECT_GT(m->RefCount(), 1u);
    EXPECT_GT(t->RefCount(), 1u);
    b->Release();
    // The reference was given back by hand, so the holder must forget the pointer or it would
    // release the builder a second time.
    b.p = nullptr;
    EXPECT_EQ(m->RefCount(), 1u);
    EXPECT_EQ(t->RefCount(), 1u);
}

TEST_F(Builders, MeshIsASnapshot) {
    AddBox(b, 1, 1, 1);
    Ref<rm::Mesh> mesh;
    ASSERT_EQ(b->CreateMesh(mesh.out()), RM_OK);
    // Emptying the builder after CreateMesh shows that the mesh holds its own geometry.
    b->Empty();
    EXPECT_EQ(mesh->GetFaceCount(), 6u);
    rm::Box box;
    mesh->GetBox(&box);
    EXPECT_FLOAT_EQ(box.max.x, 1);
    EXPECT_EQ(mesh->SetGroupColor(1, 0), rm::RMERR_BADVALUE);
}

TEST_F(Builders, GeneratedNormalsFollowTheCrease) {
    AddBox(b, 1, 1, 1);
    // The crease is an angle in radians. Box faces meet at about 1.57, above 0.5, so nothing is
    // shared: 6 faces * 4 corners = 24 normals.
    ASSERT_EQ(b->GenerateNormals(0.5f), RM_OK);  // box edges are sharper: flat faces
    EXPECT_EQ(b->GetNormalCount(), 24u);
    // Zero does not act as the strictest crease but smooths across every edge, leaving one normal
    // for each of the 8 corners.
    ASSERT_EQ(b->GenerateNormals(0), RM_OK);  // all smooth: one per corner
    EXPECT_EQ(b->GetNormalCount(), 8u);
    Vector n;
    b->GetNormal(0, &n);
    // A sum of three perpendicular face normals has length about 1.73, so a shared normal must be
    // normalised after adding.
    EXPECT_NEAR(rm::VectorModulus(&n), 1.0f, 1e-5);
}
