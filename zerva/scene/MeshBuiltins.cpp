// Mesh parts from X files, part lookup by dotted paths, Clone, Color and
// the texture wrap of parts.
#include <cstring>
#include <string>
#include <vector>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "KelWorld.h"
#include "SceneBuiltins.h"
#include "SceneInternal.h"
#include "scene/ProgramFiles.h"

using namespace scene_detail;

namespace {

constexpr float kMaterialPower = 5.0f;
constexpr const char* kNewPartName = "parts";

void SetNewMaterial(rm::MeshBuilder* builder) {
    rm::Root* root = HallRoot();
    rm::Material* material = nullptr;
    if (!root || rm::Failed(root->CreateMaterial(kMaterialPower, &material))) return;
    builder->SetMaterial(material);
    // Gives up the reference that CreateMaterial handed out; nothing here keeps the pointer.
    material->Release();
}

// Loads `file` into the builder, looked for beside the program, then in
// "path.xfile" (the folder of the figure that names it), then the
// executable's and the data folder.
void LoadInto(rm::MeshBuilder* builder, const char* file) {
    std::string namingFolder;
    // A null folder means that none was published; a published empty text is still passed on as an
    // empty string.
    const bool named = BroadcastText(kKeyPathXFile, &namingFolder);
    LoadModelInto(builder, file, named ? namingFolder.c_str() : nullptr);
}

// Asked only after a Load that failed, so None there means that no closer reason was recorded and
// gets the general text.
std::string ModelProblemText(rm::ModelProblem problem) {
    switch (problem) {
        case rm::ModelProblem::None:
        case rm::ModelProblem::NotModel: return "not a model";
        case rm::ModelProblem::NotFound: return "not found";
        case rm::ModelProblem::TooLarge: return "over a limit: 32 MiB per model file, counts within the file";
        case rm::ModelProblem::TimedOut: return "timed out: 60 s per model file";
        case rm::ModelProblem::OutOfMemory: return "over a limit: 1 GiB of loader memory";
        case rm::ModelProblem::NoSuchObject: return "not a model: no such object in the file";
    }
    return "not a model";
}

// Compares the first 31 characters, as names are stored.
bool NameEquals(const SceneObject* record, const char* name, size_t length) {
    // `name` may go on past `length` (one component of a dotted path), so the stored name's length
    // is compared as well: "arm" does not match a record called "armor". A longer component is cut
    // the way SetObjectName cuts it, so it still finds its record.
    size_t cut = length < kObjectNameSize - 1 ? length : kObjectNameSize - 1;
    return std::strlen(record->name) == cut && std::strncmp(record->name, name, cut) == 0;
}

// Reads and writes relative to `scene`, so `to` ends up in the same place even when the two frames
// hang under different parents.
void CopyPlacement(rm::Frame* to, rm::Frame* from, rm::Frame* scene) {
    rm::Vector position, direction, up;
    from->GetPosition(scene, &position);
    from->GetOrientation(scene, &direction, &up);
    to->SetPosition(scene, position.x, position.y, position.z);
    to->SetOrientation(scene, direction.x, direction.y, direction.z, up.x, up.y, up.z);
}

// Asks for the counts first, then fetches the data into arrays of that size. Each array has one
// element more, so data() is never null for an empty mesh and the face list has room for its end
// mark.
bool CopyGeometry(rm::MeshBuilder* from, rm::MeshBuilder* to) {
    unsigned vertexCount = 0, normalCount = 0, faceWords = 0;
    if (rm::Failed(from->GetGeometry(&vertexCount, nullptr, &normalCount, nullptr, &faceWords, nullptr))) {
        return false;
    }
    std::vector<rm::Vector> vertices(vertexCount + 1);
    std::vector<rm::Vector> normals(normalCount + 1);
    std::vector<unsigned> faces(faceWords + 1, 0);
    unsigned vertexRoom = static_cast<unsigned>(vertices.size());
    unsigned normalRoom = static_cast<unsigned>(normals.size());
    unsigned faceRoom = static_cast<unsigned>(faces.size());
    if (rm::Failed(from->GetGeometry(&vertexRoom, vertices.data(), &normalRoom, normals.data(), &faceRoom,
                                     faces.data()))) {
        return false;
    }
    // More data than was counted means the sizes cannot be relied on. The check also keeps
    // faceRoom a valid index below.
    if (vertexRoom > vertexCount || normalRoom > normalCount || faceRoom > faceWords) return false;
    // A zero ends the face list for AddFaces. With 7 words the array has 8 entries, faces[7] is
    // the mark and 8 is passed as the size.
    faces[faceRoom] = 0;
    // A mesh without faces counts as copied; its loose vertices are not carried over.
    if (faceRoom == 0) return true;
    return rm::Succeeded(to->AddFaces(vertexRoom, vertices.data(), normalRoom, normals.data(), faces.data(),
                                      faceRoom + 1, nullptr));
}

// A copy of `source` (a part) under `newParent` (null: the source's stage),
// starting where the source is. Null when no record is free.
SceneObject* CloneNode(SceneObject* newParent, SceneObject* source) {
    // Noted now because newParent is replaced by the stage further down.
    bool cloneRoot = newParent == nullptr;
    SceneObject* copy = NewObject();
    if (!copy) return nullptr;
    // The handle is the record's index in the table, so it must survive the memcpy.
    int32_t handle = copy->handle;
    // Takes over kind, name, stage, flags and scales in one go. Whatever the source owns or is
    // linked by must then be cleared, or both records would claim the same children, frames and
    // mesh.
    std::memcpy(copy, source, sizeof(SceneObject));
    copy->handle = handle;
    copy->parent = copy->firstChild = copy->nextSibling = nullptr;
    copy->window = nullptr;
    copy->textureWrapped = 0;
    // Must be null before ApplyTexture runs: that function releases the part's previous texture,
    // so a copied pointer would cancel the new reference, and deleting both records would release
    // the texture once too often.
    copy->texture = nullptr;
    copy->visual = nullptr;
    copy->frame = copy->innerFrame = nullptr;
    // The copy is not driven by the source's playback.
    copy->link = nullptr;

    // Without a valid stage the copy stays a bare record: no frames are made, and AppendChild
    // ignores a null parent.
    if (!newParent) newParent = IsKind(source->stage, kKindStage) ? source->stage : nullptr;
    rm::Root* root = HallRoot();
    rm::Frame* scene = StageSceneFrame(source);
    if (root && newParent && newParent->innerFrame && source->frame && source->innerFrame) {
        rm::Frame* outer = nullptr;
        rm::Frame* inner = nullptr;
        // The same two levels as in CreateMeshPart: the outer frame hangs in the parent's inner
        // frame, the inner one in the outer and carries the mesh.
        if (rm::Succeeded(root->CreateFrame(newParent->innerFrame, &outer))) {
            CopyPlacement(outer, source->frame, scene);
            copy->frame = outer;
            if (rm::Succeeded(root->CreateFrame(outer, &inner))) {
                CopyPlacement(inner, source->innerFrame, scene);
                copy->innerFrame = inner;
            }
        }
        rm::MeshBuilder* builder = nullptr;
        if (inner && source->visual && rm::Succeeded(root->CreateMeshBuilder(&builder))) {
            CopyGeometry(source->visual, builder);
            inner->AddVisual(builder);
            builder->SetColor(source->baseColor);
            SetNewMaterial(builder);
            copy->visual = builder;
            // Has to follow the assignments of innerFrame and visual, which MakeTextureWrap reads.
            // With textureWrapped at 0 the new mesh gets a wrap of its own.
            if (source->flags & kHasTexture) ApplyTexture(copy, source->texture);
            if (source->flags & kHasShading) {
                // Replaces the lowest three bits and keeps the builder's others: a quality of 0xD2
                // with a shading of 1 gives 0xD1.
                rm::RenderQuality quality = (builder->GetQuality() & ~7u) | source->shading;
                builder->SetQuality(quality);
                copy->shading = quality;
                copy->flags |= kHasShading;
            }
            builder->Release();
        }
        // The record holds its frames and mesh as plain pointers; from here the scene tree keeps
        // them alive, until deletion takes the outer frame out of its parent.
        if (inner) inner->Release();
        if (outer) outer->Release();
    }
    AppendChild(newParent, copy);
    // The copy of the cloned part hangs under the stage: its recorded
    // position is taken relative to that new parent.
    if (cloneRoot && copy->frame && newParent && newParent->innerFrame && newParent != source->parent) {
        rm::Vector p;
        // For example, a part at x 1 under an unrotated parent at x 5 was copied with position 1;
        // under the stage it needs 6.
        copy->frame->GetPosition(newParent->innerFrame, &p);
        copy->position[0] = p.x;
        copy->position[1] = p.y;
        copy->position[2] = p.z;
    }
    return copy;
}

// Copies the parts among `first` and its siblings, with their subtrees,
// under `newParent`. Cameras and lights are not copied (they would share
// one world object), nor is what hangs below them.
void CloneTree(SceneObject* newParent, SceneObject* first) {
    for (SceneObject* source = first; source; source = source->nextSibling) {
        if (!IsKind(source, kKindPart)) continue;
        SceneObject* copy = CloneNode(newParent, source);
        // The table is full: copying stops here, and the copies already made stay attached.
        if (!copy) return;
        if (source->firstChild) CloneTree(copy, source->firstChild);
    }
}

// The child part of that name that a load replaces. Cameras and lights
// below a part carry the empty name too; they are never reloaded.
SceneObject* FindPartChild(const SceneObject* parent, const char* name) {
    // A failed search gives -1, for which FindObject answers null, and IsKind accepts null.
    SceneObject* found = FindObject(FindChildByPath(parent, name));
    if (IsKind(found, kKindPart) || std::strchr(name, '.')) {
        return IsKind(found, kKindPart) ? found : nullptr;
    }
    // Reached by undotted names only. If a light named "" comes before a part named "", the path
    // search stops at the light and this loop goes on to the part.
    size_t length = std::strlen(name);
    for (SceneObject* child = parent->firstChild; child; child = child->nextSibling) {
        if (IsKind(child, kKindPart) && NameEquals(child, name, length)) return child;
    }
    return nullptr;
}

}  // namespace

// Resolves the file, tells the root where the model's textures may lie, then loads. Failures are
// reported under the builtin running at the time; a missing texture is reported too but does not
// make the result false.
bool LoadModelInto(rm::MeshBuilder* builder, const char* file, const char* namingFolder) {
    if (!builder || !file) return false;
    const ProgramFileSearch search = FindProgramFile(file, namingFolder);
    if (search.path.empty()) {
        ReportLoadFailure(LoadingBuiltin::Current(), file, search,
                          LoadProblemText(search.driveName ? LoadProblem::DriveName : LoadProblem::NotFound));
        return false;
    }
    // Set before Load, which looks for the textures while it reads the model.
    if (rm::Root* root = HallRoot()) {
        std::vector<std::string> before, after = ProgramFileFolders();
        if (const char* program = KelCBGetText(kKeyPathProgram); program && *program) {
            before.push_back(program);
            // The program's folder moves from the head of this list to the one searched first, so
            // the list must have it as its first entry whenever the key holds text.
            after.erase(after.begin());
        }
        root->SetModelFileFolders(std::move(before), std::move(after));
    }
    if (rm::Succeeded(builder->Load(search.path.c_str()))) {
        // The textures the model names: said as the model's own failures.
        for (const rm::ModelTextureProblem& texture : rm::LastModelTextureProblems()) {
            ProgramFileSearch where;
            where.path = texture.path;
            for (const std::string& folder : texture.lookedIn) {
                // Trailing slashes are dropped for the report: "data//" becomes "data", while "/"
                // alone stays.
                std::string trimmed = folder;
                while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
                where.lookedIn.push_back(trimmed);
            }
            ReportLoadFailure(LoadingBuiltin::Current(), texture.name.c_str(), where,
                              texture.notImage
                                  ? "not an image: BMP, PPM/PGM, PNG, TGA or JPEG within 16384 pixels a side"
                                  : "not found");
        }
        return true;
    }
    ReportLoadFailure(LoadingBuiltin::Current(), file, search, ModelProblemText(rm::LastModelProblem()));
    return false;
}

// Walks one level per dotted component and answers a handle, or -1. "arm.hand" looks for children
// named "arm", then for "hand" below them. An empty path finds the first child with an empty name.
int32_t FindChildByPath(const SceneObject* record, const char* path) {
    if (!record || !path || !record->firstChild) return -1;
    const char* dot = std::strchr(path, '.');
    if (!dot) {
        size_t length = std::strlen(path);
        for (const SceneObject* child = record->firstChild; child; child = child->nextSibling) {
            if (NameEquals(child, path, length)) return child->handle;
        }
        return -1;
    }
    size_t length = static_cast<size_t>(dot - path);
    for (const SceneObject* child = record->firstChild; child; child = child->nextSibling) {
        if (!NameEquals(child, path, length)) continue;
        int32_t found = FindChildByPath(child, dot + 1);
        // Siblings may share a name: when the first "arm" has no "hand", the next "arm" is tried.
        if (found >= 0) return found;
    }
    return -1;
}

// Answers -1 only when no record is free. A part whose frames, mesh or file failed still gets its
// handle, so callers must check `visual` before using it.
int32_t CreateMeshPart(int32_t parentHandle, const char* file) {
    SceneObject* parent = FindObject(parentHandle);
    SceneObject* part = NewPartObject(parent);
    if (!part) return -1;
    rm::Root* root = HallRoot();
    if (!parent || !parent->innerFrame || !part->stage || !root) return part->handle;

    rm::Frame* outer = nullptr;
    rm::Frame* inner = nullptr;
    rm::MeshBuilder* builder = nullptr;
    if (rm::Failed(root->CreateFrame(parent->innerFrame, &outer))) return part->handle;
    outer->SetOrientation(parent->innerFrame, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
    part->frame = outer;
    // The builder is only created once the inner frame exists, so a failure leaves either both
    // null or just the builder.
    if (rm::Succeeded(root->CreateFrame(outer, &inner)) && rm::Succeeded(root->CreateMeshBuilder(&builder))) {
        part->innerFrame = inner;
        part->visual = builder;
        builder->SetColorRGB(1.0f, 1.0f, 0.0f);
        inner->AddVisual(builder);
        part->shading = builder->GetQuality();
        if (file) LoadInto(builder, file);
        // Sent whether or not a file was given or could be loaded.
        KelCBSendValue(kKeyPartsVertexCount, static_cast<int>(builder->GetVertexCount()));
        KelCBSendValue(kKeyPartsFaceCount, static_cast<int>(builder->GetFaceCount()));
        builder->SetName(kNewPartName);
        SetNewMaterial(builder);
    } else if (inner) {
        // Without a mesh the part still keeps its inner frame, which child parts need as their
        // parent.
        part->innerFrame = inner;
    }
    if (builder) builder->Release();
    if (inner) inner->Release();
    outer->Release();
    return part->handle;
}

// Reloading a child part swaps only its mesh, so its handle, frames and children stay. Below a
// parent that is not a part, such as a stage, a new part is made each time.
int32_t LoadMeshPart(int32_t parentHandle, const char* name, const char* file) {
    SceneObject* parent = FindObject(parentHandle);
    if (!parent) return -1;
    if (!name) name = "";
    SceneObject* part = IsKind(parent, kKindPart) ? FindPartChild(parent, name) : nullptr;
    if (part) {
        if (rm::MeshBuilder* builder = part->visual) {
            // The old mesh is gone from here on, even if the load then fails.
            builder->Empty(0);
            if (file) LoadInto(builder, file);
            SetNewMaterial(builder);
        }
        part->scale = 1.0f;
    } else {
        part = FindObject(CreateMeshPart(parentHandle, file));
        if (!part) return -1;
    }
    if (part->visual) part->visual->SetName(name);
    SetObjectName(part, name);
    if (parent->stage) part->stage = parent->stage;
    return part->handle;
}

int32_t LoadMeshObject(int32_t parentHandle, const char* file) {
    if (!file) return -1;
    std::string programDirectory;
    if (BroadcastText(kKeyPathExe, &programDirectory)) {
        // LoadInto reads this key back as the naming folder, so it must be sent before the load.
        KelCBSendValue(kKeyPathXFile, programDirectory.c_str());
    }
    return LoadMeshPart(parentHandle, "", file);
}

int32_t GetPartByPath(int32_t figureHandle, const char* path) {
    SceneObject* figure = FindPart(figureHandle);
    if (!figure || !path) return -1;
    return FindChildByPath(figure, path);
}

int32_t CloneObject(int32_t handle) {
    SceneObject* source = FindPart(handle);
    if (!source) return -1;
    SceneObject* copy = CloneNode(nullptr, source);
    if (!copy) return -1;
    // The copy comes first because its children's frames are created inside its inner frame. If
    // the table fills up on the way, the handle of the partial copy is still returned.
    if (source->firstChild) CloneTree(copy, source->firstChild);
    return copy->handle;
}

void ColorObject(int32_t handle, uint32_t color) {
    SceneObject* object = FindObject(handle);
    if (!object) return;
    // A colour with a zero top byte is made opaque: 0x00FF8000 becomes 0xFFFF8000, while
    // 0x80FF8000 stays.
    if (color < 0x01000000u) color |= 0xFF000000u;
    if (IsKind(object, kKindPart)) {
        if (object->visual) object->visual->SetColor(color);
    } else if (IsKind(object, kKindLight)) {
        if (object->light) object->light->SetColor(color);
    } else if (IsKind(object, kKindStage)) {
        if (object->innerFrame) object->innerFrame->SetSceneBackground(color);
        // The stage's light gets half the background colour. The mask drops the bit each byte
        // receives from its neighbour: 0xFFFF8000 gives 0x007F4000.
        if (object->light) object->light->SetColor((color >> 1) & 0x7F7F7Fu);
    }
}

void MakeTextureWrap(SceneObject* part) {
    rm::Root* root = HallRoot();
    if (!part || !part->visual || !root) return;
    rm::Box box;
    part->visual->GetBox(&box);
    float height = box.max.y - box.min.y;
    // A flat or empty mesh has no height to spread the texture over.
    if (!(height > 0.0f)) height = 1.0f;
    rm::Wrap* wrap = nullptr;
    // The cylinder stands along y with its origin at the top of the box, and the negative scale
    // runs the texture downwards. For y from 0 to 2 the scale is -0.5: y 2 maps to 0 and y 0 to 1.
    if (rm::Failed(root->CreateWrap(rm::D3DRMWRAP_CYLINDER, part->innerFrame, 0.0f, box.max.y, 0.0f, 0.0f,
                                    1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, -1.0f / height, &wrap))) {
        return;
    }
    wrap->Apply(part->visual);
    // Set only on success, so after a failed CreateWrap the next ApplyTexture tries again.
    part->textureWrapped = 1;
    wrap->Release();
}

// Gives the part its own reference to the texture, which is released when another replaces it or
// the part is deleted. Null takes the texture off.
void ApplyTexture(SceneObject* part, rm::Texture* texture) {
    if (!part) return;
    if (!part->textureWrapped) MakeTextureWrap(part);
    if (part->visual) part->visual->SetTexture(texture);
    // Taken before the old one is released: if both are the same texture, releasing first could
    // free it.
    if (texture) texture->AddRef();
    if (part->texture) part->texture->Release();
    part->texture = texture;
}
