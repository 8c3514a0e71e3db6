// Every X file of model/ loads through the rm layer with its geometry intact:
// the unit cube and the unit sphere have their sizes, and their faces wind
// clockwise seen from outside (the front-face rule of the rm layer), with
// vertex normals that point out of the solid.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "ModelFiles.h"
#include "rm/rm.h"

namespace {

using model_test::FilesWithExtension;
using model_test::ModelDir;

class MeshFilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(rm::Direct3DRMCreate(&root_), rm::RM_OK); }
    void TearDown() override {
        if (builder_) builder_->Release();
        if (root_) root_->Release();
    }

    rm::MeshBuilder* Load(const std::filesystem::path& file) {
        if (builder_) builder_->Release();
        builder_ = nullptr;
        EXPECT_EQ(root_->CreateMeshBuilder(&builder_), rm::RM_OK);
        EXPECT_EQ(builder_->Load(file.c_str()), rm::RM_OK) << file;
        return builder_;
    }

    rm::Root* root_ = nullptr;
    rm::MeshBuilder* builder_ = nullptr;
};

rm::Vector Sub(rm::Vector a, rm::Vector b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(rm::Vector a, rm::Vector b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
rm::Vector Cross(rm::Vector a, rm::Vector b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

int Channel(rm::Color c, int shift) { return static_cast<int>((c >> shift) & 255); }

// Each file's material colour reaches the faces: the fighter's parts carry
// the colour the figure file gives them, the cube and sphere a light grey.
TEST_F(MeshFilesTest, EveryXFileLoadsWithFacesNormalsAndMaterial) {
    auto files = FilesWithExtension(ModelDir(), ".x");
    ASSERT_GE(files.size(), 16u) << "cube, sphere and the fighter's fourteen parts";
    std::map<std::string, uint32_t> colours = model_test::FigureColoursByFile(ModelDir() / "fighter.adf");
    colours["cube.x"] = colours["sphere.x"] = 0xFFCCCCCC;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        rm::MeshBuilder* mesh = Load(file);
        ASSERT_EQ(colours.count(file.filename().string()), 1u) << "a file no one uses";
        const rm::Color want = colours[file.filename().string()];
        for (unsigned i = 0; i < mesh->GetFaceCount(); ++i) {
            rm::Face* face = nullptr;
            ASSERT_EQ(mesh->GetFace(i, &face), rm::RM_OK);
            const rm::Color got = face->GetColor();
            face->Release();
            for (int shift : {16, 8, 0}) {
                ASSERT_NEAR(Channel(got, shift), Channel(want, shift), 1) << "face " << i;
            }
        }
        EXPECT_GE(mesh->GetVertexCount(), 8u);
        EXPECT_GE(mesh->GetFaceCount(), 6u);
        EXPECT_EQ(mesh->GetNormalCount() > 0, true) << "the file's normals are kept";
        rm::Box box;
        ASSERT_EQ(mesh->GetBox(&box), rm::RM_OK);
        EXPECT_GT(box.max.x - box.min.x, 0.05f);
        EXPECT_GT(box.max.y - box.min.y, 0.05f);
        EXPECT_GT(box.max.z - box.min.z, 0.05f);
    }
}

struct ConvexCase {
    const char* file;
    float halfSize;  // of the bounding box, centred on the origin
    float radius;    // every vertex at this distance, or 0 when not a sphere
    unsigned faces;
};

TEST_F(MeshFilesTest, CubeAndSphereHaveTheirSizeAndOutwardFaces) {
    const ConvexCase cases[] = {
        {"cube.x", 0.5f, 0.0f, 6},
        {"sphere.x", 1.0f, 1.0f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        rm::MeshBuilder* mesh = Load(ModelDir() / c.file);
        if (c.faces) {
            EXPECT_EQ(mesh->GetFaceCount(), c.faces);
        }
        rm::Box box;
        ASSERT_EQ(mesh->GetBox(&box), rm::RM_OK);
        for (float v : {box.max.x, box.max.y, box.max.z}) {
            EXPECT_NEAR(v, c.halfSize, 1e-4f);
        }
        for (float v : {box.min.x, box.min.y, box.min.z}) {
            EXPECT_NEAR(v, -c.halfSize, 1e-4f);
        }

        for (unsigned i = 0; i < mesh->GetFaceCount(); ++i) {
            rm::Face* face = nullptr;
            ASSERT_EQ(mesh->GetFace(i, &face), rm::RM_OK);
            ASSERT_GE(face->GetVertexCount(), 3);
            rm::Vector p[3], n[3];
            for (unsigned k = 0; k < 3; ++k) ASSERT_EQ(face->GetVertex(k, &p[k], &n[k]), rm::RM_OK);
            rm::Vector winding = Cross(Sub(p[1], p[0]), Sub(p[2], p[0]));
            rm::Vector centre = {(p[0].x + p[1].x + p[2].x) / 3, (p[0].y + p[1].y + p[2].y) / 3,
                                 (p[0].z + p[1].z + p[2].z) / 3};
            EXPECT_GT(Dot(winding, centre), 0.0f) << "face " << i << " winds inwards";
            for (unsigned k = 0; k < 3; ++k) {
                EXPECT_GT(Dot(n[k], p[k]), 0.0f) << "face " << i << " normal points inwards";
                if (c.radius > 0) {
                    EXPECT_NEAR(std::sqrt(Dot(p[k], p[k])), c.radius, 1e-4f);
                }
            }
            face->Release();
        }
    }
}

}  // namespace
