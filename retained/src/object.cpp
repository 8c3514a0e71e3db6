// Reference counting, the root object and the small resource objects.
#include <algorithm>
#include <cmath>

#include "internal.h"
#include "loader.h"

namespace rm {

// Creates the root and the small objects it hands out, and carries their reference counting,
// setters and getters. The Root methods check their arguments, fill the new object's fields
// directly and return it through an output pointer with a Result code. Releasing the last
// reference destroys an object. A Texture shares ownership of a stored image, and a Wrap writes
// texture coordinates straight into a mesh builder's array. The root's search folders feed
// LoadTexture, and its list of frames feeds Tick.
unsigned long Object::AddRef() { return ++refs_; }

unsigned long Object::Release() {
    if (refs_ == 0) return 0;  // already being destroyed
    if (--refs_ == 0) {
        // The members are gone after this, so the zero is returned as a constant instead of
        // reading refs_ again.
        delete this;
        return 0;
    }
    return refs_;
}

Result Object::SetName(const char* name) {
    // A null name is stored as an empty one, because a std::string must not be assigned a null
    // pointer.
    name_ = name ? name : "";
    return RM_OK;
}

// ---------------------------------------------------------------- Root

Result Direct3DRMCreate(Root** root) {
    if (!root) return RMERR_BADVALUE;
    *root = new Root();
    return RM_OK;
}

// Frames and mesh builders keep a reference to their root, so the root
// outlives them and their back pointers stay valid.
Root::~Root() = default;

Result Root::CreateFrame(Frame* parent, Frame** frame) {
    if (!frame) return RMERR_BADVALUE;
    auto* f = new Frame();
    f->root_ = this;
    AddRef();
    // Frames created with a parent are listed as well; Tick decides by Parent() at the time it is
    // called. No AddRef is made for the list.
    sceneRoots_.push_back(f);
    if (parent) {
        parent->AddChild(f);  // the parent keeps its own reference
    }
    *frame = f;
    return RM_OK;
}

Result Root::CreateMeshBuilder(MeshBuilder** builder) {
    if (!builder) return RMERR_BADVALUE;
    auto* b = new MeshBuilder();
    b->root_ = this;
    AddRef();
    *builder = b;
    return RM_OK;
}

Result Root::CreateLight(LightType type, Color color, Light** light) {
    if (!light) return RMERR_BADVALUE;
    // The range test relies on ambient being the lowest light type and parallel point the highest,
    // so a new type must keep that order.
    if (type < D3DRMLIGHT_AMBIENT || type > D3DRMLIGHT_PARALLELPOINT) return RMERR_BADVALUE;
    auto* l = new Light();
    l->type_ = type;
    l->color_ = color;
    *light = l;
    return RM_OK;
}

Result Root::CreateLightRGB(LightType type, float red, float green, float blue, Light** light) {
    // The checks on light and type are left to CreateLight, so both calls answer with the same
    // codes.
    return CreateLight(type, CreateColorRGB(red, green, blue), light);
}

Result Root::CreateMaterial(float power, Material** material) {
    if (!material) return RMERR_BADVALUE;
    // NaN and infinity are refused here and in SetPower; zero and negative powers pass.
    if (!std::isfinite(power)) return RMERR_BADVALUE;
    auto* m = new Material();
    m->power_ = power;
    *material = m;
    return RM_OK;
}

Result Root::LoadTexture(const char* name, Texture** texture) {
    if (!texture) return RMERR_BADVALUE;
    *texture = nullptr;
    if (!name || !*name) return RMERR_BADVALUE;
    // Tries the name as given first, then under the search folders in the order they were added.
    std::string path = ResolvePath(name);
    if (path.empty()) return RMERR_FILENOTFOUND;
    std::shared_ptr<const detail::StoredImage> image;
    const Result loaded = detail::LoadImageFile(path, &image);
    // Running out of memory keeps its own code; other loading failures become RMERR_BADFILE,
    // whatever the loader answered.
    if (loaded != RM_OK) return loaded == RMERR_BADALLOC ? RMERR_BADALLOC : RMERR_BADFILE;
    auto* t = new Texture();
    t->image_ = std::move(image);
    // Keeps the name the caller asked for, not the path it resolved to.
    t->SetName(name);
    *texture = t;
    return RM_OK;
}

Result Root::CreateTextureFromPixels(int width, int height, const uint32_t* pixels, Texture** texture) {
    if (!texture) return RMERR_BADVALUE;
    *texture = nullptr;
    // The size limit keeps the copy to at most 268,435,456 pixels, or 1 GiB.
    if (!pixels || width <= 0 || height <= 0 || width > 16384 || height > 16384) return RMERR_BADVALUE;
    // Rows are read without padding, so a 4 x 2 image takes 8 values. The texture uses this copy,
    // and the caller may free its own pixels afterwards.
    std::vector<uint32_t> copy(pixels, pixels + static_cast<size_t>(width) * height);
    auto image = detail::StoreImage(width, height, std::move(copy),
                                    std::to_string(width) + " x " + std::to_string(height));
    if (!image) return RMERR_BADALLOC;
    auto* t = new Texture();
    t->image_ = std::move(image);
    *texture = t;
    return RM_OK;
}

Result Root::CreateWrap(WrapType type, Frame* reference, float ox, float oy, float oz, float dx, float dy,
                        float dz, float ux, float uy, float uz, float ou, float ov, float su, float sv,
                        Wrap** wrap) {
    if (!wrap) return RMERR_BADVALUE;
    *wrap = nullptr;
    if (type < D3DRMWRAP_FLAT || type > D3DRMWRAP_CHROME) return RMERR_BADVALUE;
    Vector d{dx, dy, dz}, u{ux, uy, uz};
    Vector r;
    // The sideways axis. It has zero length when up and direction are parallel or either is zero,
    // so one test below covers those cases.
    VectorCrossProduct(&r, &u, &d);
    // Written as "not greater than zero" so that a NaN length is refused too.
    if (!(VectorModulus(&d) > 0) || !(VectorModulus(&r) > 0)) return RMERR_BADVALUE;
    auto* w = new Wrap();
    w->type_ = type;
    w->reference_ = reference;
    // Held until the Wrap is destroyed, where the destructor releases it.
    if (reference) reference->AddRef();
    w->origin_ = {ox, oy, oz};
    VectorNormalize(&d);
    // Up made perpendicular to the direction.
    Vector nu;
    VectorNormalize(&r);
    // Crossing the two unit axes gives a unit up. Direction (0,0,1) with up (0,1,1) gives sideways
    // (1,0,0) and a corrected up of (0,1,0).
    VectorCrossProduct(&nu, &d, &r);
    w->direction_ = d;
    w->up_ = nu;
    w->ou_ = ou, w->ov_ = ov, w->su_ = su, w->sv_ = sv;
    *wrap = w;
    return RM_OK;
}

Result Root::AddSearchPath(const char* path) {
    if (!path) return RMERR_BADVALUE;
    std::string s(path);
    size_t start = 0;
    // Splits at semicolons and skips empty parts: "a;;b" adds "a" and "b". The last part has no
    // semicolon, so its end is the string's end, and start then passes the size and stops the
    // loop.
    while (start <= s.size()) {
        size_t end = s.find(';', start);
        if (end == std::string::npos) end = s.size();
        if (end > start) searchPaths_.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return RM_OK;
}

Result Root::SetSearchPath(const char* path) {
    // The old list goes even when path is null, which leaves no search folders.
    searchPaths_.clear();
    return path ? AddSearchPath(path) : RM_OK;
}

Result Root::GetSearchPath(std::string* path) const {
    if (!path) return RMERR_BADVALUE;
    path->clear();
    for (size_t i = 0; i < searchPaths_.size(); ++i) {
        if (i) *path += ';';
        *path += searchPaths_[i];
    }
    return RM_OK;
}

std::string Root::ResolvePath(const std::string& name) const { return rm::ResolvePath(name, searchPaths_); }

Result Root::Tick(float delta) {
    // Refused before a frame has moved, so a bad step leaves the scene as it was.
    if (!std::isfinite(delta)) return RMERR_BADVALUE;
    // Move neither makes nor destroys frames, so the list stays as it is.
    for (size_t i = 0; i < sceneRoots_.size(); ++i)
        if (!sceneRoots_[i]->Parent()) sceneRoots_[i]->Move(delta);
    return RM_OK;
}

// ---------------------------------------------------------------- Light

Result Light::SetType(LightType type) {
    if (type < D3DRMLIGHT_AMBIENT || type > D3DRMLIGHT_PARALLELPOINT) return RMERR_BADVALUE;
    type_ = type;
    return RM_OK;
}
Result Light::SetColor(Color color) {
    color_ = color;
    return RM_OK;
}
Result Light::SetColorRGB(float red, float green, float blue) {
    color_ = CreateColorRGB(red, green, blue);
    return RM_OK;
}
Result Light::SetRange(float range) {
    if (!std::isfinite(range)) return RMERR_BADVALUE;
    range_ = range;
    return RM_OK;
}

// ---------------------------------------------------------------- Material

Result Material::SetPower(float power) {
    if (!std::isfinite(power)) return RMERR_BADVALUE;
    power_ = power;
    return RM_OK;
}
Result Material::SetSpecular(float red, float green, float blue) {
    specular_[0] = red, specular_[1] = green, specular_[2] = blue;
    return RM_OK;
}
Result Material::GetSpecular(float* red, float* green, float* blue) const {
    // All three pointers are required; nothing is written when one is null.
    if (!red || !green || !blue) return RMERR_BADVALUE;
    *red = specular_[0], *green = specular_[1], *blue = specular_[2];
    return RM_OK;
}
Result Material::SetEmissive(float red, float green, float blue) {
    emissive_[0] = red, emissive_[1] = green, emissive_[2] = blue;
    return RM_OK;
}
Result Material::GetEmissive(float* red, float* green, float* blue) const {
    if (!red || !green || !blue) return RMERR_BADVALUE;
    *red = emissive_[0], *green = emissive_[1], *blue = emissive_[2];
    return RM_OK;
}
Result Material::SetAmbient(float red, float green, float blue) {
    ambient_[0] = red, ambient_[1] = green, ambient_[2] = blue;
    // Records that an ambient colour was set explicitly. GetAmbient does not look at it and
    // returns the stored values either way.
    hasAmbient_ = true;
    return RM_OK;
}
Result Material::GetAmbient(float* red, float* green, float* blue) const {
    if (!red || !green || !blue) return RMERR_BADVALUE;
    *red = ambient_[0], *green = ambient_[1], *blue = ambient_[2];
    return RM_OK;
}

// ---------------------------------------------------------------- Texture

// The image leaves the store (and the renderer's copies go) with its last
// texture or cached answer.
Texture::~Texture() = default;

int Texture::GetWidth() const { return image_ ? image_->width : 0; }
int Texture::GetHeight() const { return image_ ? image_->height : 0; }

const std::vector<uint32_t>& Texture::Pixels() const {
    // A static empty vector gives the returned reference something lasting to refer to when the
    // texture has no image.
    static const std::vector<uint32_t> none;
    return image_ ? image_->pixels : none;
}

// ---------------------------------------------------------------- Wrap

Wrap::~Wrap() {
    if (reference_) reference_->Release();
}

Result Wrap::Apply(MeshBuilder* builder) {
    if (!builder) return RMERR_BADOBJECT;
    Vector r;
    // CreateWrap left up and direction perpendicular and of unit length, so this third axis needs
    // no normalizing.
    VectorCrossProduct(&r, &up_, &direction_);
    constexpr float kTwoPi = 6.28318530718f;
    constexpr float kPi = 3.14159265359f;
    auto& tc = builder->texCoords_;
    // Two floats per vertex, u at 2 * i and v at 2 * i + 1, so three vertices need six.
    tc.resize(builder->vertices_.size() * 2, 0.0f);
    for (size_t i = 0; i < builder->vertices_.size(); ++i) {
        Vector p = builder->vertices_[i];
        Vector q{p.x - origin_.x, p.y - origin_.y, p.z - origin_.z};
        float qr = VectorDotProduct(&q, &r);
        float qu = VectorDotProduct(&q, &up_);
        float qd = VectorDotProduct(&q, &direction_);
        float u = 0, v = 0;
        switch (type_) {
            case D3DRMWRAP_FLAT:
                u = qr;
                v = qu;
                break;
            case D3DRMWRAP_CYLINDER: {
                float a = std::atan2(qr, qu);
                // atan2 answers from -pi to pi; adding a full turn to negative angles makes u run
                // from 0 to 1. With qr = -1 and qu = 0, -pi/2 becomes 3pi/2 and u is 0.75.
                if (a < 0) a += kTwoPi;
                u = a / kTwoPi;
                v = qd;
                break;
            }
            default: {  // sphere and chrome
                float a = std::atan2(qr, qu);
                if (a < 0) a += kTwoPi;
                u = a / kTwoPi;
                float len = VectorModulus(&q);
                // The angle from the direction axis: v is 0 along it, 0.5 at right angles and 1
                // opposite. The clamp keeps rounding from pushing acos out of its domain, and a
                // vertex at the origin gets 0 instead of a division by zero.
                v = len > 0 ? std::acos(std::clamp(qd / len, -1.0f, 1.0f)) / kPi : 0.0f;
                break;
            }
        }
        // Scale comes before offset: u = 0.75 with scale 2 and offset 0.5 gives 1.0.
        tc[2 * i] = su_ * u - ou_;
        tc[2 * i + 1] = sv_ * v - ov_;
    }
    // Called once after the loop, since the coordinates were written without going through the
    // builder's own methods.
    builder->Changed();
    return RM_OK;
}

}  // namespace rm
