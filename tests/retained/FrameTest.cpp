// Frames: hierarchy, reference counting, placement relative to any frame,
// rotations and motion.
#include <cmath>

#include "Helpers.h"

using namespace rmtest;
using rm::RM_OK;
using rm::Vector;

namespace {

// Each component is compared on its own within tol, because sines, cosines and matrix products
// leave small float errors.
void ExpectVector(const Vector& v, float x, float y, float z, float tol = 1e-4f) {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

struct Frames : ::testing::Test {
    Ref<rm::Root> root;
    Ref<rm::Frame> scene;
    void SetUp() override {
        ASSERT_EQ(rm::Direct3DRMCreate(root.out()), RM_OK);
        ASSERT_EQ(root->CreateFrame(nullptr, scene.out()), RM_OK);
    }
    // Returns a borrowed pointer, which the tests must not Release: CreateFrame hands out one
    // reference and the parent holds another, so the frame lives on after the Release. The parent
    // must not be null, because the Release would then drop the frame's last reference.
    rm::Frame* Child(rm::Frame* parent) {
        rm::Frame* f = nullptr;
        root->CreateFrame(parent, &f);
        f->Release();  // the parent keeps it
        return f;
    }
};

}  // namespace

TEST_F(Frames, NewFrameSitsAtTheOriginLookingAlongZ) {
    rm::Frame* f = Child(scene);
    Vector p, d, u;
    f->GetPosition(nullptr, &p);
    f->GetOrientation(nullptr, &d, &u);
    ExpectVector(p, 0, 0, 0);
    ExpectVector(d, 0, 0, 1);
    ExpectVector(u, 0, 1, 0);
    // GetParent and GetScene hand out references of their own, so each result is released once it
    // has been compared.
    rm::Frame* parent = nullptr;
    ASSERT_EQ(f->GetParent(&parent), RM_OK);
    EXPECT_EQ(parent, scene.get());
    parent->Release();
    rm::Frame* sceneOf = nullptr;
    f->GetScene(&sceneOf);
    EXPECT_EQ(sceneOf, scene.get());
    sceneOf->Release();
}

TEST_F(Frames, PositionsRelativeToAnyReference) {
    // A parent moved and turned 90 degrees about y: its +z is the scene's +x.
    rm::Frame* a = Child(scene);
    a->SetPosition(scene, 10, 0, 0);
    ASSERT_EQ(a->SetOrientation(scene, 1, 0, 0, 0, 1, 0), RM_OK);
    rm::Frame* b = Child(a);
    rm::Frame* other = Child(scene);
    other->SetPosition(scene, 0, 5, 0);

    // b hangs under a, yet a null reference gives the same result as the scene, so null does not
    // mean the parent. With a at (10, 0, 0) facing +x, {0, 0, 2} gives x = 10 + 2 = 12. The frame
    // other is only moved, so offsets simply add: (0, 5, 0) + (1, 1, 1) = (1, 6, 1).
    struct Case {
        rm::Frame* reference;
        Vector set;
        Vector inScene;
    } cases[] = {
        {nullptr, {1, 2, 3}, {1, 2, 3}}, {scene.get(), {1, 2, 3}, {1, 2, 3}},
        {a, {0, 0, 2}, {12, 0, 0}},   // 2 along a's z = scene +x
        {a, {2, 0, 0}, {10, 0, -2}},  // a's x axis = up x dir = scene -z
        {other, {1, 1, 1}, {1, 6, 1}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(b->SetPosition(c.reference, c.set.x, c.set.y, c.set.z), RM_OK);
        Vector p;
        b->GetPosition(scene, &p);
        ExpectVector(p, c.inScene.x, c.inScene.y, c.inScene.z);
        b->GetPosition(c.reference, &p);
        ExpectVector(p, c.set.x, c.set.y, c.set.z);
    }
    // Position relative to itself is always the origin.
    Vector self;
    b->GetPosition(b, &self);
    ExpectVector(self, 0, 0, 0);
}

TEST_F(Frames, OrientationRelativeToAParentAndOrthogonalisedUp) {
    rm::Frame* a = Child(scene);
    a->SetOrientation(scene, 1, 0, 0, 0, 1, 0);
    rm::Frame* b = Child(a);
    // Up not perpendicular to the direction: only its perpendicular part counts.
    ASSERT_EQ(b->SetOrientation(scene, 0, 0, 2, 0, 1, 1), RM_OK);
    Vector d, u;
    b->GetOrientation(scene, &d, &u);
    // The direction (0, 0, 2) comes back at unit length, and the up vector (0, 1, 1) loses its
    // part along z, which leaves (0, 1, 0).
    ExpectVector(d, 0, 0, 1);
    ExpectVector(u, 0, 1, 0);
    b->GetOrientation(a, &d, &u);
    ExpectVector(d, -1, 0, 0);  // scene +z seen from a (turned to +x)
    ExpectVector(u, 0, 1, 0);
}

TEST_F(Frames, DegenerateOrientationFailsAndKeepsTheFrame) {
    rm::Frame* f = Child(scene);
    // Starting from a turned frame makes a reset visible: a frame put back to its default would
    // face +z, not +x.
    f->SetOrientation(scene, 1, 0, 0, 0, 1, 0);
    EXPECT_LT(f->SetOrientation(scene, 0, 0, 0, 0, 1, 0), 0);  // zero direction
    EXPECT_LT(f->SetOrientation(scene, 0, 2, 0, 0, 1, 0), 0);  // up along direction
    EXPECT_LT(f->SetPosition(scene, NAN, 0, 0), 0);
    Vector d, u;
    f->GetOrientation(scene, &d, &u);
    ExpectVector(d, 1, 0, 0);
}

TEST_F(Frames, QuaternionSetsTheRotationOfTheAngle) {
    rm::Frame* f = Child(scene);
    rm::Quaternion q;
    Vector y{0, 1, 0};
    float theta = 0.7f;
    rm::QuaternionFromRotation(&q, &y, theta);
    ASSERT_EQ(f->SetQuaternion(scene, &q), RM_OK);
    Vector d, u;
    f->GetOrientation(scene, &d, &u);
    // A turn by theta about y carries +z towards +x, here to about (0.644, 0, 0.765).
    ExpectVector(d, std::sin(theta), 0, std::cos(theta));
    rm::Quaternion back;
    f->GetQuaternion(scene, &back);
    // q and -q describe the same rotation, so the returned quaternion may have either sign and is
    // matched to q before the comparison.
    float sign = back.s * q.s < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(sign * back.s, q.s, 1e-5);
    EXPECT_NEAR(sign * back.v.y, q.v.y, 1e-5);
}

TEST_F(Frames, AddRotationCombineReplaceBeforeAfter) {
    // A positive quarter turn about y takes +z to +x. The direction is therefore the same in all
    // three cases, and only the position tells them apart.
    const float quarter = float(M_PI) / 2;
    struct Case {
        rm::CombineType combine;
        Vector position;  // after the rotation, in the scene
        Vector direction;
    } cases[] = {
        // Replace: the whole transform becomes the rotation (position lost).
        {rm::D3DRMCOMBINE_REPLACE, {0, 0, 0}, {1, 0, 0}},
        // Before: turns in the frame's own axes; position kept.
        {rm::D3DRMCOMBINE_BEFORE, {0, 0, 5}, {1, 0, 0}},
        // After: turns in the parent's axes, about the parent's origin.
        {rm::D3DRMCOMBINE_AFTER, {5, 0, 0}, {1, 0, 0}},
    };
    for (const auto& c : cases) {
        rm::Frame* f = Child(scene);
        f->SetPosition(scene, 0, 0, 5);
        ASSERT_EQ(f->AddRotation(c.combine, 0, 1, 0, quarter), RM_OK);
        Vector p, d, u;
        f->GetPosition(scene, &p);
        f->GetOrientation(scene, &d, &u);
        ExpectVector(p, c.position.x, c.position.y, c.position.z);
        ExpectVector(d, c.direction.x, c.direction.y, c.direction.z);
    }
    // Before and after differ once the frame is already turned.
    rm::Frame* before = Child(scene);
    rm::Frame* after = Child(scene);
    for (rm::Frame* f : {before, after}) f->SetOrientation(scene, 1, 0, 0, 0, 1, 0);
    // A positive quarter turn about x takes y to z and z to -y. In the frame's own axes the
    // direction becomes own -y = (0, -1, 0), and up becomes own +z, which is scene +x.
    before->AddRotation(rm::D3DRMCOMBINE_BEFORE, 1, 0, 0, quarter);  // own x = scene -z
    // About the scene's x axis the direction (1, 0, 0) lies on the axis and stays, while up goes
    // from +y to +z.
    after->AddRotation(rm::D3DRMCOMBINE_AFTER, 1, 0, 0, quarter);    // scene x
    Vector d, u;
    before->GetOrientation(scene, &d, &u);
    ExpectVector(d, 0, -1, 0);
    ExpectVector(u, 1, 0, 0);
    after->GetOrientation(scene, &d, &u);
    ExpectVector(d, 1, 0, 0);
    ExpectVector(u, 0, 0, 1);
    EXPECT_LT(before->AddRotation(7, 0, 1, 0, 1), 0);  // unknown combine type
    // The last column is (0, 0, 1, 0) instead of (0, 0, 0, 1), so w would depend on z. Such a
    // matrix is refused although the combine type is valid.
    rm::Matrix4D projective = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 1}, {0, 0, 0, 0}};
    EXPECT_EQ(before->AddTransform(rm::D3DRMCOMBINE_REPLACE, projective), rm::RMERR_BADVALUE);
}

TEST_F(Frames, ScaleReachesTransformButNotOrientation) {
    rm::Frame* f = Child(scene);
    f->SetPosition(scene, 1, 0, 0);
    // Scaling before acts in the frame's own space, ahead of the move, so x becomes 1 * 2 + 1 = 3.
    // Scaling after the move would give (1 + 1) * 2 = 4.
    ASSERT_EQ(f->AddScale(rm::D3DRMCOMBINE_BEFORE, 2, 2, 2), RM_OK);
    Vector in{1, 1, 1}, out, back;
    f->Transform(&out, &in);
    ExpectVector(out, 3, 2, 2);
    f->InverseTransform(&back, &out);
    ExpectVector(back, 1, 1, 1);
    Vector d, u;
    f->GetOrientation(scene, &d, &u);
    ExpectVector(d, 0, 0, 1);
}

TEST_F(Frames, TransformThroughNestedFrames) {
    rm::Frame* a = Child(scene);
    a->SetPosition(scene, 0, 0, 10);
    // Turning keeps the position set before. a now faces -z with its x axis along scene -x, so b's
    // (0, 2, 3) lands at z = 10 - 3 = 7.
    a->SetOrientation(scene, 0, 0, -1, 0, 1, 0);  // turned round
    rm::Frame* b = Child(a);
    b->SetPosition(a, 0, 2, 3);
    Vector origin{0, 0, 0}, w, l;
    b->Transform(&w, &origin);
    ExpectVector(w, 0, 2, 7);
    Vector p{1, 0, 1};
    b->Transform(&w, &p);
    ExpectVector(w, -1, 2, 6);
    b->InverseTransform(&l, &w);
    ExpectVector(l, 1, 0, 1);
}

TEST_F(Frames, RotationAndVelocityApplyPerTick) {
    rm::Frame* f = Child(scene);
    f->SetPosition(scene, 3, 0, 0);
    ASSERT_EQ(f->SetRotation(scene, 0, 1, 0, 0.1f), RM_OK);
    ASSERT_EQ(f->SetVelocity(scene, 0, 0.5f, 0, false), RM_OK);
    rm::Frame* child = Child(f);
    // The child's velocity is given in f's axes, so five ticks put it at x = 5 there, however far
    // f has turned.
    child->SetVelocity(f, 1, 0, 0, false);
    // Five ticks of 1 add 5 * 0.1 = 0.5 radians and 5 * 0.5 = 2.5 in y. If f turned about the
    // scene's origin instead of in place, x would not stay 3.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(root->Tick(1.0f), RM_OK);
    Vector p, d, u;
    f->GetPosition(scene, &p);
    f->GetOrientation(scene, &d, &u);
    ExpectVector(p, 3, 2.5f, 0);  // turns in place, moves by its velocity
    ExpectVector(d, std::sin(0.5f), 0, std::cos(0.5f));
    Vector cp;
    child->GetPosition(f, &cp);
    ExpectVector(cp, 5, 0, 0);
    // Move with a fraction of a tick scales the step.
    f->Move(0.5f);
    f->GetPosition(scene, &p);
    ExpectVector(p, 3, 2.75f, 0);
    Vector axis;
    float theta = 0;
    // What comes back is the rate per tick, still 0.1, and not the angle turned so far.
    f->GetRotation(scene, &axis, &theta);
    ExpectVector(axis, 0, 1, 0);
    EXPECT_NEAR(theta, 0.1f, 1e-6);
}

TEST_F(Frames, LookAtWithZConstraintKeepsTheHorizon) {
    rm::Frame* eye = Child(scene);
    rm::Frame* target = Child(scene);
    eye->SetPosition(scene, 0, 0, 0);
    target->SetPosition(scene, 3, 4, 5);
    ASSERT_EQ(eye->LookAt(target, nullptr, rm::D3DRMCONSTRAIN_Z), RM_OK);
    Vector d, u, r;
    eye->GetOrientation(scene, &d, &u);
    float len = std::sqrt(50.0f);
    ExpectVector(d, 3 / len, 4 / len, 5 / len);
    // u x d is the frame's x axis. It would be horizontal for an upside-down frame too, so the
    // sign of u.y is checked as well.
    rm::VectorCrossProduct(&r, &u, &d);
    EXPECT_NEAR(r.y, 0, 1e-5);  // no roll: the x axis stays horizontal
    EXPECT_GT(u.y, 0);
    // Straight up: still a valid orientation.
    target->SetPosition(scene, 0, 10, 0);
    ASSERT_EQ(eye->LookAt(target, scene, rm::D3DRMCONSTRAIN_Z), RM_OK);
    eye->GetOrientation(scene, &d, &u);
    ExpectVector(d, 0, 1, 0);
    EXPECT_LT(eye->LookAt(nullptr, scene, rm::D3DRMCONSTRAIN_Z), 0);
}

TEST_F(Frames, ParentsKeepChildrenAliveAndReparentingMovesThem) {
    rm::Frame* raw = nullptr;
    root->CreateFrame(scene, &raw);
    EXPECT_EQ(raw->RefCount(), 2u);  // caller + parent
    rm::Frame* other = Child(scene);
    // AddChild moves the frame: the new parent takes a reference and the scene gives up its own,
    // so the count stays at 2.
    ASSERT_EQ(other->AddChild(raw), RM_OK);
    EXPECT_EQ(raw->Parent(), other);
    EXPECT_EQ(scene->GetChildCount(), 1u);  // only `other` remains under the scene
    EXPECT_EQ(raw->RefCount(), 2u);
    EXPECT_LT(raw->AddChild(other), 0);  // would make a cycle
    EXPECT_LT(raw->AddChild(raw), 0);
    // Only the direct parent can delete a child, and the scene is now raw's grandparent.
    EXPECT_EQ(scene->DeleteChild(raw), rm::RMERR_NOTFOUND);
    ASSERT_EQ(other->DeleteChild(raw), RM_OK);
    EXPECT_EQ(raw->Parent(), nullptr);
    EXPECT_EQ(raw->RefCount(), 1u);
    raw->Release();
}

TEST_F(Frames, ChildOutlivingItsParentBecomesARoot) {
    rm::Frame* parent = nullptr;
    rm::Frame* child = nullptr;
    root->CreateFrame(nullptr, &parent);
    root->CreateFrame(parent, &child);
    // A child holds no reference to its parent, so a single Release reaches zero. The child's link
    // back has to be cleared then, or it would dangle.
    EXPECT_EQ(parent->Release(), 0u);
    EXPECT_EQ(child->Parent(), nullptr);
    Vector p;
    EXPECT_EQ(child->GetPosition(nullptr, &p), RM_OK);
    child->Release();
}

TEST_F(Frames, VisualsAndLightsAreHeldOnce) {
    rm::Frame* f = Child(scene);
    Ref<rm::MeshBuilder> b;
    root->CreateMeshBuilder(b.out());
    Ref<rm::Light> l;
    root->CreateLightRGB(rm::D3DRMLIGHT_POINT, 1, 1, 1, l.out());
    // Adding the same object again neither lists it twice nor takes another reference, so b stands
    // at 2: the Ref here and the frame.
    f->AddVisual(b);
    f->AddVisual(b);
    f->AddLight(l);
    f->AddLight(l);
    EXPECT_EQ(f->GetVisualCount(), 1u);
    EXPECT_EQ(f->GetLightCount(), 1u);
    EXPECT_EQ(b->RefCount(), 2u);
    EXPECT_EQ(f->DeleteVisual(b), RM_OK);
    EXPECT_EQ(f->DeleteVisual(b), rm::RMERR_NOTFOUND);
    EXPECT_EQ(b->RefCount(), 1u);
    EXPECT_LT(f->AddVisual(nullptr), 0);
}

TEST_F(Frames, SceneBackgroundColourAndImage) {
    // Colours are packed with alpha in the top byte, then red, green and blue.
    EXPECT_EQ(scene->GetSceneBackground(), 0xFF000000u);
    scene->SetSceneBackgroundRGB(1, 0, 0);
    EXPECT_EQ(scene->GetSceneBackground(), 0xFFFF0000u);
    uint32_t px = 0xFF00FF00;
    Ref<rm::Texture> t;
    ASSERT_EQ(root->CreateTextureFromPixels(1, 1, &px, t.out()), RM_OK);
    scene->SetSceneBackgroundImage(t);
    EXPECT_EQ(t->RefCount(), 2u);
    scene->SetSceneBackgroundImage(nullptr);
    EXPECT_EQ(t->RefCount(), 1u);
}

TEST(Lifetime, ObjectsOutliveTheCallersRootReference) {
    // Raw pointers are used because the order of the Releases is what is being tested.
    rm::Root* root = nullptr;
    ASSERT_EQ(rm::Direct3DRMCreate(&root), RM_OK);
    root->AddSearchPath(DataDir().c_str());
    rm::Frame* frame = nullptr;
    rm::MeshBuilder* builder = nullptr;
    root->CreateFrame(nullptr, &frame);
    root->CreateMeshBuilder(&builder);
    EXPECT_GT(root->Release(), 0u);            // still held by the frame and the builder
    EXPECT_EQ(builder->Load("box.x"), RM_OK);  // the search path is still there
    frame->AddVisual(builder);
    builder->Release();
    EXPECT_EQ(frame->Release(), 0u);  // the last one takes the root with it
}
