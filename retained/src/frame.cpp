// Frames: the scene tree, placement, motion and scene background.
#include <algorithm>

#include "internal.h"

namespace rm {

using detail::Mat;

namespace detail {

namespace {
// If a value read earlier still equals BoundsEpoch(), BoundsChanged has not been called in
// between. The count is global, so a change in one scene also shows up in the others.
uint64_t g_boundsEpoch = 1;
}

void BoundsChanged() { ++g_boundsEpoch; }
uint64_t BoundsEpoch() { return g_boundsEpoch; }

// Multiplies the local matrices from the frame up to its root. Points are row vectors, so the
// frame's own matrix stands leftmost and acts first: a frame at (1,0,0) under an unrotated parent
// at (0,2,0) ends at (1,2,0). A null frame gives the identity.
Mat WorldMatrix(const Frame* frame) {
    Mat w;
    for (const Frame* f = frame; f; f = f->Parent()) {
        Matrix4D local;
        // The cast is needed because GetLocalTransform is not const, although it just copies the
        // matrix out.
        const_cast<Frame*>(f)->GetLocalTransform(local);
        w = Mul(w, Mat::From(local));
    }
    return w;
}

const Frame* SceneRoot(const Frame* frame) {
    while (frame && frame->Parent()) frame = frame->Parent();
    return frame;
}

}  // namespace detail

namespace {

// The space a reference frame stands for: null means the frame's scene root.
Mat ReferenceMatrix(const Frame* self, const Frame* reference) {
    // The root's own transform is part of its space. For a frame without a parent the null
    // reference is therefore the frame itself, and GetPosition(nullptr) gives the origin.
    return detail::WorldMatrix(reference ? reference : detail::SceneRoot(self));
}

Mat ParentMatrix(const Frame* self) { return self->Parent() ? detail::WorldMatrix(self->Parent()) : Mat{}; }

Vector Normalized(Vector v) {
    VectorNormalize(&v);
    return v;
}

// Builds three perpendicular unit axes from a direction and a rough up. The direction is kept,
// right is up x direction, and up is rebuilt as direction x right. With d = (0,0,2) and u =
// (0,1,1) the result is d = (0,0,1), right = (1,0,0), up = (0,1,0). It fails on a zero direction
// or an up parallel to it, and then leaves the outputs untouched.
bool AxesFrom(Vector d, Vector u, Vector* right, Vector* up, Vector* dir) {
    float dm = VectorModulus(&d);
    // Written as a negated comparison so that a NaN length is refused too.
    if (!(dm > 1e-12f) || !detail::Finite(d) || !detail::Finite(u)) return false;
    d = {d.x / dm, d.y / dm, d.z / dm};
    Vector r;
    VectorCrossProduct(&r, &u, &d);
    float rm = VectorModulus(&r);
    if (!(rm > 1e-12f)) return false;
    r = {r.x / rm, r.y / rm, r.z / rm};
    Vector nu;
    VectorCrossProduct(&nu, &d, &r);
    *right = r;
    *up = nu;
    *dir = d;
    return true;
}

// Removes scale and shear from the 3x3 part (Gram-Schmidt from z and y).
void Orthonormalize(Mat& m) {
    Vector d{m.m[2][0], m.m[2][1], m.m[2][2]};
    Vector u{m.m[1][0], m.m[1][1], m.m[1][2]};
    Vector r, nu, nd;
    // If the rows span no usable axes the matrix stays as it was.
    if (!AxesFrom(d, u, &r, &nu, &nd)) return;
    m.m[0][0] = r.x, m.m[0][1] = r.y, m.m[0][2] = r.z;
    m.m[1][0] = nu.x, m.m[1][1] = nu.y, m.m[1][2] = nu.z;
    m.m[2][0] = nd.x, m.m[2][1] = nd.y, m.m[2][2] = nd.z;
}

}  // namespace

// Gives back the references taken in AddChild, AddVisual, AddLight and SetSceneBackgroundImage.
Frame::~Frame() {
    for (Frame* child : children_) {
        // A child can outlive this frame through other references, so its pointer back is cleared
        // before the release.
        child->parent_ = nullptr;
        child->Release();
    }
    for (Visual* v : visuals_) v->Release();
    for (Light* l : lights_) l->Release();
    if (backgroundImage_) backgroundImage_->Release();
    // The frame leaves the root's list before the root is released, since that release may be the
    // last one and destroy the list.
    if (root_) {
        auto& all = root_->sceneRoots_;
        all.erase(std::remove(all.begin(), all.end(), this), all.end());
        root_->Release();
    }
}

// Moves the child here from its present parent, if it has one. The parent holds one reference on
// the child, while parent_ is a plain pointer without a reference, so the two do not keep each
// other alive.
Result Frame::AddChild(Frame* child) {
    if (!child) return RMERR_BADOBJECT;
    // The walk starts at this frame, so adding a frame to itself is refused as well. Without the
    // check, WorldMatrix and the other walks up the tree would not end.
    for (const Frame* f = this; f; f = f->parent_)
        if (f == child) return RMERR_BADVALUE;  // would make a cycle
    if (child->parent_ == this) return RM_OK;
    // The new reference is taken before the old parent gives up its own; otherwise a child held
    // just by that parent would be destroyed during the move.
    child->AddRef();
    if (Frame* old = child->parent_) {
        auto& list = old->children_;
        list.erase(std::remove(list.begin(), list.end(), child), list.end());
        child->parent_ = nullptr;
        child->Release();
    }
    child->parent_ = this;
    children_.push_back(child);
    detail::BoundsChanged();
    return RM_OK;
}

Result Frame::DeleteChild(Frame* child) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (!child || it == children_.end()) return RMERR_NOTFOUND;
    // The child leaves the list before it is released, because the release may destroy it.
    children_.erase(it);
    child->parent_ = nullptr;
    child->Release();
    detail::BoundsChanged();
    return RM_OK;
}

// The caller receives a reference of its own and must release it. A frame without a parent gives
// null and still RM_OK.
Result Frame::GetParent(Frame** parent) {
    if (!parent) return RMERR_BADVALUE;
    *parent = parent_;
    if (parent_) parent_->AddRef();
    return RM_OK;
}

// A frame without a parent is its own scene. The result carries a reference for the caller.
Result Frame::GetScene(Frame** scene) {
    if (!scene) return RMERR_BADVALUE;
    Frame* f = this;
    while (f->parent_) f = f->parent_;
    f->AddRef();
    *scene = f;
    return RM_OK;
}

// The output is set to null before the range check, so a bad index leaves no stale pointer with
// the caller.
Result Frame::GetChild(unsigned index, Frame** child) {
    if (!child) return RMERR_BADVALUE;
    *child = nullptr;
    if (index >= children_.size()) return RMERR_BADVALUE;
    *child = children_[index];
    (*child)->AddRef();
    return RM_OK;
}

Result Frame::AddVisual(Visual* visual) {
    if (!visual) return RMERR_BADOBJECT;
    // Adding a visual twice succeeds without a second entry or reference, so one DeleteVisual
    // undoes it.
    if (std::find(visuals_.begin(), visuals_.end(), visual) != visuals_.end()) return RM_OK;
    visual->AddRef();
    visuals_.push_back(visual);
    detail::BoundsChanged();
    return RM_OK;
}

Result Frame::DeleteVisual(Visual* visual) {
    auto it = std::find(visuals_.begin(), visuals_.end(), visual);
    if (!visual || it == visuals_.end()) return RMERR_NOTFOUND;
    // Erasing comes first, since the release may destroy the visual and the list must not keep a
    // dead pointer.
    visuals_.erase(it);
    visual->Release();
    detail::BoundsChanged();
    return RM_OK;
}

Result Frame::GetVisual(unsigned index, Visual** visual) {
    if (!visual) return RMERR_BADVALUE;
    *visual = nullptr;
    if (index >= visuals_.size()) return RMERR_BADVALUE;
    *visual = visuals_[index];
    (*visual)->AddRef();
    return RM_OK;
}

// Holds one reference per light and ignores duplicates, as AddVisual does. The bounds epoch stays
// as it is, because lights are kept apart from the visuals.
Result Frame::AddLight(Light* light) {
    if (!light) return RMERR_BADOBJECT;
    if (std::find(lights_.begin(), lights_.end(), light) != lights_.end()) return RM_OK;
    light->AddRef();
    lights_.push_back(light);
    return RM_OK;
}

Result Frame::DeleteLight(Light* light) {
    auto it = std::find(lights_.begin(), lights_.end(), light);
    if (!light || it == lights_.end()) return RMERR_NOTFOUND;
    lights_.erase(it);
    light->Release();
    return RM_OK;
}

// Takes the point from reference space to world space and from there into the parent's space,
// where local_ lives. With the reference at the world origin and the parent at (10,0,0), both
// unrotated, x = 3 stores -7. Just the translation row changes, so orientation and scale stay.
Result Frame::SetPosition(Frame* reference, float x, float y, float z) {
    Vector p{x, y, z};
    if (!detail::Finite(p)) return RMERR_BADVALUE;
    Vector world = detail::TransformPoint(ReferenceMatrix(this, reference), p);
    Vector local = detail::TransformPoint(detail::Inverse(ParentMatrix(this)), world);
    local_[3][0] = local.x;
    local_[3][1] = local.y;
    local_[3][2] = local.z;
    detail::BoundsChanged();
    return RM_OK;
}

Result Frame::GetPosition(Frame* reference, Vector* position) {
    if (!position) return RMERR_BADVALUE;
    // Row 3 of the world matrix is the translation, which is the frame's origin in world space.
    Mat w = detail::WorldMatrix(this);
    Vector world{w.m[3][0], w.m[3][1], w.m[3][2]};
    *position = detail::TransformPoint(detail::Inverse(ReferenceMatrix(this, reference)), world);
    return RM_OK;
}

// Replaces the whole 3x3 part of local_, so scale or shear added earlier is lost while the
// position stays. Fails without a change if AxesFrom finds the direction and up unusable.
Result Frame::SetOrientation(Frame* reference, float dx, float dy, float dz, float ux, float uy, float uz) {
    Vector r, u, d;
    if (!AxesFrom({dx, dy, dz}, {ux, uy, uz}, &r, &u, &d)) return RMERR_BADVALUE;
    // Axes given in the reference space; bring them into the parent's space.
    Mat toParent = Mul(ReferenceMatrix(this, reference), detail::Inverse(ParentMatrix(this)));
    Mat axes;
    axes.m[0][0] = r.x, axes.m[0][1] = r.y, axes.m[0][2] = r.z;
    axes.m[1][0] = u.x, axes.m[1][1] = u.y, axes.m[1][2] = u.z;
    axes.m[2][0] = d.x, axes.m[2][1] = d.y, axes.m[2][2] = d.z;
    axes.m[3][0] = axes.m[3][1] = axes.m[3][2] = 0;
    // Axes are directions, so the offset between the two spaces must not enter the product.
    toParent.m[3][0] = toParent.m[3][1] = toParent.m[3][2] = 0;
    Mat local = Mul(axes, toParent);
    // The reference or the parent may be scaled; this makes the rows unit length and perpendicular
    // again.
    Orthonormalize(local);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) local_[i][j] = local.m[i][j];
    detail::BoundsChanged();
    return RM_OK;
}

// Row 2 of the relative matrix is the frame's z axis and row 1 its y axis. They are normalized
// because scale along the tree changes their length.
Result Frame::GetOrientation(Frame* reference, Vector* direction, Vector* up) {
    if (!direction || !up) return RMERR_BADVALUE;
    Mat rel = Mul(detail::WorldMatrix(this), detail::Inverse(ReferenceMatrix(this, reference)));
    *direction = Normalized({rel.m[2][0], rel.m[2][1], rel.m[2][2]});
    *up = Normalized({rel.m[1][0], rel.m[1][1], rel.m[1][2]});
    return RM_OK;
}

// The quaternion is scaled to unit length, so 2 times a unit quaternion gives the same turn; one
// of zero or non-finite length is refused. The matrix's z and y rows then go through
// SetOrientation, which rebuilds the x row.
Result Frame::SetQuaternion(Frame* reference, const Quaternion* q) {
    if (!q) return RMERR_BADVALUE;
    float n = std::sqrt(q->s * q->s + VectorDotProduct(&q->v, &q->v));
    if (!(n > 1e-12f) || !std::isfinite(n)) return RMERR_BADVALUE;
    Quaternion unit{q->s / n, {q->v.x / n, q->v.y / n, q->v.z / n}};
    Matrix4D m;
    MatrixFromQuaternion(m, &unit);
    return SetOrientation(reference, m[2][0], m[2][1], m[2][2], m[1][0], m[1][1], m[1][2]);
}

Result Frame::GetQuaternion(Frame* reference, Quaternion* q) {
    if (!q) return RMERR_BADVALUE;
    Vector d, u;
    GetOrientation(reference, &d, &u);
    // The x row is rebuilt from the other two instead of being read from the transform, so a
    // mirrored frame still yields a proper rotation matrix.
    Vector r;
    VectorCrossProduct(&r, &u, &d);
    float m[3][3] = {{r.x, r.y, r.z}, {u.x, u.y, u.z}, {d.x, d.y, d.z}};
    // Rows of the row-vector matrix: m[i][j] as built by MatrixFromQuaternion.
    float trace = m[0][0] + m[1][1] + m[2][2];
    Quaternion out;
    // The branches divide by four times the quaternion part taken as the large one, which avoids
    // dividing by a value near zero. The identity has trace 3, so s = 4 and out.s = 1. A half turn
    // about x has the diagonal (1,-1,-1) and trace -1; the next branch gives s = 4, v.x = 1 and
    // out.s = 0.
    if (trace > 0) {
        float s = std::sqrt(trace + 1.0f) * 2;
        out.s = 0.25f * s;
        out.v = {(m[1][2] - m[2][1]) / s, (m[2][0] - m[0][2]) / s, (m[0][1] - m[1][0]) / s};
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        float s = std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]) * 2;
        out.s = (m[1][2] - m[2][1]) / s;
        out.v = {0.25f * s, (m[0][1] + m[1][0]) / s, (m[2][0] + m[0][2]) / s};
    } else if (m[1][1] > m[2][2]) {
        float s = std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]) * 2;
        out.s = (m[2][0] - m[0][2]) / s;
        out.v = {(m[0][1] + m[1][0]) / s, 0.25f * s, (m[1][2] + m[2][1]) / s};
    } else {
        float s = std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]) * 2;
        out.s = (m[0][1] - m[1][0]) / s;
        out.v = {(m[2][0] + m[0][2]) / s, (m[1][2] + m[2][1]) / s, 0.25f * s};
    }
    *q = out;
    return RM_OK;
}

// The one place where AddRotation, AddTranslation and AddScale change the frame, so its checks
// cover them too. With row vectors BEFORE applies m in the frame's own space and AFTER in the
// parent's: for a frame at (1,0,0) and a scale of 2, BEFORE leaves the origin at 1 and AFTER moves
// it to 2.
Result Frame::AddTransform(CombineType combine, const Matrix4D m) {
    Mat t = Mat::From(m);
    for (auto& row : t.m)
        for (float v : row)
            if (!std::isfinite(v)) return RMERR_BADVALUE;
    // Only affine transforms: the last column must be (0, 0, 0, 1).
    if (t.m[0][3] != 0 || t.m[1][3] != 0 || t.m[2][3] != 0 || t.m[3][3] != 1) return RMERR_BADVALUE;
    // Works on a copy, so an unknown combine value returns with local_ unchanged.
    Mat local = Mat::From(local_);
    switch (combine) {
        case D3DRMCOMBINE_REPLACE: local = t; break;
        case D3DRMCOMBINE_BEFORE: local = Mul(t, local); break;
        case D3DRMCOMBINE_AFTER: local = Mul(local, t); break;
        default: return RMERR_BADVALUE;
    }
    local.CopyTo(local_);
    detail::BoundsChanged();
    return RM_OK;
}

Result Frame::AddRotation(CombineType combine, float x, float y, float z, float theta) {
    Vector axis{x, y, z};
    // Checked before RotationMatrix so that it is not given non-finite numbers.
    if (!detail::Finite(axis) || !std::isfinite(theta)) return RMERR_BADVALUE;
    Mat r = detail::RotationMatrix(axis, theta);
    return AddTransform(combine, r.m);
}

Result Frame::AddTranslation(CombineType combine, float x, float y, float z) {
    // A new Mat is the identity, so just the translation row has to be filled in.
    Mat t;
    t.m[3][0] = x, t.m[3][1] = y, t.m[3][2] = z;
    return AddTransform(combine, t.m);
}

Result Frame::AddScale(CombineType combine, float sx, float sy, float sz) {
    Mat t;
    t.m[0][0] = sx, t.m[1][1] = sy, t.m[2][2] = sz;
    return AddTransform(combine, t.m);
}

// The result takes points from this frame's space to the reference's, through world space.
Result Frame::GetTransform(Frame* reference, Matrix4D m) {
    Mat rel = Mul(detail::WorldMatrix(this), detail::Inverse(ReferenceMatrix(this, reference)));
    rel.CopyTo(m);
    return RM_OK;
}

Result Frame::GetLocalTransform(Matrix4D m) {
    // The size comes from the member, because the array parameter m is really a pointer and its
    // sizeof would be that of a pointer.
    std::memcpy(m, local_, sizeof(local_));
    return RM_OK;
}

// Stores a spin that takes effect in Move; theta is the turn for a delta of 1. The axis is
// converted to the parent's space now, so a later turn of the reference does not alter it.
Result Frame::SetRotation(Frame* reference, float x, float y, float z, float theta) {
    Vector axis{x, y, z};
    if (!detail::Finite(axis) || !std::isfinite(theta)) return RMERR_BADVALUE;
    Mat toParent = Mul(ReferenceMatrix(this, reference), detail::Inverse(ParentMatrix(this)));
    rotationAxis_ = Normalized(detail::TransformDirection(toParent, axis));
    rotationTheta_ = theta;
    return RM_OK;
}

Result Frame::GetRotation(Frame* reference, Vector* axis, float* theta) {
    if (!axis || !theta) return RMERR_BADVALUE;
    // The reverse of the conversion in SetRotation: from the parent's space to the reference as it
    // stands now.
    Mat toRef = Mul(ParentMatrix(this), detail::Inverse(ReferenceMatrix(this, reference)));
    *axis = Normalized(detail::TransformDirection(toRef, rotationAxis_));
    *theta = rotationTheta_;
    return RM_OK;
}

// Stores a velocity in the parent's space, per unit of delta, for Move to apply. withRotation
// makes the velocity turn along with the frame's spin.
Result Frame::SetVelocity(Frame* reference, float x, float y, float z, bool withRotation) {
    Vector v{x, y, z};
    if (!detail::Finite(v)) return RMERR_BADVALUE;
    Mat toParent = Mul(ReferenceMatrix(this, reference), detail::Inverse(ParentMatrix(this)));
    velocity_ = detail::TransformDirection(toParent, v);
    velocityWithRotation_ = withRotation;
    return RM_OK;
}

Result Frame::GetVelocity(Frame* reference, Vector* velocity, bool) {
    if (!velocity) return RMERR_BADVALUE;
    Mat toRef = Mul(ParentMatrix(this), detail::Inverse(ReferenceMatrix(this, reference)));
    *velocity = detail::TransformDirection(toRef, velocity_);
    return RM_OK;
}

// Advances this frame and then its subtree by delta: first the spin, then the velocity. With theta
// 0.5 and velocity (3,0,0), a delta of 2 turns by 1 and, without withRotation, shifts x by 6.
Result Frame::Move(float delta) {
    if (!std::isfinite(delta)) return RMERR_BADVALUE;
    if (rotationTheta_ != 0.0f) {
        // Turn in place about the axis (in the parent's space).
        Mat r = detail::RotationMatrix(rotationAxis_, rotationTheta_ * delta);
        Mat local = Mat::From(local_);
        Vector pos{local.m[3][0], local.m[3][1], local.m[3][2]};
        // The position is taken out during the turn; left in, the frame would swing around the
        // parent's origin instead of turning in place.
        local.m[3][0] = local.m[3][1] = local.m[3][2] = 0;
        local = Mul(local, r);
        local.m[3][0] = pos.x, local.m[3][1] = pos.y, local.m[3][2] = pos.z;
        local.CopyTo(local_);
        // The velocity turns before it is applied below, so this step already moves in the new
        // direction.
        if (velocityWithRotation_) velocity_ = detail::TransformDirection(r, velocity_);
    }
    local_[3][0] += velocity_.x * delta;
    local_[3][1] += velocity_.y * delta;
    local_[3][2] += velocity_.z * delta;
    detail::BoundsChanged();
    // The result can be ignored, since delta was found finite above and that is the one way Move
    // fails.
    for (size_t i = 0; i < children_.size(); ++i) children_[i]->Move(delta);
    return RM_OK;
}

// Brings both origins into reference space, takes the direction between them, bends it to the
// constraint and leaves the rest to SetOrientation. The frame's position does not change.
Result Frame::LookAt(Frame* target, Frame* reference, FrameConstraint constraint) {
    if (!target) return RMERR_BADOBJECT;
    Mat ref = ReferenceMatrix(this, reference);
    Mat toRef = detail::Inverse(ref);
    Mat mine = detail::WorldMatrix(this);
    Mat theirs = detail::WorldMatrix(target);
    Vector from = detail::TransformPoint(toRef, {mine.m[3][0], mine.m[3][1], mine.m[3][2]});
    Vector to = detail::TransformPoint(toRef, {theirs.m[3][0], theirs.m[3][1], theirs.m[3][2]});
    Vector d{to.x - from.x, to.y - from.y, to.z - from.z};
    Vector curDir, curUp;
    GetOrientation(reference, &curDir, &curUp);
    Vector up;
    switch (constraint) {
        case D3DRMCONSTRAIN_Z: {
            // No roll: keep the x axis horizontal in the reference space.
            up = {0, 1, 0};
            Vector r;
            VectorCrossProduct(&r, &up, &d);
            // Looking straight along the reference's y, as with d = (0,5,0), makes up parallel to
            // d, which AxesFrom would refuse; the present up steps in.
            if (VectorModulus(&r) < 1e-6f) up = curUp;
            break;
        }
        case D3DRMCONSTRAIN_Y: {
            // No turn about y: the new direction stays in the plane of the
            // current direction and the reference's y.
            up = curUp;
            float k = VectorDotProduct(&d, &curUp);
            // Takes away the part of d along the frame's present up, so that up is kept as it is:
            // with curUp = (0,1,0), d = (0,3,4) becomes (0,0,4).
            d = {d.x - k * curUp.x, d.y - k * curUp.y, d.z - k * curUp.z};
            break;
        }
        case D3DRMCONSTRAIN_X: {
            Vector r;
            // r is the frame's present x axis. Removing d's part along it and deriving up from d
            // and r lets the frame pitch about x while that axis stays put.
            VectorCrossProduct(&r, &curUp, &curDir);
            float k = VectorDotProduct(&d, &r);
            d = {d.x - k * r.x, d.y - k * r.y, d.z - k * r.z};
            VectorCrossProduct(&up, &d, &r);
            break;
        }
        default: return RMERR_BADVALUE;
    }
    // This also holds when the constraint removed the whole direction, for instance a target
    // straight along curUp under D3DRMCONSTRAIN_Y. The frame keeps its orientation and the call
    // succeeds.
    if (VectorModulus(&d) < 1e-12f) return RM_OK;  // target at the frame's origin
    return SetOrientation(reference, d.x, d.y, d.z, up.x, up.y, up.z);
}

// Takes a point from this frame's space to world space, with the position included.
Result Frame::Transform(Vector* dst, const Vector* src) {
    if (!dst || !src) return RMERR_BADVALUE;
    *dst = detail::TransformPoint(detail::WorldMatrix(this), *src);
    return RM_OK;
}

// The opposite of Transform: from world space into this frame's space.
Result Frame::InverseTransform(Vector* dst, const Vector* src) {
    if (!dst || !src) return RMERR_BADVALUE;
    *dst = detail::TransformPoint(detail::Inverse(detail::WorldMatrix(this)), *src);
    return RM_OK;
}

Result Frame::SetSceneBackground(Color color) {
    background_ = color;
    return RM_OK;
}

Result Frame::SetSceneBackgroundRGB(float red, float green, float blue) {
    background_ = CreateColorRGB(red, green, blue);
    return RM_OK;
}

Result Frame::SetSceneBackgroundImage(Texture* texture) {
    // The new texture is referenced before the old one is released, so setting the same texture
    // again cannot destroy it. Null removes the image.
    if (texture) texture->AddRef();
    if (backgroundImage_) backgroundImage_->Release();
    backgroundImage_ = texture;
    return RM_OK;
}

}  // namespace rm
