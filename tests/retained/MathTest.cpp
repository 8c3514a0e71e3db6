// Vector and quaternion helpers: the original library's results.
#include <cmath>

#include "Helpers.h"

using rm::Quaternion;
using rm::Vector;

namespace {

// The tolerance is absolute and applies to each component on its own, so it suits the unit-sized
// values used here.
void ExpectVector(const Vector& v, float x, float y, float z, float tol = 1e-5f) {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

}  // namespace

TEST(Math, NormalizeAndModulus) {
    struct Case {
        Vector in;
        Vector out;
        float modulus;
    } cases[] = {
        {{3, 4, 0}, {0.6f, 0.8f, 0}, 5},
        {{0, 0, -2}, {0, 0, -1}, 2},
        {{0, 0, 0}, {1, 0, 0}, 0},  // a zero vector normalises to (1, 0, 0)
        {{1e-30f, 0, 0}, {1, 0, 0}, 1e-30f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(rm::VectorModulus(&c.in), c.modulus, 1e-6f);
        // Normalising works in place, so the const table row is copied first. The function hands
        // back its own argument, which lets calls be nested.
        Vector v = c.in;
        EXPECT_EQ(rm::VectorNormalize(&v), &v);
        ExpectVector(v, c.out.x, c.out.y, c.out.z);
    }
}

TEST(Math, CrossProductIsLeftHandedAxes) {
    Vector x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, r;
    ExpectVector(*rm::VectorCrossProduct(&r, &x, &y), 0, 0, 1);
    ExpectVector(*rm::VectorCrossProduct(&r, &y, &z), 1, 0, 0);
    // Destination may alias a source.
    Vector a{1, 2, 3};
    // By hand, (1,2,3) x (0,0,1) = (2*1-3*0, 3*0-1*1, 0) = (2,-1,0). Storing x=2 before y is
    // worked out would give y=-2, so the result has to be complete before it is written.
    rm::VectorCrossProduct(&a, &a, &z);
    ExpectVector(a, 2, -1, 0);
}

TEST(Math, RotationQuaternionAndSign) {
    Quaternion q;
    Vector axis{0, 0, 2};  // not unit: normalised first
    // A quaternion holds half the angle: a turn of pi/2 gives s = cos(pi/4) and v = axis *
    // sin(pi/4). With the axis left at length 2, v.z would be about 1.414 instead of 0.707.
    rm::QuaternionFromRotation(&q, &axis, float(M_PI) / 2);
    EXPECT_NEAR(q.s, std::cos(M_PI / 4), 1e-6);
    ExpectVector(q.v, 0, 0, float(std::sin(M_PI / 4)));
    // A positive turn about +z takes +x to +y; about +y takes +z to +x.
    struct Case {
        Vector axis, in, out;
    } cases[] = {
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
    };
    for (const auto& c : cases) {
        Vector r;
        rm::VectorRotate(&r, &c.in, &c.axis, float(M_PI) / 2);
        ExpectVector(r, c.out.x, c.out.y, c.out.z);
    }
}

TEST(Math, QuaternionMultiplyComposesRotations) {
    Quaternion a, b, ab;
    Vector z{0, 0, 1};
    rm::QuaternionFromRotation(&a, &z, 0.3f);
    rm::QuaternionFromRotation(&b, &z, 0.5f);
    // Half angles add up on a shared axis: 0.15 + 0.25 = 0.4. Since both turns are about z, the
    // product is the same in either order.
    rm::QuaternionMultiply(&ab, &a, &b);
    EXPECT_NEAR(ab.s, std::cos(0.4), 1e-6);
    EXPECT_NEAR(ab.v.z, std::sin(0.4), 1e-6);
}

TEST(Math, SlerpEndsMiddleAndShortArc) {
    Quaternion a{1, {0, 0, 0}}, b, q;
    Vector y{0, 1, 0};
    rm::QuaternionFromRotation(&b, &y, float(M_PI) / 2);
    rm::QuaternionSlerp(&q, &a, &b, 0);
    EXPECT_NEAR(q.s, 1, 1e-6);
    rm::QuaternionSlerp(&q, &a, &b, 1);
    EXPECT_NEAR(q.s, b.s, 1e-6);
    EXPECT_NEAR(q.v.y, b.v.y, 1e-6);
    rm::QuaternionSlerp(&q, &a, &b, 0.5f);
    EXPECT_NEAR(q.s, std::cos(M_PI / 8), 1e-5);
    EXPECT_NEAR(q.v.y, std::sin(M_PI / 8), 1e-5);
    // -b is the same rotation: the interpolation takes the short way.
    Quaternion nb{-b.s, {-b.v.x, -b.v.y, -b.v.z}};
    // The dot product of a and nb is negative, about -0.707. Without a sign flip the midpoint
    // would have |s| = cos(3*pi/8), about 0.38, instead of 0.92. Either sign of the result is
    // accepted, hence fabs.
    rm::QuaternionSlerp(&q, &a, &nb, 0.5f);
    EXPECT_NEAR(std::fabs(q.s), std::cos(M_PI / 8), 1e-5);
    // Equal quaternions: no division by zero.
    rm::QuaternionSlerp(&q, &a, &a, 0.5f);
    EXPECT_NEAR(q.s, 1, 1e-6);
}

TEST(Math, Colours) {
    // Channels are packed as alpha, red, green, blue from the top byte down, with alpha full for
    // RGB. Green 0.5 * 255 = 127.5 comes out as 0x80, so the conversion does not truncate.
    EXPECT_EQ(rm::CreateColorRGB(1, 0.5f, 0), 0xFFFF8000u);
    EXPECT_EQ(rm::CreateColorRGBA(2, -1, 0, 0), 0x00FF0000u);  // clamped
    EXPECT_NEAR(rm::ColorGetGreen(0xFF00FF00), 1.0f, 1e-6);
    EXPECT_NEAR(rm::ColorGetAlpha(0x80000000), 128 / 255.0f, 1e-6);
}
