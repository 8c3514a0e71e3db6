// Vector, quaternion and colour helpers.
#include <algorithm>
#include <cmath>

#include "rm/rm.h"

namespace rm {

namespace {
// Clamping first keeps the result within 0 to 255, so a channel cannot spill into its neighbour
// when CreateColorRGBA shifts it. Adding 0.5 makes the truncating cast round: 0.5 gives 127.5 +
// 0.5 = 128.
uint32_t Channel(float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    return static_cast<uint32_t>(v * 255.0f + 0.5f);
}
}  // namespace

Color CreateColorRGB(float red, float green, float blue) { return CreateColorRGBA(red, green, blue, 1.0f); }
Color CreateColorRGBA(float red, float green, float blue, float alpha) {
    return (Channel(alpha) << 24) | (Channel(red) << 16) | (Channel(green) << 8) | Channel(blue);
}
float ColorGetRed(Color c) { return ((c >> 16) & 0xFF) / 255.0f; }
float ColorGetGreen(Color c) { return ((c >> 8) & 0xFF) / 255.0f; }
float ColorGetBlue(Color c) { return (c & 0xFF) / 255.0f; }
float ColorGetAlpha(Color c) { return ((c >> 24) & 0xFF) / 255.0f; }

// The result is built in full before it is stored, so d may be the same vector as a or b.
Vector* VectorAdd(Vector* d, const Vector* a, const Vector* b) {
    *d = {a->x + b->x, a->y + b->y, a->z + b->z};
    return d;
}
Vector* VectorSubtract(Vector* d, const Vector* a, const Vector* b) {
    *d = {a->x - b->x, a->y - b->y, a->z - b->z};
    return d;
}
Vector* VectorScale(Vector* d, const Vector* s, float factor) {
    *d = {s->x * factor, s->y * factor, s->z * factor};
    return d;
}
float VectorDotProduct(const Vector* a, const Vector* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }
Vector* VectorCrossProduct(Vector* d, const Vector* a, const Vector* b) {
    Vector r{a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
    *d = r;
    return d;
}
float VectorModulus(const Vector* v) { return std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z); }
// A zero-length vector has no direction and becomes (1, 0, 0) instead of being divided by zero.
// Callers that want it to stay zero must test the modulus first.
Vector* VectorNormalize(Vector* v) {
    float m = VectorModulus(v);
    if (m > 0.0f) {
        *v = {v->x / m, v->y / m, v->z / m};
    } else {
        *v = {1.0f, 0.0f, 0.0f};
    }
    return v;
}
// The normal must have unit length, and ray points away from the surface: ray (1, 1, 0) with
// normal (0, 1, 0) gives d = 2 and the result (-1, 1, 0).
Vector* VectorReflect(Vector* r, const Vector* ray, const Vector* normal) {
    // The ray reflected at a surface with the given normal: 2 (n.ray) n - ray.
    float d = 2.0f * VectorDotProduct(normal, ray);
    *r = {normal->x * d - ray->x, normal->y * d - ray->y, normal->z * d - ray->z};
    return r;
}
Vector* VectorRotate(Vector* r, const Vector* v, const Vector* axis, float theta) {
    Quaternion q;
    QuaternionFromRotation(&q, axis, theta);
    Matrix4D m;
    MatrixFromQuaternion(m, &q);
    Vector s = *v;
    *r = {s.x * m[0][0] + s.y * m[1][0] + s.z * m[2][0], s.x * m[0][1] + s.y * m[1][1] + s.z * m[2][1],
          s.x * m[0][2] + s.y * m[1][2] + s.z * m[2][2]};
    return r;
}
Quaternion* QuaternionFromRotation(Quaternion* q, const Vector* axis, float theta) {
    // Normalizing a copy leaves the caller's axis alone. A zero axis becomes the x axis here.
    Vector a = *axis;
    VectorNormalize(&a);
    float s = std::sin(theta / 2.0f);
    q->s = std::cos(theta / 2.0f);
    q->v = {a.x * s, a.y * s, a.z * s};
    return q;
}
Quaternion* QuaternionMultiply(Quaternion* q, const Quaternion* a, const Quaternion* b) {
    Vector cross;
    VectorCrossProduct(&cross, &a->v, &b->v);
    // Built in r because q may be a or b. As a rotation, the product turns by b first and then by
    // a.
    Quaternion r;
    r.s = a->s * b->s - VectorDotProduct(&a->v, &b->v);
    r.v = {a->s * b->v.x + b->s * a->v.x + cross.x, a->s * b->v.y + b->s * a->v.y + cross.y,
           a->s * b->v.z + b->s * a->v.z + cross.z};
    *q = r;
    return q;
}
Quaternion* QuaternionSlerp(Quaternion* q, const Quaternion* a, const Quaternion* b, float alpha) {
    float dot = a->s * b->s + VectorDotProduct(&a->v, &b->v);
    float sign = 1.0f;
    // A quaternion and its negation are the same rotation, so flipping the weight of b takes the
    // shorter way round.
    if (dot < 0.0f) {
        dot = -dot;
        sign = -1.0f;
    }
    float wa = 1.0f - alpha;
    float wb = alpha;
    // When the two nearly coincide, sin(theta) is too close to zero to divide by, so the linear
    // weights set above stay in use.
    if (1.0f - dot > 0.001f) {
        float theta = std::acos(std::min(dot, 1.0f));
        float st = std::sin(theta);
        wa = std::sin((1.0f - alpha) * theta) / st;
        wb = std::sin(alpha * theta) / st;
    }
    wb *= sign;
    Quaternion r;
    r.s = wa * a->s + wb * b->s;
    r.v = {wa * a->v.x + wb * b->v.x, wa * a->v.y + wb * b->v.y, wa * a->v.z + wb * b->v.z};
    *q = r;
    return q;
}
// The matrix is for row vectors (v * M), as VectorRotate applies it, and q must have unit length.
// A quarter turn about z has w = z = 0.7071, so row 0 is (0, 1, 0) and the x axis lands on y.
void MatrixFromQuaternion(Matrix4D m, const Quaternion* q) {
    float w = q->s, x = q->v.x, y = q->v.y, z = q->v.z;
    m[0][0] = 1 - 2 * (y * y + z * z);
    m[0][1] = 2 * (x * y + w * z);
    m[0][2] = 2 * (x * z - w * y);
    m[1][0] = 2 * (x * y - w * z);
    m[1][1] = 1 - 2 * (x * x + z * z);
    m[1][2] = 2 * (y * z + w * x);
    m[2][0] = 2 * (x * z + w * y);
    m[2][1] = 2 * (y * z - w * x);
    m[2][2] = 1 - 2 * (x * x + y * y);
    m[0][3] = m[1][3] = m[2][3] = 0;
    m[3][0] = m[3][1] = m[3][2] = 0;
    m[3][3] = 1;
}

}  // namespace rm
