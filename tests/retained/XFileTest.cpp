// Loading X files into mesh builders.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Helpers.h"

using namespace rmtest;
using rm::RM_OK;
using rm::Vector;

namespace {

// Each test starts with a new root and an empty mesh builder made from it, loads an X file with
// Load, and reads the result back through counts, faces, vertices and the bounding box. A failed
// assert in SetUp keeps the test body from running, so the tests use root and b without checking
// them. Several tests load into the same builder more than once, which also shows what a later or
// failed load does to the contents already there. The damage test at the end writes altered copies
// of files to a scratch folder and accepts either result, as long as the builder stays consistent.
struct XFiles : ::testing::Test {
    Ref<rm::Root> root;
    Ref<rm::MeshBuilder> b;
    void SetUp() override {
        ASSERT_EQ(rm::Direct3DRMCreate(root.out()), RM_OK);
        ASSERT_EQ(root->CreateMeshBuilder(b.out()), RM_OK);
    }
    std::string Data(const std::string& name) { return DataDir() + "/" + name; }
};

// Compares each component on its own with EXPECT, so one call can report up to three failures and
// the test goes on. The reported line is the one in here, not the caller's.
void ExpectVector(const Vector& v, float x, float y, float z, float tol = 1e-4f) {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

}  // namespace

TEST_F(XFiles, BoxKeepsCoordinatesPolygonsNormalsAndMaterials) {
    ASSERT_EQ(b->Load(Data("box.x").c_str()), RM_OK);
    // Corners are shared and normals are counted apart from them: 8 corners, 6 quads, one normal
    // per face. Splitting the corners per face would give 6 * 4 = 24 vertices instead.
    EXPECT_EQ(b->GetVertexCount(), 8u);
    EXPECT_EQ(b->GetFaceCount(), 6u);
    EXPECT_EQ(b->GetNormalCount(), 6u);
    rm::Box box;
    b->GetBox(&box);
    // The frame's translation is applied; z is not mirrored.
    ExpectVector(box.min, -1, -1, 2);
    ExpectVector(box.max, 1, 1, 4);
    int red = 0, green = 0;
    for (unsigned i = 0; i < b->GetFaceCount(); ++i) {
        Ref<rm::Face> f;
        ASSERT_EQ(b->GetFace(i, f.out()), RM_OK);
        EXPECT_EQ(f->GetVertexCount(), 4);  // quads stay quads
        if (f->GetColor() == 0xFFFF0000u) ++red;
        if (f->GetColor() == 0xFF00FF00u) ++green;
        // Winding kept: the face normal from the vertices agrees with the
        // file's normal (both point out of the box).
        Vector fn, p, n;
        f->GetNormal(&fn);
        f->GetVertex(0, &p, &n);
        // For unit vectors the dot product is the cosine of the angle between them, so 0.99 allows
        // about 8 degrees. Reversed winding would turn fn round and give about -1.
        EXPECT_GT(rm::VectorDotProduct(&fn, &n), 0.99f) << "face " << i;
    }
    // Five and one make up all six faces, so no face may have a third colour.
    EXPECT_EQ(red, 5);
    EXPECT_EQ(green, 1);
    // The material's power, specular and emissive colours come along.
    const auto& faces = b->Faces();
    // Stays null if no face is red, which the assert below catches before m is used. It is a plain
    // pointer with no reference of its own, so read it before the builder is changed.
    const rm::Material* m = nullptr;
    for (const auto& f : faces)
        if (f.color == 0xFFFF0000u) m = f.material;
    ASSERT_NE(m, nullptr);
    EXPECT_NEAR(m->GetPower(), 8.0f, 1e-5);
    float r, g, bl;
    m->GetSpecular(&r, &g, &bl);
    EXPECT_NEAR(r, 0.25f, 1e-5);
    m->GetEmissive(&r, &g, &bl);
    EXPECT_NEAR(bl, 0.1f, 1e-5);
}

TEST_F(XFiles, NestedFrameTransformsApplyInOrder) {
    ASSERT_EQ(b->Load(Data("frames.x").c_str()), RM_OK);
    ASSERT_EQ(b->GetFaceCount(), 2u);
    std::vector<Vector> points;
    for (unsigned i = 0; i < b->GetVertexCount(); ++i) {
        Vector v;
        b->GetVertex(i, &v);
        points.push_back(v);
    }
    // Searches the whole list, so the checks do not depend on the order in which the two meshes'
    // vertices are stored.
    auto has = [&](float x, float y, float z) {
        for (const auto& p : points)
            if (std::fabs(p.x - x) < 1e-4 && std::fabs(p.y - y) < 1e-4 && std::fabs(p.z - z) < 1e-4)
                return true;
        return false;
    };
    // Turning (1,0,0) gives (0,0,-1), and moving by (10,0,0) gives (10,0,-1). In the wrong order
    // the point would first move to (11,0,0) and then turn to (0,0,-11).
    EXPECT_TRUE(has(10, 0, -1));  // inner (1,0,0): turned to -z, then moved
    EXPECT_TRUE(has(10, 1, 0));
    EXPECT_TRUE(has(10, 0, 5));  // outer mesh: moved only
    EXPECT_TRUE(has(11, 0, 5));
}

TEST_F(XFiles, NamedObjectLoadsOnlyThatPart) {
    ASSERT_EQ(b->Load(Data("frames.x").c_str(), "Inner"), RM_OK);
    EXPECT_EQ(b->GetFaceCount(), 1u);
    // An unknown object name has its own result, distinct from the one for a missing file. The
    // face count below must still be 1: the failed load neither clears the builder nor adds to it.
    EXPECT_EQ(b->Load(Data("frames.x").c_str(), "NoSuchThing"), rm::RMERR_NOTFOUND);
    EXPECT_EQ(b->GetFaceCount(), 1u);
}

TEST_F(XFiles, MissingNormalsAreComputedAndFacesAreWhite) {
    // Makes the builder yellow before the load, so the white face checked at the end shows that
    // the old colour is not passed on to loaded faces.
    b->SetColorRGB(1, 1, 0);
    ASSERT_EQ(b->Load(Data("plain.x").c_str()), RM_OK);
    ASSERT_EQ(b->GetFaceCount(), 1u);
    EXPECT_EQ(b->GetVertexCount(), 4u);
    Ref<rm::Face> f;
    b->GetFace(0, f.out());
    Vector p, n;
    f->GetVertex(0, &p, &n);
    ExpectVector(n, 0, 0, -1);  // clockwise seen from -z: faces the viewer there
    EXPECT_EQ(f->GetColor(), 0xFFFFFFFFu);
}

TEST_F(XFiles, TextureIsLoadedBesideTheFileWithTheNameRule) {
    ASSERT_EQ(b->Load(Data("sub/textured.x").c_str()), RM_OK);
    ASSERT_EQ(b->GetFaceCount(), 1u);
    const auto& face = b->Faces()[0];
    ASSERT_NE(face.texture, nullptr);
    EXPECT_EQ(face.texture->GetWidth(), 4);
    EXPECT_EQ(face.texture->Pixels()[0], 0xFFFF0000u);  // top-left texel red
    // Texture coordinates as written in the file (v counted from the top).
    float u, v;
    // Goes through vertexIndices because a face's corners are indices into the builder's vertices.
    // The expected values follow from the position: a corner with x > 0 and y > 0 is top right and
    // wants (1, 0), one with neither is bottom left and wants (0, 1).
    for (unsigned i = 0; i < 4; ++i) {
        Vector pos;
        b->GetVertex(face.vertexIndices[i], &pos);
        b->GetTextureCoordinates(face.vertexIndices[i], &u, &v);
        EXPECT_NEAR(u, pos.x > 0 ? 1.0f : 0.0f, 1e-5);
        EXPECT_NEAR(v, pos.y > 0 ? 0.0f : 1.0f, 1e-5);
    }
}

TEST_F(XFiles, FailedLoadLeavesTheBuilderAsItWas) {
    ASSERT_EQ(b->Load(Data("box.x").c_str()), RM_OK);
    struct Case {
        std::string name;
        rm::Result expected;
    } cases[] = {
        {Data("broken.x"), rm::RMERR_BADFILE},
        {Data("notx.x"), rm::RMERR_BADFILE},
        {Data("missing.x"), rm::RMERR_FILENOTFOUND},
        {Data(""), rm::RMERR_BADFILE},  // a folder
    };
    // The box loaded above is the baseline: after every failure its 6 faces and 8 vertices must
    // still be there.
    for (const auto& c : cases) {
        EXPECT_EQ(b->Load(c.name.c_str()), c.expected) << c.name;
        EXPECT_EQ(b->GetFaceCount(), 6u);
        EXPECT_EQ(b->GetVertexCount(), 8u);
    }
    // Only the sign is checked for a null or empty name, as error results are negative.
    EXPECT_LT(b->Load(nullptr), 0);
    EXPECT_LT(b->Load(""), 0);
}

TEST_F(XFiles, SearchPathFindsRelativeNamesCaseInsensitively) {
    std::string dir = ScratchDir("xsearch");
    std::filesystem::create_directories(dir + "/Models");
    std::filesystem::copy_file(Data("box.x"), dir + "/Models/Box.X");
    // Fails while no search path is set, which proves that the later success comes from the added
    // folder.
    EXPECT_EQ(b->Load("models\\box.x"), rm::RMERR_FILENOTFOUND);
    // This folder is never created and is added first, so the search has to pass over a dead entry
    // to reach the real one. The name also has a backslash and other case than Models/Box.X.
    root->AddSearchPath((dir + "/nowhere").c_str());
    root->AddSearchPath(dir.c_str());
    ASSERT_EQ(b->Load("models\\box.x"), RM_OK);
    EXPECT_EQ(b->GetFaceCount(), 6u);
}

TEST_F(XFiles, OutsideFilesInAllThreeEncodings) {
    std::string dir = OutsideXDir();
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "outside X files not found at " << dir;
    unsigned faces[3] = {}, vertices[3] = {};
    rm::Box boxes[3];
    const char* names[3] = {"test_cube_text.x", "test_cube_binary.x", "test_cube_compressed.x"};
    // The builder is not emptied between rounds, so the equal counts checked below also show that
    // a load replaces the contents; if it added to them, the counts would grow with each file.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(b->Load((dir + "/" + names[i]).c_str()), RM_OK) << names[i];
        faces[i] = b->GetFaceCount();
        vertices[i] = b->GetVertexCount();
        b->GetBox(&boxes[i]);
        EXPECT_GT(faces[i], 0u) << names[i];
    }
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(faces[i], faces[0]) << names[i];
        EXPECT_EQ(vertices[i], vertices[0]) << names[i];
        ExpectVector(boxes[i].min, boxes[0].min.x, boxes[0].min.y, boxes[0].min.z);
        ExpectVector(boxes[i].max, boxes[0].max.x, boxes[0].max.y, boxes[0].max.z);
    }
    ASSERT_EQ(b->Load((dir + "/fromtruespace_bin32.x").c_str()), RM_OK);
    EXPECT_GT(b->GetFaceCount(), 100u);
}

TEST_F(XFiles, TruncatedAndDamagedFilesFailSafely) {
    std::vector<std::string> sources = {Data("box.x"), Data("frames.x")};
    std::string outside = OutsideXDir();
    for (const char* n : {"test_cube_binary.x", "test_cube_compressed.x"})
        if (std::filesystem::exists(outside + "/" + n)) sources.push_back(outside + "/" + n);
    std::string dir = ScratchDir("xdamaged");
    {
        // One wrong byte in a material reference once crashed the reader.
        std::ifstream in(Data("box.x"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t at = bytes.find("{Red}");
        ASSERT_NE(at, std::string::npos);
        bytes[at] = '2';
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before Load opens it.
        std::ofstream(dir + "/badref.x", std::ios::binary) << bytes;
        b->Empty();
        AddSquare(b, 1);
        if (b->Load((dir + "/badref.x").c_str()) != RM_OK) {
            EXPECT_EQ(b->GetFaceCount(), 1u);
        }
    }
    for (const auto& source : sources) {
        std::ifstream in(source, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        const size_t samples = 30;
        // Spreads about 30 positions over the file: 3000 bytes give a step of 100 and cuts at 4,
        // 104, up to 2904. The minimum of 1 keeps the loop moving for files shorter than 30 bytes.
        size_t step = std::max<size_t>(1, bytes.size() / samples);
        for (size_t cut = 4; cut < bytes.size(); cut += step) {
            for (int damage = 0; damage < 2; ++damage) {
                // Round 0 keeps only the first cut bytes; round 1 keeps the full length and
                // changes the one byte at cut. XOR with a nonzero value always alters the byte,
                // and cut is below the size, so the index is valid.
                std::string copy = bytes.substr(0, damage ? bytes.size() : cut);
                if (damage) copy[cut] = char(copy[cut] ^ 0x5A);
                std::string path = dir + "/damaged.x";
                std::ofstream(path, std::ios::binary) << copy;
                b->Empty();
                // Gives every round the same known contents, one face with four vertices, so a
                // failed load that leaves something behind shows up in the counts.
                AddSquare(b, 1);
                rm::Result r = b->Load(path.c_str());
                // Success is allowed too, since damage may fall where the reader still accepts the
                // file. The index check below then applies to whatever the builder holds.
                if (r != RM_OK) {
                    EXPECT_EQ(b->GetFaceCount(), 1u) << source << " at " << cut;
                    EXPECT_EQ(b->GetVertexCount(), 4u);
                }
                // Whatever was loaded is consistent.
                for (const auto& f : b->Faces())
                    for (unsigned v : f.vertexIndices) ASSERT_LT(v, b->GetVertexCount());
            }
        }
    }
}
