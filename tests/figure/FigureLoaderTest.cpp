// The figure loader: the part tree, the statements' effects on parts and
// frames, textures, reflex materials and LoadAdf's file rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "KelWindow.h"
#include "WorldFixture.h"
#include "figure/Figure.h"
#include "scene/MotionPlayer.h"
#include "scene/ObjectTable.h"

namespace {

// Lets a test write its figure as ADF text in place of a file. The figure hangs under stage_, and
// names such as "box.x" are found through the folder passed along with the text.
class FigureLoaderTest : public WorldFixture {
protected:
    // A figure from ADF text whose X files and textures lie in data/Model/.
    SceneObject* FromText(const std::string& text) {
        int handle = LoadAdfText(stage_, text.data(), text.size(), DataDirectory() + "Model/");
        EXPECT_GE(handle, 0);
        return FindObject(handle);
    }
};

// The names of the direct children only, in the order of the sibling chain. Comparing the result
// therefore checks the order of the parts as well.
std::vector<std::string> ChildNames(const SceneObject* node) {
    std::vector<std::string> names;
    for (const SceneObject* c = node->firstChild; c; c = c->nextSibling) names.push_back(c->name);
    return names;
}

TEST_F(FigureLoaderTest, LoadAdfBuildsThePartTreeUnderItsParent) {
    SceneObject* figure = LoadFigure(stage_, "model\\figure.adf");
    ASSERT_NE(figure, nullptr);
    EXPECT_TRUE(IsKind(figure, kKindPart));
    EXPECT_EQ(figure->parent, FindObject(stage_));
    EXPECT_EQ(figure->visual, nullptr);
    ASSERT_NE(figure->frame, nullptr);
    ASSERT_NE(figure->innerFrame, nullptr);
    // Each object has two frames: its outer frame hangs from the parent's inner frame, and its own
    // inner frame hangs from the outer one. Whatever moves or turns an inner frame thus carries
    // the children along.
    EXPECT_EQ(figure->frame->Parent(), FindObject(stage_)->innerFrame);
    EXPECT_EQ(figure->innerFrame->Parent(), figure->frame);

    // Only names without a dot are children of the root. "body.arm" and "body.arm.hand" hang one
    // and two levels below "body".
    EXPECT_EQ(ChildNames(figure), (std::vector<std::string>{"body", "leg"}));
    SceneObject* body = Part(figure, "body");
    SceneObject* arm = Part(figure, "body.arm");
    SceneObject* hand = Part(figure, "body.arm.hand");
    ASSERT_TRUE(body && arm && hand);
    EXPECT_EQ(arm->parent, body);
    EXPECT_EQ(hand->parent, arm);
    EXPECT_GT(body->visual->GetFaceCount(), 0u);
    // The whole word is compared, so a bit set by mistake fails just like one that is missing.
    EXPECT_EQ(body->flags, 0x1u | 0x100 | 0x8);
    EXPECT_EQ(hand->flags, 0x1u | 0x400);
    EXPECT_NE(hand->texture, nullptr);
    EXPECT_EQ(hand->textureWrapped, 1);

    // The X files were named relative to the figure's own folder, as found
    // on disk ("model\\" was written; the folder is "Model").
    const _KelCBData* xfile = KelCBGetValue(kKeyPathXFile);
    // The loader publishes the folder under this key, and the value can still be read after the
    // load.
    ASSERT_TRUE(xfile && xfile->value.str);
    EXPECT_EQ(std::string(xfile->value.str), DataDirectory() + "Model/");
}

TEST_F(FigureLoaderTest, PositionsAreScaledByTheParentsFactors) {
    SceneObject* figure = FromText(
        "partsname \"body\"\nfilename \"box.x\"\nwscale = 2\nscale = 0.5\nposition (4, 5, 6)\n"
        "partsname \"body.arm\"\nfilename \"box.x\"\nposition (1, 2, 3)\n");
    SceneObject* body = Part(figure, "body");
    SceneObject* arm = Part(figure, "body.arm");
    ASSERT_TRUE(body && arm);
    // The root's factors are 1.
    ExpectVector(LocalPosition(body), 4, 5, 6);
    // The body's wscale applies to x only and its scale to all three axes: x is 1 * 2 * 0.5 = 1, y
    // is 2 * 0.5 = 1 and z is 3 * 0.5 = 1.5. A part's own factors do not move it, so the body
    // stays at 4, 5, 6.
    ExpectVector(LocalPosition(arm), 1, 1, 1.5f);
    // The position field keeps the numbers as written; only the frame gets the scaled ones.
    EXPECT_EQ(arm->position[0], 1.0f);
    EXPECT_EQ(arm->position[1], 2.0f);
    EXPECT_EQ(arm->position[2], 3.0f);
    EXPECT_EQ(body->wScale, 2.0f);
    EXPECT_EQ(body->scale, 0.5f);
    // The mesh itself was scaled: the box is 1 wide and 2 high.
    rm::Box box;
    body->visual->GetBox(&box);
    // The same factors act on the mesh: the width is 1 * 2 * 0.5 = 1 and the height 2 * 0.5 = 1.
    EXPECT_NEAR(box.max.x - box.min.x, 1.0f, 1e-5f);
    EXPECT_NEAR(box.max.y - box.min.y, 1.0f, 1e-5f);
}

TEST_F(FigureLoaderTest, StatementsWithoutTheirPartHaveNoEffect) {
    // topLevel holds the names expected directly under the root. The root itself is made in each
    // of these cases, even when no part is.
    struct Case {
        const char* what;
        const char* text;
        std::vector<std::string> topLevel;
    };
    const Case cases[] = {
        {"only comments and blank lines", "# a\n\n  # b\n", {}},
        {"position before any filename", "position (1, 2, 3)\nscale = 2\n", {}},
        {"filename without a part name", "filename \"box.x\"\n", {}},
        {"a dotted name whose prefix names no part",
         "partsname \"ghost.arm\"\nfilename \"box.x\"\nposition (5, 5, 5)\n",
         {}},
        {"an X file that cannot be loaded still makes the part",
         "partsname \"a\"\nfilename \"missing.x\"\n",
         {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetObjects();
        // stage_ is the parent handle that FromText passes on, so it must be set to a new stage
        // once the objects have been reset.
        stage_ = NewStage();
        SceneObject* figure = FromText(c.text);
        ASSERT_NE(figure, nullptr);
        EXPECT_EQ(ChildNames(figure), c.topLevel);
        // A statement that has no part must not fall through to the root: its position stays at
        // the origin and none of its flags is set.
        ExpectVector(LocalPosition(figure), 0, 0, 0);
        EXPECT_EQ(figure->flags, 0u);
    }
}

TEST_F(FigureLoaderTest, ShadingReplacesOnlyTheShadeModeBits) {
    struct Case {
        const char* shading;
        uint32_t expected;
    };
    // The builder starts flat (0x88) in each case.
    const Case cases[] = {
        {"1", 0x89},  // Gouraud; lighting and fill kept
        {"0", 0x88},
        {"2", 0x8A},
        {"40", 0xC8},  // all of the value is or-ed in
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shading);
        SceneObject* figure = FromText(std::string("partsname \"a\"\nfilename \"box.x\"\nshading = 0\n") +
                                       "shading = " + c.shading + "\n");
        SceneObject* part = Part(figure, "a");
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->visual->GetQuality(), c.expected);
        // The part's field holds the resulting quality, not the number in the statement: 0x89
        // after "shading = 1".
        EXPECT_EQ(part->shading, c.expected);
        EXPECT_TRUE(part->flags & kHasShading);
    }
}

TEST_F(FigureLoaderTest, TexturesNeedTheirPart) {
    // A part exists only from its filename statement on. The first texture has no part name yet
    // and the one of "early" stands before its filename, so neither has an effect. "late" has the
    // working order, and "gone" loads one texture and then names a missing one.
    SceneObject* figure = FromText(
        "texture \"stripes.ppm\"\n"
        "partsname \"early\"\ntexture \"stripes.ppm\"\nfilename \"box.x\"\n"
        "partsname \"late\"\nfilename \"box.x\"\ntexture \"stripes.ppm\"\n"
        "partsname \"gone\"\nfilename \"box.x\"\ntexture \"stripes.ppm\"\ntexture \"none.ppm\"\n");
    SceneObject* early = Part(figure, "early");
    SceneObject* late = Part(figure, "late");
    SceneObject* gone = Part(figure, "gone");
    ASSERT_TRUE(early && late && gone);
    EXPECT_EQ(early->texture, nullptr);
    EXPECT_FALSE(early->flags & kHasTexture);
    ASSERT_NE(late->texture, nullptr);
    EXPECT_EQ(late->texture->GetWidth(), 2);
    EXPECT_TRUE(late->flags & kHasTexture);
    // The texture has to reach the mesh's faces too, where drawing takes it from, and not just the
    // part's field.
    EXPECT_EQ(late->visual->Faces()[0].texture, late->texture);
    // A texture that cannot be loaded takes the previous one away.
    EXPECT_EQ(gone->texture, nullptr);
    EXPECT_EQ(gone->visual->Faces()[0].texture, nullptr);
}

TEST_F(FigureLoaderTest, ReflexMakesAMaterialFromTheFirstFaceColour) {
    // value is the reflex expected after clamping. ambientDivisor is what a colour byte is divided
    // by to give the ambient part of the material.
    struct Case {
        const char* reflex;
        float value;
        float ambientDivisor;
    };
    const Case cases[] = {
        {"0.5", 0.5f, 255.0f},
        {"1", 1.0f, 255.0f},
        {"3", 3.0f, 255.0f * 1.6f},
        {"0", 0.01f, 255.0f},  // clamped to 0.01
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reflex);
        SceneObject* figure =
            FromText(std::string("partsname \"a\"\nfilename \"box.x\"\nbasecolor = FF336699\nreflex = ") +
                     c.reflex + "\n");
        SceneObject* part = Part(figure, "a");
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->baseColor, 0xFF336699u);
        EXPECT_FLOAT_EQ(part->reflex, c.value);
        EXPECT_TRUE(part->flags & kHasReflex);
        const rm::Material* material = part->visual->Faces()[0].material;
        ASSERT_NE(material, nullptr);
        // Power follows the clamped value: for "0" it is 5 * 0.01 = 0.05, not 0.
        EXPECT_FLOAT_EQ(material->GetPower(), 5.0f * c.value);
        float r, g, b;
        material->GetSpecular(&r, &g, &b);
        EXPECT_FLOAT_EQ(r, c.value);
        EXPECT_FLOAT_EQ(b, c.value);
        material->GetEmissive(&r, &g, &b);
        EXPECT_EQ(r + g + b, 0.0f);
        material->GetAmbient(&r, &g, &b);
        // The red byte 0x33 is 51, so ambient red is 51 / 255 = 0.2 for a reflex of 0.5 or 1, and
        // 51 / 408 = 0.125 for a reflex of 3.
        EXPECT_NEAR(r, 0x33 / c.ambientDivisor, 1e-6f);
        EXPECT_NEAR(g, 0x66 / c.ambientDivisor, 1e-6f);
        EXPECT_NEAR(b, 0x99 / c.ambientDivisor, 1e-6f);
    }
    // On a last line without a line end the statement is ignored.
    SceneObject* figure = FromText("partsname \"a\"\nfilename \"box.x\"\nreflex = 3");
    // A part without a reflex statement in effect has the value 1 and no flag, so the flag is what
    // tells it from a part with "reflex = 1".
    EXPECT_EQ(Part(figure, "a")->reflex, 1.0f);
    EXPECT_FALSE(Part(figure, "a")->flags & kHasReflex);
}

TEST_F(FigureLoaderTest, OrientationStatements) {
    SceneObject* figure = FromText(
        "partsname \"q\"\nfilename \"box.x\"\nquaternion (0.70710678, 0, 0.70710678, 0)\n"
        "partsname \"d\"\nfilename \"box.x\"\nposition (1, 0, 0)\ndirection ((1, 0, 0), (0, 1, 0))\n");
    SceneObject* q = Part(figure, "q");
    SceneObject* d = Part(figure, "d");
    ASSERT_TRUE(q && d);
    ExpectTurn(LocalTurn(q), 0.70710678f, 0, 0.70710678f, 0);
    // No position was given, so the position bit 0x1 is absent. The part "d" below has both bits.
    EXPECT_EQ(q->flags, 0x100u);
    EXPECT_FLOAT_EQ(q->rotation[0], 0.70710678f);

    // direction turns the inner frame; the rotation field gets
    // QuaternionFromAxes of the two vectors.
    rm::Vector dir, up;
    // Measured against the root's inner frame, from which the part's outer frame hangs, so the
    // result is the part's own turn alone.
    d->innerFrame->GetOrientation(figure->innerFrame, &dir, &up);
    ExpectVector(dir, 1, 0, 0);
    ExpectVector(up, 0, 1, 0);
    float expected[4];
    const float dv[3] = {1, 0, 0}, uv[3] = {0, 1, 0};
    QuaternionFromAxes(dv, uv, expected);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(d->rotation[i], expected[i]);
    EXPECT_EQ(d->flags, 0x1u | 0x100);
}

TEST_F(FigureLoaderTest, LoadAdfFailures) {
    // The number of records with the stage already made. Each failing load must bring it back to
    // this value.
    const int before = ObjectCount();
    const std::string tooLong(300, 'x');
    struct Case {
        const char* what;
        int parent;
        const char* file;
    };
    const Case cases[] = {
        {"missing file", stage_, "model\\none.adf"},    {"a folder", stage_, "model"},
        {"an empty file", stage_, "model\\empty.adf"},  {"no such parent", 999, "model\\figure.adf"},
        {"a negative parent", -1, "model\\figure.adf"}, {"a name too long to join", stage_, tooLong.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Missing files, unusable parents and overlong names share the one result -1; the caller
        // cannot tell them apart by it.
        EXPECT_EQ(LoadAdf(c.parent, c.file), -1);
        // Nothing was left behind in the table.
        EXPECT_EQ(ObjectCount(), before);
    }
    // A file with nothing but comments is not an empty file: it loads and gives a root without
    // parts.
    SceneObject* comments = LoadFigure(stage_, "model\\comments.adf");
    ASSERT_NE(comments, nullptr);
    EXPECT_EQ(comments->firstChild, nullptr);
}

}  // namespace

namespace {

// A figure that needs more records than are free is not loaded: -1, a
// notice, and its root and parts give their records back.
TEST_F(FigureLoaderTest, AFigurePastTheRecordLimitIsNotLoaded) {
    // Static so that the lambda below can reach it without a capture. It outlives the test body,
    // so it is emptied before use.
    static std::vector<std::string> notices;
    notices.clear();
    KelSetNoticeHandler([](const char* text) { notices.push_back(text); });
    std::string text;
    // Twenty parts and the root need 21 records, far more than the six left free below, so the
    // load runs out in the middle of the parts.
    for (int i = 0; i < 20; ++i)
        text += "partsname \"p" + std::to_string(i) + "\"\nfilename \"box.x\"\nposition (1, 0, 0)\n";
    // Room for the root and five parts.
    while (ObjectCount() <= kMaxObjectHandle - 6) {
        // The loop ends with ObjectCount() at kMaxObjectHandle - 5, which leaves the handles from
        // there up to kMaxObjectHandle: six of them.
        SceneObject* filler = NewObject();
        ASSERT_NE(filler, nullptr);
        std::memcpy(filler->kind, kKindPart, 4);
    }
    // The handle that the next new object gets. The load below takes it for the root and must give
    // it back.
    const int32_t first = ObjectCount();
    EXPECT_EQ(LoadAdfText(stage_, text.data(), text.size(), DataDirectory() + "Model/"), -1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("object records"), std::string::npos) << notices[0];
    // Getting the same handle again shows that the root's record was released. With any of them
    // still held, the next object would come later or not at all.
    EXPECT_EQ(NewObject()->handle, first);
    // The half-built figure must also be unlinked from its parent, or the stage would point at a
    // released record.
    EXPECT_EQ(FindObject(stage_)->firstChild, nullptr);
    // Takes the handler out again, so that notices from later tests do not end up in this list.
    KelSetNoticeHandler(nullptr);
}

}  // namespace
