// Shared internals of the rm library (not installed).
#pragma once

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "rm/rm.h"

namespace rm::detail {

// A 4x4 affine matrix in the row-vector convention (p' = p * M).
struct Mat {
    float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    static Mat From(const float src[4][4]) {
        Mat r;
        std::memcpy(r.m, src, sizeof(r.m));
        return r;
    }
    void CopyTo(float dst[4][4]) const { std::memcpy(dst, m, sizeof(m)); }
};

// a then b: p * a * b.
inline Mat Mul(const Mat& a, const Mat& b) {
    Mat r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
            r.m[i][j] = s;
        }
    return r;
}

inline Vector TransformPoint(const Mat& a, const Vector& p) {
    return {p.x * a.m[0][0] + p.y * a.m[1][0] + p.z * a.m[2][0] + a.m[3][0],
            p.x * a.m[0][1] + p.y * a.m[1][1] + p.z * a.m[2][1] + a.m[3][1],
            p.x * a.m[0][2] + p.y * a.m[1][2] + p.z * a.m[2][2] + a.m[3][2]};
}

inline Vector TransformDirection(const Mat& a, const Vector& p) {
    return {p.x * a.m[0][0] + p.y * a.m[1][0] + p.z * a.m[2][0],
            p.x * a.m[0][1] + p.y * a.m[1][1] + p.z * a.m[2][1],
            p.x * a.m[0][2] + p.y * a.m[1][2] + p.z * a.m[2][2]};
}

// Inverse of an affine matrix (last column 0, 0, 0, 1). A singular matrix
// gives the identity.
inline Mat Inverse(const Mat& a) {
    const auto& m = a.m;
    float det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Mat r;
    if (std::fabs(det) < 1e-30f || !std::isfinite(det)) return r;
    float inv = 1.0f / det;
    r.m[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * inv;
    r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv;
    r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv;
    r.m[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * inv;
    r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv;
    r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv;
    r.m[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * inv;
    r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv;
    r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv;
    for (int j = 0; j < 3; ++j)
        r.m[3][j] = -(m[3][0] * r.m[0][j] + m[3][1] * r.m[1][j] + m[3][2] * r.m[2][j]);
    return r;
}

inline Mat RotationMatrix(Vector axis, float theta) {
    Quaternion q;
    QuaternionFromRotation(&q, &axis, theta);
    Mat r;
    MatrixFromQuaternion(r.m, &q);
    return r;
}

inline bool Finite(float v) { return std::isfinite(v); }
inline bool Finite(const Vector& v) { return Finite(v.x) && Finite(v.y) && Finite(v.z); }

// The bounds epoch: grows whenever a frame's transform, children or visuals
// or a builder's geometry change, which makes every cached bounding sphere
// stale.
void BoundsChanged();
uint64_t BoundsEpoch();

// How many vertex and index buffers the renderer keeps for builders' geometry
// (builders with equal geometry share one).
size_t LiveGeometryCount();

// Renderer hooks for objects that own GPU data.
void ReleaseBuilderGpu(MeshBuilder* builder);
void ReleaseDeviceGpu(Device* device);

// The face normal of a polygon (clockwise front faces, left-handed).
Vector PolygonNormal(const std::vector<Vector>& vertices, const std::vector<unsigned>& indices);

// Frame helpers for the renderer.
Mat WorldMatrix(const Frame* frame);
const Frame* SceneRoot(const Frame* frame);

// Loads an image file into the texture store, decoded by the loader process
// (see loader.h).
Result LoadImageFile(const std::string& path, std::shared_ptr<const StoredImage>* image);

}  // namespace rm::detail
