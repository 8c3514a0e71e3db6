// rm: the retained-mode 3D layer of zerva.
//
// A scene is a tree of frames; frames carry visuals (mesh builders, meshes)
// and lights. A viewport on a device looks at a scene from a camera frame and
// draws it with OpenGL into the device's framebuffer; `Device::Update` hands
// the last picture to the device's window (KelWinPresent).
//
// Conventions
// - Objects are reference counted. A created object starts with one
//   reference that belongs to the caller; `Release` drops it. Containers keep
//   their own references: a parent frame keeps its children, a frame its
//   visuals and lights, a mesh builder its material and texture, a viewport
//   its device and camera. So the usual pattern is "create, attach, Release".
// - Operations answer an `rm::Result`: `RM_OK` (0) or a negative error code.
//   Creators hand the new object out through a pointer argument.
// - Coordinates are left-handed with row vectors: x right, y up, z forward
//   into the screen. A point p in a frame's own coordinates is p * M in its
//   parent's, where M holds the frame's right, up and direction axes as rows
//   0..2 and its position as row 3.
// - Every frame setter and getter takes a reference frame; null means the
//   root of the frame's scene. Angles are radians.
// - Colours are 0xAARRGGBB; float colour components are 0..1.
//
// Behaviour chosen where the original library's documentation is the guide:
// - Rotation sign: a rotation of theta about an axis a is the quaternion
//   (cos theta/2, sin theta/2 * a). With row vectors a positive rotation about
//   +z turns +x towards +y (counter-clockwise on screen for a camera looking
//   along +z); about +y it turns +z towards +x.
// - Normalising a zero vector gives (1, 0, 0).
// - Perspective: the field is the half-size of the front plane's window along
//   the viewport's larger side; the smaller side gets field * small / large.
//   So for a square viewport the front-plane window spans [-field, +field] in
//   x and y, and an object of half-size s at depth z covers
//   s / z * front / field of the half-width (in pixels: that times width / 2).
// - Defaults of a new viewport: front 1.0, back 100.0, field 0.5, perspective.
// - Lighting (per vertex for Gouraud, per face for flat): colour = face colour
//   * (ambient + sum of diffuse terms) + emissive + specular, each channel
//   clamped to 1. Diffuse of a light = light colour * max(0, n . l); point
//   lights attenuate by 1 / (constant + linear d + quadratic d^2) (defaults
//   1, 0, 0) and reach up to their range (default infinite); directional
//   lights shine along their frame's +z; parallel point lights shine like a
//   directional light whose direction is taken, per object, from the light's
//   position towards the object's frame origin. Specular (materials with a
//   power above 0 and a non-black specular colour) uses the Blinn half vector
//   with exponent = power. Ambient lights add their colour. Up to 8 lights
//   other than ambient ones light a scene; further ones are ignored. Spot
//   lights: full light inside the umbra cone, fading to none at the
//   penumbra cone (both given as full cone angles).
// - Textures are sampled at the nearest texel; a textured face shows the
//   texture lit as its colour would be.
// - A mesh builder's quality and the device's quality combine by taking,
//   for each of shade, light and fill, the lower of the two.
// - Frames do not move by themselves: `SetRotation` and `SetVelocity` are
//   applied by `Frame::Move(delta)` of a scene root or by `Root::Tick(delta)`
//   (which moves every scene made by that root). Viewport::Render does not
//   move anything.
// - X files are read through Assimp in their own left-handed coordinates;
//   faces keep their polygons (not split into triangles) and the order of
//   their vertices as written; front faces are clockwise seen from the
//   viewer, as in the file format. Back faces are not drawn.
// - X files and image files are decoded in a short-lived child process, so a
//   damaged file only makes its load fail (see MeshBuilder::Load).
// - Wireframe fill draws the edges of the triangles a polygon is drawn with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct KelWindow;

namespace rm {

// ---------------------------------------------------------------- results
using Result = int;

constexpr Result RM_OK = 0;
// The original library's error numbers (HRESULTs with facility 0x876; all
// negative as 32-bit integers).
constexpr Result RMERR_BADOBJECT = static_cast<int32_t>(0x88760000u + 781);
constexpr Result RMERR_BADTYPE = static_cast<int32_t>(0x88760000u + 782);
constexpr Result RMERR_BADALLOC = static_cast<int32_t>(0x88760000u + 783);
constexpr Result RMERR_FACEUSED = static_cast<int32_t>(0x88760000u + 784);
constexpr Result RMERR_NOTFOUND = static_cast<int32_t>(0x88760000u + 785);
constexpr Result RMERR_NOTDONEYET = static_cast<int32_t>(0x88760000u + 786);
constexpr Result RMERR_FILENOTFOUND = static_cast<int32_t>(0x88760000u + 787);
constexpr Result RMERR_BADFILE = static_cast<int32_t>(0x88760000u + 788);
constexpr Result RMERR_BADDEVICE = static_cast<int32_t>(0x88760000u + 789);
constexpr Result RMERR_BADVALUE = static_cast<int32_t>(0x88760000u + 790);
constexpr Result RMERR_NOTINITIALIZED = static_cast<int32_t>(0x88760000u + 795);
constexpr Result RMERR_NOSUCHKEY = static_cast<int32_t>(0x88760000u + 796);

inline bool Succeeded(Result r) { return r >= 0; }
inline bool Failed(Result r) { return r < 0; }

// ---------------------------------------------------------------- values
struct Vector {
    float x = 0, y = 0, z = 0;
};

struct Vector4D {
    float x = 0, y = 0, z = 0, w = 0;
};

struct Quaternion {
    float s = 1;  // scalar part
    Vector v;     // vector part
};

using Matrix4D = float[4][4];  // row vectors: p' = p * M

struct Box {
    Vector min;
    Vector max;
};

using Color = uint32_t;  // 0xAARRGGBB

Color CreateColorRGB(float red, float green, float blue);  // alpha 0xFF
Color CreateColorRGBA(float red, float green, float blue, float alpha);
float ColorGetRed(Color c);
float ColorGetGreen(Color c);
float ColorGetBlue(Color c);
float ColorGetAlpha(Color c);

// ---------------------------------------------------------------- constants
// Light types.
using LightType = int;
constexpr LightType D3DRMLIGHT_AMBIENT = 0;
constexpr LightType D3DRMLIGHT_POINT = 1;
constexpr LightType D3DRMLIGHT_SPOT = 2;
constexpr LightType D3DRMLIGHT_DIRECTIONAL = 3;
constexpr LightType D3DRMLIGHT_PARALLELPOINT = 4;

// How AddRotation, AddTranslation, AddScale and AddTransform combine with the
// frame's current transform.
using CombineType = int;
constexpr CombineType D3DRMCOMBINE_REPLACE = 0;
constexpr CombineType D3DRMCOMBINE_BEFORE = 1;  // new = T * current (in own axes)
constexpr CombineType D3DRMCOMBINE_AFTER = 2;   // new = current * T (in parent axes)

// LookAt constraints: the axis the frame does not turn about.
using FrameConstraint = int;
constexpr FrameConstraint D3DRMCONSTRAIN_Z = 0;  // turn only about x and y
constexpr FrameConstraint D3DRMCONSTRAIN_Y = 1;
constexpr FrameConstraint D3DRMCONSTRAIN_X = 2;

// Render quality: shade, light and fill fields.
using RenderQuality = uint32_t;
constexpr RenderQuality D3DRMSHADE_FLAT = 0;
constexpr RenderQuality D3DRMSHADE_GOURAUD = 1;
constexpr RenderQuality D3DRMSHADE_PHONG = 2;
constexpr RenderQuality D3DRMSHADE_MASK = 7;
constexpr RenderQuality D3DRMLIGHT_OFF = 0;
constexpr RenderQuality D3DRMLIGHT_ON = 8;
constexpr RenderQuality D3DRMLIGHT_MASK = 0x38;
constexpr RenderQuality D3DRMFILL_POINTS = 0;
constexpr RenderQuality D3DRMFILL_WIREFRAME = 0x40;
constexpr RenderQuality D3DRMFILL_SOLID = 0x80;
constexpr RenderQuality D3DRMFILL_MASK = 0x1C0;
constexpr RenderQuality D3DRMRENDER_WIREFRAME = D3DRMSHADE_FLAT | D3DRMLIGHT_OFF | D3DRMFILL_WIREFRAME;
constexpr RenderQuality D3DRMRENDER_UNLITFLAT = D3DRMSHADE_FLAT | D3DRMLIGHT_OFF | D3DRMFILL_SOLID;
constexpr RenderQuality D3DRMRENDER_FLAT = D3DRMSHADE_FLAT | D3DRMLIGHT_ON | D3DRMFILL_SOLID;        // 0x88
constexpr RenderQuality D3DRMRENDER_GOURAUD = D3DRMSHADE_GOURAUD | D3DRMLIGHT_ON | D3DRMFILL_SOLID;  // 0x89
constexpr RenderQuality D3DRMRENDER_PHONG = D3DRMSHADE_PHONG | D3DRMLIGHT_ON | D3DRMFILL_SOLID;      // 0x8A

// Viewport Clear flags.
constexpr unsigned D3DRMCLEAR_TARGET = 1;
constexpr unsigned D3DRMCLEAR_ZBUFFER = 2;
constexpr unsigned D3DRMCLEAR_DIRTYRECTS = 4;
constexpr unsigned D3DRMCLEAR_ALL = 7;

// Projection types.
using ProjectionType = int;
constexpr ProjectionType D3DRMPROJECT_PERSPECTIVE = 0;
constexpr ProjectionType D3DRMPROJECT_ORTHOGRAPHIC = 1;

// Wrap types.
using WrapType = int;
constexpr WrapType D3DRMWRAP_FLAT = 0;
constexpr WrapType D3DRMWRAP_CYLINDER = 1;
constexpr WrapType D3DRMWRAP_SPHERE = 2;
constexpr WrapType D3DRMWRAP_CHROME = 3;

// Load options (only loading from a file is supported).
constexpr unsigned D3DRMLOAD_FROMFILE = 0;

// Colour models of drivers.
constexpr unsigned D3DCOLOR_MONO = 1;
constexpr unsigned D3DCOLOR_RGB = 2;

// Render bit depths of drivers.
constexpr unsigned DDBD_1 = 0x4000;
constexpr unsigned DDBD_2 = 0x2000;
constexpr unsigned DDBD_4 = 0x1000;
constexpr unsigned DDBD_8 = 0x800;
constexpr unsigned DDBD_16 = 0x400;
constexpr unsigned DDBD_24 = 0x200;
constexpr unsigned DDBD_32 = 0x100;

// Triangle raster capability: W-buffering.
constexpr unsigned D3DPRASTERCAPS_WBUFFER = 0x40000;
constexpr unsigned D3DPRASTERCAPS_ZTEST = 0x10;

// Render states of the low-level device (Direct3DDevice2 below).
constexpr unsigned D3DRENDERSTATE_ZENABLE = 7;
constexpr unsigned D3DRENDERSTATE_ZWRITEENABLE = 14;
constexpr unsigned D3DRENDERSTATE_ZFUNC = 23;
constexpr unsigned D3DZB_FALSE = 0;
constexpr unsigned D3DZB_TRUE = 1;
constexpr unsigned D3DZB_USEW = 2;
constexpr unsigned D3DCMP_NEVER = 1;
constexpr unsigned D3DCMP_LESS = 2;
constexpr unsigned D3DCMP_EQUAL = 3;
constexpr unsigned D3DCMP_LESSEQUAL = 4;
constexpr unsigned D3DCMP_GREATER = 5;
constexpr unsigned D3DCMP_NOTEQUAL = 6;
constexpr unsigned D3DCMP_GREATEREQUAL = 7;
constexpr unsigned D3DCMP_ALWAYS = 8;

// ---------------------------------------------------------------- math
// Same results as the original library's helpers. Each answers its first
// argument (or the value).
Vector* VectorAdd(Vector* d, const Vector* a, const Vector* b);
Vector* VectorSubtract(Vector* d, const Vector* a, const Vector* b);
Vector* VectorScale(Vector* d, const Vector* s, float factor);
float VectorDotProduct(const Vector* a, const Vector* b);
Vector* VectorCrossProduct(Vector* d, const Vector* a, const Vector* b);
float VectorModulus(const Vector* v);
Vector* VectorNormalize(Vector* v);  // a zero vector becomes (1, 0, 0)
Vector* VectorReflect(Vector* r, const Vector* ray, const Vector* normal);
Vector* VectorRotate(Vector* r, const Vector* v, const Vector* axis, float theta);
Quaternion* QuaternionFromRotation(Quaternion* q, const Vector* axis, float theta);
Quaternion* QuaternionMultiply(Quaternion* q, const Quaternion* a, const Quaternion* b);
// Spherical interpolation from a (alpha 0) to b (alpha 1), along the shorter
// arc; nearly equal quaternions are interpolated linearly.
Quaternion* QuaternionSlerp(Quaternion* q, const Quaternion* a, const Quaternion* b, float alpha);
// The rotation matrix of a unit quaternion (row-vector convention).
void MatrixFromQuaternion(Matrix4D m, const Quaternion* q);

// ---------------------------------------------------------------- files
// The file-name rule: "\\" is taken as "/"; when the name does not exist as
// written, each path segment is matched case-insensitively against the
// directory. Answers the existing path, or an empty string.
std::string ResolvePath(const std::string& name);
// As above, and a relative name that is not found from the current directory
// is looked up in each of `searchPaths` in order.
std::string ResolvePath(const std::string& name, const std::vector<std::string>& searchPaths);

// The longest name, joined to its folder, that a file may have (its NUL
// makes 260 bytes).
constexpr size_t kMaxNamedFileBytes = 259;
// A name that begins with a drive letter and a colon ("C:\\..."): it names
// nothing on this system.
bool IsDriveName(const std::string& name);
// Looks for the file `name` that a program or a model names. A name
// beginning with "/" is taken as it is; a drive name is never found; any
// other name is joined to each of `folders` in turn (a "/" is added where a
// folder lacks one) and found with ResolvePath (either slash, any letter
// case, ".." allowed). A join longer than kMaxNamedFileBytes is missing in
// that folder; empty folders, repeats and folders that do not exist are
// skipped. Answers the existing path, or an empty string; then `lookedIn`,
// when given, receives the folders looked in (those that exist), as given
// (it stays empty when the file is found).
// Why the last MeshBuilder::Load of this thread failed.
enum class ModelProblem {
    None,
    NotFound,      // no such file
    NotModel,      // not a model file of a known format, or damaged
    TooLarge,      // over a size or count limit of the format
    TimedOut,      // the loader took longer than its time per file
    OutOfMemory,   // the loader ran out of its memory
    NoSuchObject,  // the object named is not in the file
};
ModelProblem LastModelProblem();
// The textures the last MeshBuilder::Load of this thread named and could not
// load (the model itself loaded): the name as the model gives it, the
// folders looked in, and the file found when it was found but is no image.
struct ModelTextureProblem {
    std::string name;
    std::vector<std::string> lookedIn;
    std::string path;
    bool notImage = false;
};
const std::vector<ModelTextureProblem>& LastModelTextureProblems();

std::string FindNamedFile(const std::string& name, const std::vector<std::string>& folders,
                          std::vector<std::string>* lookedIn = nullptr);

// ---------------------------------------------------------------- objects
class Root;
class Frame;
class MeshBuilder;
class Mesh;
class Face;
class FaceArray;
class Light;
class Material;
class Texture;
class Wrap;
class Viewport;
class Device;
class Direct3DDevice2;

// Base of every object: reference count and name.
class Object {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    unsigned long AddRef();
    unsigned long Release();  // answers the remaining count; 0 destroys
    unsigned long RefCount() const { return refs_; }

    Result SetName(const char* name);  // null clears it
    const std::string& GetName() const { return name_; }
    // The class name of the original library ("Frame", "Builder", "Mesh",
    // "Face", "Light", "Material", "Texture", "Wrap", "Viewport", "Device").
    virtual const char* GetClassName() const = 0;

    Result SetAppData(uintptr_t data) {
        appData_ = data;
        return RM_OK;
    }
    uintptr_t GetAppData() const { return appData_; }

protected:
    Object() = default;
    virtual ~Object() = default;

private:
    unsigned long refs_ = 1;
    std::string name_;
    uintptr_t appData_ = 0;
};

// Something a frame can show: a mesh builder or a mesh.
class Visual : public Object {
public:
    // The builder whose geometry this visual shows (internal, for drawing).
    virtual MeshBuilder* DrawnBuilder() = 0;

protected:
    Visual() = default;
};

// ---------------------------------------------------------------- Frame
class Frame : public Object {
public:
    const char* GetClassName() const override { return "Frame"; }

    // Hierarchy. AddChild moves `child` under this frame, keeping its
    // transform relative to its parent (it is now relative to this frame);
    // the frame keeps a reference. A frame cannot become its own descendant.
    Result AddChild(Frame* child);
    Result DeleteChild(Frame* child);          // RMERR_NOTFOUND when not a child
    Result GetParent(Frame** parent);          // null (and RM_OK) for a root
    Result GetScene(Frame** scene);            // the root of the tree
    Frame* Parent() const { return parent_; }  // no reference taken
    unsigned GetChildCount() const { return static_cast<unsigned>(children_.size()); }
    Result GetChild(unsigned index, Frame** child);
    // Borrowed pointers (no reference taken); index below the count.
    Frame* ChildAt(unsigned index) const { return children_.at(index); }
    Visual* VisualAt(unsigned index) const { return visuals_.at(index); }
    Light* LightAt(unsigned index) const { return lights_.at(index); }

    // Contents. The frame keeps a reference to each visual and light; adding
    // one twice shows it once.
    Result AddVisual(Visual* visual);
    Result DeleteVisual(Visual* visual);
    unsigned GetVisualCount() const { return static_cast<unsigned>(visuals_.size()); }
    Result GetVisual(unsigned index, Visual** visual);
    Result AddLight(Light* light);
    Result DeleteLight(Light* light);
    unsigned GetLightCount() const { return static_cast<unsigned>(lights_.size()); }

    // Placement relative to `reference` (null: the scene root).
    Result SetPosition(Frame* reference, float x, float y, float z);
    Result GetPosition(Frame* reference, Vector* position);
    // Orientation: the frame's z axis along `d`, its y axis along the part of
    // `u` perpendicular to `d`. Fails (RMERR_BADVALUE) for a zero `d` or a `u`
    // parallel to `d`. Scaling of the frame is lost; position kept.
    Result SetOrientation(Frame* reference, float dx, float dy, float dz, float ux, float uy, float uz);
    Result GetOrientation(Frame* reference, Vector* direction, Vector* up);
    Result SetQuaternion(Frame* reference, const Quaternion* q);
    Result GetQuaternion(Frame* reference, Quaternion* q);

    // Incremental changes of the frame's own transform (relative to its
    // parent), combined as the CombineType says.
    Result AddRotation(CombineType combine, float x, float y, float z, float theta);
    Result AddTranslation(CombineType combine, float x, float y, float z);
    Result AddScale(CombineType combine, float sx, float sy, float sz);
    Result AddTransform(CombineType combine, const Matrix4D m);

    // The frame's transform relative to `reference` (null: the scene root).
    Result GetTransform(Frame* reference, Matrix4D m);
    // The frame's own transform relative to its parent.
    Result GetLocalTransform(Matrix4D m);

    // Motion per tick, applied by Move. The rotation axis and the velocity are
    // given relative to `reference`; they are converted to the parent's axes
    // when set. With `withRotation`, the velocity is also turned by the
    // rotation at every tick.
    Result SetRotation(Frame* reference, float x, float y, float z, float theta);
    Result GetRotation(Frame* reference, Vector* axis, float* theta);
    Result SetVelocity(Frame* reference, float x, float y, float z, bool withRotation);
    Result GetVelocity(Frame* reference, Vector* velocity, bool withRotation);
    // Applies rotation and velocity, scaled by `delta`, to this frame and all
    // its descendants.
    Result Move(float delta);

    // Turns the frame so that its z axis points at `target`'s origin (both
    // seen from `reference`); `constraint` names the axis it does not turn
    // about (D3DRMCONSTRAIN_Z keeps the roll: the turn is about x and y only,
    // and the frame's x axis stays horizontal in `reference`).
    Result LookAt(Frame* target, Frame* reference, FrameConstraint constraint);

    // Own coordinates to world (scene root) and back.
    Result Transform(Vector* dst, const Vector* src);
    Result InverseTransform(Vector* dst, const Vector* src);

    // Scene background (used when this frame is the scene a viewport renders).
    Result SetSceneBackground(Color color);
    Result SetSceneBackgroundRGB(float red, float green, float blue);
    Color GetSceneBackground() const { return background_; }
    // An image stretched over the whole viewport when it is cleared; null
    // removes it. The frame keeps a reference.
    Result SetSceneBackgroundImage(Texture* texture);
    Texture* GetSceneBackgroundImage() const { return backgroundImage_; }

private:
    friend class Root;
    friend struct FrameAccess;
    Frame() = default;
    ~Frame() override;

    Frame* parent_ = nullptr;  // not counted; the parent counts us
    std::vector<Frame*> children_;
    std::vector<Visual*> visuals_;
    std::vector<Light*> lights_;
    float local_[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    Vector rotationAxis_{0, 1, 0};
    float rotationTheta_ = 0;
    Vector velocity_;
    bool velocityWithRotation_ = false;
    Color background_ = 0xFF000000;
    Texture* backgroundImage_ = nullptr;
    Root* root_ = nullptr;  // the root that made the frame (counted)
    // The renderer's bounding sphere of the visuals of this frame and its
    // descendants, in this frame's coordinates (radius below 0: nothing to
    // draw); current while boundEpoch_ is the layer's bounds epoch.
    float bound_[4] = {0, 0, 0, -1};
    uint64_t boundEpoch_ = 0;
};

// ---------------------------------------------------------------- geometry
// Face data layout shared by GetGeometry and AddFaces: for each face its
// vertex count n, then n pairs (vertex index, normal index); a 0 ends the
// list. When AddFaces is given no normals (normalCount 0) each face lists
// only its n vertex indices.
//
// Texture coordinates belong to vertices (one pair per vertex index).

class MeshBuilder : public Visual {
public:
    const char* GetClassName() const override { return "Builder"; }
    MeshBuilder* DrawnBuilder() override { return this; }

    // Loads an X file (text, binary or compressed), replacing the builder's
    // contents: every mesh of the file, each transformed by its frames'
    // transforms. Vertices with equal position and texture coordinates are
    // shared; faces keep their polygons; material colours become face
    // colours (faces without a material are white). `name` follows the file
    // rule and the root's search path; texture files named in the X file are
    // looked up beside it first. `objectName`, when given, loads only the
    // frame or mesh of that name. On any failure the builder is left exactly
    // as it was: RMERR_FILENOTFOUND (no such file), RMERR_NOTFOUND (no such
    // object), RMERR_BADFILE (not a readable X file).
    Result Load(const char* name, const char* objectName = nullptr, unsigned options = D3DRMLOAD_FROMFILE);

    Result Scale(float sx, float sy, float sz);
    Result Translate(float tx, float ty, float tz);
    Result SetColor(Color color);  // every face
    Result SetColorRGB(float red, float green, float blue);
    Result SetMaterial(Material* material);  // every face; null removes
    Result SetTexture(Texture* texture);     // every face; null removes
    RenderQuality GetQuality() const { return quality_; }
    Result SetQuality(RenderQuality quality);  // default D3DRMRENDER_GOURAUD
    Result SetPerspective(bool perspective) {
        perspective_ = perspective;
        return RM_OK;
    }

    // Geometry. Each count pointer carries in the capacity of its array (when
    // the array is given) and carries out the amount the builder holds; a too
    // small array answers RMERR_BADVALUE and writes nothing. `faceDataSize`
    // counts 32-bit words without the ending 0 (the face data written is
    // always followed by a 0 when room for it is given). Null arrays ask
    // only for the counts.
    Result GetGeometry(unsigned* vertexCount, Vector* vertices, unsigned* normalCount, Vector* normals,
                       unsigned* faceDataSize, unsigned* faceData);
    // Adds vertices, normals and faces. Every index is checked; bad data
    // answers RMERR_BADVALUE and adds nothing. `faceData` must end with a 0;
    // the sized form stops at the end of the span as well.
    Result AddFaces(unsigned vertexCount, const Vector* vertices, unsigned normalCount, const Vector* normals,
                    const unsigned* faceData, FaceArray** faces = nullptr);
    Result AddFaces(unsigned vertexCount, const Vector* vertices, unsigned normalCount, const Vector* normals,
                    const unsigned* faceData, size_t faceDataWords, FaceArray** faces);
    int AddVertex(float x, float y, float z);  // answers the index, or -1
    int AddNormal(float x, float y, float z);
    // Adds one face over existing vertex indices (normals: one per vertex, or
    // none to compute a face normal). Answers the face through `face`.
    Result AddFaceIndices(const std::vector<unsigned>& vertexIndices,
                          const std::vector<unsigned>& normalIndices, Face** face = nullptr);
    Result SetVertex(unsigned index, float x, float y, float z);
    Result GetVertex(unsigned index, Vector* position);
    Result SetNormal(unsigned index, float x, float y, float z);
    Result GetNormal(unsigned index, Vector* normal);
    Result SetTextureCoordinates(unsigned vertexIndex, float u, float v);
    Result GetTextureCoordinates(unsigned vertexIndex, float* u, float* v);
    // Replaces the normals by smooth vertex normals (faces meeting at an angle
    // above `crease` radians keep separate normals; 0 means every shared
    // vertex is smoothed).
    Result GenerateNormals(float crease = 0);
    // Removes all vertices, normals and faces, and the texture and material
    // given to faces still to come (flags unused).
    Result Empty(unsigned flags = 0);
    // The bounding box of the vertices; a zero box for an empty builder.
    Result GetBox(Box* box);

    unsigned GetVertexCount() const { return static_cast<unsigned>(vertices_.size()); }
    unsigned GetNormalCount() const { return static_cast<unsigned>(normals_.size()); }
    unsigned GetFaceCount() const { return static_cast<unsigned>(faces_.size()); }
    Result GetFace(unsigned index, Face** face);
    Result GetFaces(FaceArray** faces);

    // A mesh that holds a copy of the builder's current geometry.
    Result CreateMesh(Mesh** mesh);

    // Internal face record (public so that Face and the renderer can read it).
    struct FaceRecord {
        std::vector<unsigned> vertexIndices;
        std::vector<unsigned> normalIndices;  // same length as vertexIndices
        Color color = 0xFFFFFFFF;
        Material* material = nullptr;  // counted
        Texture* texture = nullptr;    // counted
        Vector faceNormal;             // from the vertex positions
    };
    const std::vector<Vector>& Vertices() const { return vertices_; }
    const std::vector<Vector>& Normals() const { return normals_; }
    const std::vector<FaceRecord>& Faces() const { return faces_; }
    const std::vector<float>& TexCoords() const { return texCoords_; }  // u, v per vertex
    uint64_t Generation() const { return generation_; }                 // grows on every change

private:
    friend class Root;
    friend class Face;
    friend class Wrap;
    friend struct BuilderAccess;
    MeshBuilder() = default;
    ~MeshBuilder() override;
    void Changed();
    void CopyFrom(const MeshBuilder& other);

    Root* root_ = nullptr;  // counted
    std::vector<Vector> vertices_;
    std::vector<Vector> normals_;
    std::vector<float> texCoords_;
    std::vector<FaceRecord> faces_;
    RenderQuality quality_ = D3DRMRENDER_GOURAUD;
    bool perspective_ = false;
    Color defaultColor_ = 0xFFFFFFFF;      // for faces added later
    Material* defaultMaterial_ = nullptr;  // counted
    Texture* defaultTexture_ = nullptr;    // counted
    uint64_t generation_ = 1;
    uint64_t structure_ = 1;  // grows when faces are removed (Empty)
public:
    void* gpu_ = nullptr;  // renderer's cache; internal
};

// A snapshot of a builder's geometry, shown as a visual.
class Mesh : public Visual {
public:
    const char* GetClassName() const override { return "Mesh"; }
    MeshBuilder* DrawnBuilder() override { return builder_; }
    Result GetBox(Box* box);
    unsigned GetGroupCount() const { return 1; }
    Result SetGroupColor(unsigned group, Color color);
    Result SetGroupColorRGB(unsigned group, float red, float green, float blue);
    Result SetGroupQuality(unsigned group, RenderQuality quality);
    RenderQuality GetGroupQuality(unsigned group) const;
    Result SetGroupMaterial(unsigned group, Material* material);
    Result SetGroupTexture(unsigned group, Texture* texture);
    Result Scale(float sx, float sy, float sz);
    Result Translate(float tx, float ty, float tz);
    unsigned GetVertexCount() const;
    unsigned GetFaceCount() const;

    MeshBuilder* Builder() const { return builder_; }  // internal
private:
    friend class MeshBuilder;
    Mesh() = default;
    ~Mesh() override;
    MeshBuilder* builder_ = nullptr;  // private copy, counted
};

// One face of a mesh builder. Stays valid while the builder lives and the
// face is not emptied away; afterwards every call answers RMERR_BADOBJECT.
class Face : public Object {
public:
    const char* GetClassName() const override { return "Face"; }
    int GetVertexCount() const;
    Result GetVertex(unsigned index, Vector* position, Vector* normal);
    int GetVertexIndex(unsigned index) const;  // -1 when out of range
    Result GetNormal(Vector* normal);          // the face normal
    Result SetColor(Color color);
    Result SetColorRGB(float red, float green, float blue);
    Color GetColor() const;
    Result SetMaterial(Material* material);
    Result SetTexture(Texture* texture);
    Result GetTextureCoordinates(unsigned index, float* u, float* v);

private:
    friend class MeshBuilder;
    Face() = default;
    ~Face() override;
    MeshBuilder::FaceRecord* Record() const;
    MeshBuilder* builder_ = nullptr;  // counted
    unsigned index_ = 0;
    uint64_t structure_ = 0;
};

class FaceArray : public Object {
public:
    const char* GetClassName() const override { return "FaceArray"; }
    unsigned GetSize() const { return static_cast<unsigned>(faces_.size()); }
    Result GetElement(unsigned index, Face** face);

private:
    friend class MeshBuilder;
    FaceArray() = default;
    ~FaceArray() override;
    std::vector<Face*> faces_;
};

// ---------------------------------------------------------------- Light
class Light : public Object {
public:
    const char* GetClassName() const override { return "Light"; }
    Result SetType(LightType type);
    LightType GetType() const { return type_; }
    Result SetColor(Color color);
    Result SetColorRGB(float red, float green, float blue);
    Color GetColor() const { return color_; }
    Result SetRange(float range);  // point lights: no light beyond; <= 0 means infinite
    float GetRange() const { return range_; }
    Result SetConstantAttenuation(float a) {
        attenuation_[0] = a;
        return RM_OK;
    }
    Result SetLinearAttenuation(float a) {
        attenuation_[1] = a;
        return RM_OK;
    }
    Result SetQuadraticAttenuation(float a) {
        attenuation_[2] = a;
        return RM_OK;
    }
    float GetConstantAttenuation() const { return attenuation_[0]; }
    float GetLinearAttenuation() const { return attenuation_[1]; }
    float GetQuadraticAttenuation() const { return attenuation_[2]; }
    // Spot lights are lit as point lights inside the penumbra cone.
    Result SetUmbra(float angle) {
        umbra_ = angle;
        return RM_OK;
    }
    Result SetPenumbra(float angle) {
        penumbra_ = angle;
        return RM_OK;
    }
    float GetUmbra() const { return umbra_; }
    float GetPenumbra() const { return penumbra_; }

private:
    friend class Root;
    Light() = default;
    LightType type_ = D3DRMLIGHT_AMBIENT;
    Color color_ = 0xFFFFFFFF;
    float range_ = 0;
    float attenuation_[3] = {1, 0, 0};
    float umbra_ = 0.4f;
    float penumbra_ = 0.5f;
};

// ---------------------------------------------------------------- Material
class Material : public Object {
public:
    const char* GetClassName() const override { return "Material"; }
    Result SetPower(float power);
    float GetPower() const { return power_; }
    Result SetSpecular(float red, float green, float blue);
    Result GetSpecular(float* red, float* green, float* blue) const;
    Result SetEmissive(float red, float green, float blue);
    Result GetEmissive(float* red, float* green, float* blue) const;
    // Reflectance of ambient light; by default the face colour is used.
    Result SetAmbient(float red, float green, float blue);
    Result GetAmbient(float* red, float* green, float* blue) const;
    bool HasAmbient() const { return hasAmbient_; }

private:
    friend class Root;
    Material() = default;
    float power_ = 0;
    float specular_[3] = {0, 0, 0};
    float emissive_[3] = {0, 0, 0};
    float ambient_[3] = {1, 1, 1};
    bool hasAmbient_ = false;
};

// ---------------------------------------------------------------- Texture
namespace detail {
struct StoredImage;
}

class Texture : public Object {
public:
    const char* GetClassName() const override { return "Texture"; }
    int GetWidth() const;
    int GetHeight() const;
    // 0xAARRGGBB pixels, rows from the top; shared with every texture of the
    // same image (see kTextureStoreBytes).
    const std::vector<uint32_t>& Pixels() const;
    // Accepted for compatibility; colour reduction does not apply here.
    Result SetShades(unsigned) { return RM_OK; }
    Result SetColors(unsigned) { return RM_OK; }

    // The stored image (internal, for drawing).
    const std::shared_ptr<const detail::StoredImage>& Image() const { return image_; }

private:
    friend class Root;
    Texture() = default;
    ~Texture() override;
    std::shared_ptr<const detail::StoredImage> image_;
};

// ---------------------------------------------------------------- Wrap
// Computes texture coordinates for the vertices of a mesh builder.
// The wrap has an origin o, a direction d, an up vector u (made perpendicular
// to d) and r = u x d. They are taken in the builder's own coordinates: the
// reference frame is meant to be the frame that shows the builder (as the
// figure loader uses it), and is kept only for the record. For a vertex p,
// q = p - o:
// - flat:     u = su * (q . r) - ou,              v = sv * (q . u) - ov
// - cylinder: u = su * atan2(q . r, q . u) / 2pi - ou (0..1 around d from u),
//             v = sv * (q . d) - ov
// - sphere:   u as cylinder, v = sv * (angle between q and d) / pi - ov
class Wrap : public Object {
public:
    const char* GetClassName() const override { return "Wrap"; }
    Result Apply(MeshBuilder* builder);
    WrapType GetType() const { return type_; }

private:
    friend class Root;
    Wrap() = default;
    ~Wrap() override;
    WrapType type_ = D3DRMWRAP_FLAT;
    Frame* reference_ = nullptr;  // counted; null: the builder's own coordinates
    Vector origin_, direction_{0, 0, 1}, up_{0, 1, 0};
    float ou_ = 0, ov_ = 0, su_ = 1, sv_ = 1;
};

// ---------------------------------------------------------------- drivers
// One rendering driver: an EGL device of the machine.
struct DriverDesc {
    std::string name;       // the GL renderer string, at most 49 characters
    bool hardware = false;  // false for EGL_MESA_device_software
    unsigned colorModel = D3DCOLOR_RGB;
    unsigned renderDepths = DDBD_16 | DDBD_24 | DDBD_32;
    unsigned triangleRasterCaps = D3DPRASTERCAPS_ZTEST;
    // Injected lists only: false makes device creation on this driver fail.
    bool creatable = true;
};

// The drivers of the machine, enumerated once per process (or the injected
// list). Answers RMERR_NOTFOUND with an empty list when there is none.
Result EnumerateDrivers(std::vector<DriverDesc>* drivers);
// Replaces the enumeration by `drivers` (tests and world-library tests);
// null restores the machine's devices. Devices created on an injected
// creatable driver draw with the machine's first real driver.
void SetDriverListOverride(const std::vector<DriverDesc>* drivers);

// ---------------------------------------------------------------- Device
// The window-device face of a device (the device itself).
class WinDevice : public Object {
public:
    // Presents the last picture again (what a window's paint needs).
    virtual Result HandlePaint() = 0;
    virtual Result HandleActivate(unsigned) { return RM_OK; }

protected:
    WinDevice() = default;
};

// The low-level face of a device: capabilities and depth-buffer states.
struct DeviceDesc {
    unsigned colorModel = 0;
    unsigned triangleRasterCaps = 0;
    unsigned renderDepths = 0;
};

class Direct3DDevice2 : public Object {
public:
    const char* GetClassName() const override { return "Direct3DDevice2"; }
    // Hardware and software descriptions; a software driver has a zero
    // hardware description (colour model 0).
    Result GetCaps(DeviceDesc* hardware, DeviceDesc* software);
    // D3DRENDERSTATE_ZENABLE (D3DZB_FALSE, D3DZB_TRUE, D3DZB_USEW -- W is
    // treated as a depth buffer), D3DRENDERSTATE_ZWRITEENABLE, ZFUNC.
    Result SetRenderState(unsigned state, unsigned value);
    Result GetRenderState(unsigned state, unsigned* value);

private:
    friend class Device;
    Direct3DDevice2() = default;
    ~Direct3DDevice2() override;
    Device* device_ = nullptr;  // counted
};

class Device : public WinDevice {
public:
    const char* GetClassName() const override { return "Device"; }
    // Presents the last rendered picture to the window (KelWinPresent).
    Result Update();
    Result SetQuality(RenderQuality quality);  // default D3DRMRENDER_FLAT
    RenderQuality GetQuality() const { return quality_; }
    unsigned GetWidth() const { return static_cast<unsigned>(width_); }
    unsigned GetHeight() const { return static_cast<unsigned>(height_); }
    int GetDriverIndex() const { return driverIndex_; }
    KelWindow* GetWindow() const { return window_; }
    Result GetWinDevice(WinDevice** winDevice);  // AddRef'd self
    Result GetDirect3DDevice2(Direct3DDevice2** device);
    Result HandlePaint() override;
    // The picture drawn so far (0xAARRGGBB, rows from the top); what Update
    // presents. Valid until the next Clear or Render.
    const std::vector<uint32_t>& Picture();
    // Depth buffering on/off (D3DRENDERSTATE_ZENABLE).
    bool DepthEnabled() const { return zEnable_ != D3DZB_FALSE; }

    void* gpu_ = nullptr;  // renderer's per-device state; internal
private:
    friend class Root;
    friend class Viewport;
    friend class Direct3DDevice2;
    Device() = default;
    ~Device() override;
    KelWindow* window_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int driverIndex_ = 0;
    RenderQuality quality_ = D3DRMRENDER_FLAT;
    unsigned zEnable_ = D3DZB_TRUE;
    unsigned zWrite_ = 1;
    unsigned zFunc_ = D3DCMP_LESSEQUAL;
    std::vector<uint32_t> picture_;
    bool pictureValid_ = false;
};

// ---------------------------------------------------------------- Viewport
class Viewport : public Object {
public:
    const char* GetClassName() const override { return "Viewport"; }
    // Clears to the background colour, or the background image, of the scene
    // the camera frame belongs to; flags as D3DRMCLEAR_*.
    Result Clear(unsigned flags = D3DRMCLEAR_ALL);
    // Draws `scene` and its descendants into the device's framebuffer, as
    // seen from the camera frame, lit by every light of the whole tree
    // `scene` belongs to. Does not clear and does not move frames.
    Result Render(Frame* scene);
    // Marks a rectangle for the next Update (the whole picture is presented
    // anyway; the rectangle is clamped and recorded).
    Result ForceUpdate(int x1, int y1, int x2, int y2);
    unsigned GetWidth() const { return static_cast<unsigned>(width_); }
    unsigned GetHeight() const { return static_cast<unsigned>(height_); }
    int GetX() const { return x_; }
    int GetY() const { return y_; }
    Result SetFront(float front);  // > 0
    Result SetBack(float back);    // > front
    Result SetField(float field);  // > 0
    float GetFront() const { return front_; }
    float GetBack() const { return back_; }
    float GetField() const { return field_; }
    Result SetProjection(ProjectionType type);
    ProjectionType GetProjection() const { return projection_; }
    Result SetCamera(Frame* camera);
    Result GetCamera(Frame** camera);
    Result GetDevice(Device** device);
    // A world point (scene-root coordinates) to the screen: x, y in pixels
    // of the viewport (y down), z in 0..1 between front and back plane, w
    // the point's depth in camera coordinates. RMERR_BADVALUE for a point
    // at or behind the camera.
    Result Transform(Vector4D* screen, const Vector* world);

private:
    friend class Root;
    Viewport() = default;
    ~Viewport() override;
    Device* device_ = nullptr;  // counted
    Frame* camera_ = nullptr;   // counted
    int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
    float front_ = 1.0f, back_ = 100.0f, field_ = 0.5f;
    ProjectionType projection_ = D3DRMPROJECT_PERSPECTIVE;
    int forced_[4] = {0, 0, 0, 0};  // the last ForceUpdate rectangle
};

// ---------------------------------------------------------------- Root
// Frames and mesh builders keep a reference to the root that made them, so
// releasing the caller's reference of the root is safe at any time.
class Root : public Object {
public:
    const char* GetClassName() const override { return "Direct3DRM"; }

    Result CreateFrame(Frame* parent, Frame** frame);  // parent null: a new scene root
    Result CreateMeshBuilder(MeshBuilder** builder);
    Result CreateLight(LightType type, Color color, Light** light);
    Result CreateLightRGB(LightType type, float red, float green, float blue, Light** light);
    Result CreateMaterial(float power, Material** material);
    // Loads BMP, PPM/PGM, PNG, TGA or JPEG through the search path.
    Result LoadTexture(const char* name, Texture** texture);
    // A texture from pixels (0xAARRGGBB, rows from the top).
    Result CreateTextureFromPixels(int width, int height, const uint32_t* pixels, Texture** texture);
    Result CreateWrap(WrapType type, Frame* reference, float ox, float oy, float oz, float dx, float dy,
                      float dz, float ux, float uy, float uz, float ou, float ov, float su, float sv,
                      Wrap** wrap);
    // A device drawing `width` by `height` pixels for driver `driverIndex`
    // (an index into EnumerateDrivers), presenting to `window` (may be null:
    // then Update only keeps the picture). Fails with RMERR_BADDEVICE when
    // the driver does not exist or cannot draw (when the renderer's shaders
    // do not compile or link on it, after a notice naming the shader with
    // the driver's log), RMERR_BADVALUE for a size outside 1..4096.
    Result CreateDeviceFromWindow(KelWindow* window, int driverIndex, int width, int height, Device** device);
    Result CreateViewport(Device* device, Frame* camera, int x, int y, int width, int height,
                          Viewport** viewport);

    // Model search path: directories tried, in order, for relative names.
    Result AddSearchPath(const char* path);
    Result SetSearchPath(const char* path);  // ";"-separated list; replaces
    // The search path as one ";"-separated string.
    Result GetSearchPath(std::string* path) const;
    const std::vector<std::string>& SearchPaths() const { return searchPaths_; }
    // The file rule plus this root's search path (see rm::ResolvePath).
    std::string ResolvePath(const std::string& name) const;
    // Where MeshBuilder::Load looks for the texture files a model names:
    // the folders of `before`, then the model's own folder, then those of
    // `after` (see FindNamedFile), and last through the search path. Both
    // empty unless set.
    void SetModelFileFolders(std::vector<std::string> before, std::vector<std::string> after) {
        modelFoldersBefore_ = std::move(before);
        modelFoldersAfter_ = std::move(after);
    }
    const std::vector<std::string>& ModelFoldersBefore() const { return modelFoldersBefore_; }
    const std::vector<std::string>& ModelFoldersAfter() const { return modelFoldersAfter_; }

    // Moves every scene root made by this root (Frame::Move).
    Result Tick(float delta);

private:
    friend Result Direct3DRMCreate(Root** root);
    friend class Frame;
    Root() = default;
    ~Root() override;
    std::vector<std::string> searchPaths_;
    std::vector<std::string> modelFoldersBefore_, modelFoldersAfter_;
    std::vector<Frame*> sceneRoots_;  // every frame made here, not counted; frames remove themselves
};

// Creates the root object.
Result Direct3DRMCreate(Root** root);

// Render targets: the pixels (width x height) of all live devices together
// stay within this budget, 64 Mi pixels (about 1 GiB of colour, depth and
// picture buffers). A device that would pass it is not made: RMERR_BADALLOC.
constexpr long long kMaxDevicePixels = 64ll << 20;
// The pixels of the live devices.
long long DevicePixelsInUse();
// The budget in force (kMaxDevicePixels unless set; tests set smaller ones).
long long MaxDevicePixels();
void SetMaxDevicePixels(long long pixels);

// Decoded texture images live in one resident store: identical images (same
// size and pixels) are kept once and shared by every texture showing them,
// and the store's images together with the loader's cached answers stay
// within this budget, 1 GiB. An image that does not fit even after the
// cached answers made room is not kept: LoadTexture and
// CreateTextureFromPixels answer RMERR_BADALLOC after a notice.
constexpr size_t kTextureStoreBytes = size_t(1) << 30;
// Bytes of the images in the store (each distinct image once).
size_t TextureStoreBytes();
// The budget in force (kTextureStoreBytes unless set; tests set smaller ones).
size_t TextureStoreBudget();
void SetTextureStoreBudget(size_t bytes);

// Bounds the waits of the X-file and image loader beyond its own limit
// (60 s per file). Before each request the loader calls
// `millisecondsLeft(user)`: how long the request may wait at most (negative:
// no further bound). A request cut short by it fails without being cached,
// and `cutShort(path, user)` (when set) is told the file. The headless run
// sets it from --timeout and --stall; null removes it.
struct LoadWaitBound {
    long long (*millisecondsLeft)(void* user) = nullptr;
    void (*cutShort)(const char* path, void* user) = nullptr;
    void* user = nullptr;
};
void SetLoadWaitBound(const LoadWaitBound& bound);
// Called about every 20 ms while the loader is waited for (the window keeps
// its events going there); answering false stops the wait: the load fails
// uncached. Null: none.
void SetLoadWaitHook(bool (*keepWaiting)());

}  // namespace rm
