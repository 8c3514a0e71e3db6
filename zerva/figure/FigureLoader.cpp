// The figure loader: builds a figure's records and frames from ADF text.
#include <cstring>
#include <string>

#include "BroadcastKeys.h"
#include "KelUtils.h"
#include "KelWindow.h"
#include "KelWorld.h"
#include "figure/Figure.h"
#include "rm/rm.h"
#include "scene/MotionPlayer.h"
#include "scene/ProgramFiles.h"
#include "scene/ObjectTable.h"

namespace {

// Longer part paths are cut to this many characters without a report.
constexpr size_t kMaxNamePath = 1023;

// Null while no hall is published. Callers then skip the rendering work but still fill in the
// records.
rm::Root* HallRoot() {
    _KelHall* hall = PublishedHall();
    return hall ? hall->d3drm : nullptr;
}

rm::Frame* StageSceneFrame(const SceneObject* record) {
    return record && record->stage ? record->stage->frame : nullptr;
}

// What the statements of one file act on.
struct LoaderState {
    // Part paths start from this record, whichever part is current.
    SceneObject* root = nullptr;
    std::string directory;  // the ADF file's directory, ending in a separator
    // Kept apart from partName because an empty quoted name still counts as given; only a cleared
    // statement resets it.
    bool hasPartName = false;
    std::string partName;
    // Null until a filename statement loads a part, and again after a failed one. A new partsname
    // leaves it alone, so statements before the next filename still act on the old part.
    SceneObject* part = nullptr;  // the current part
    bool outOfRecords = false;    // a part found no record: the load ends
};

// A child's offset is multiplied by its parent's factors, not its own: x = 2 under wScale 3 and
// scale 0.5 lands at 2 * 3 * 0.5 = 3. Only a part without a parent uses its own factors, relative
// to the stage frame.
void PlacePart(SceneObject* part) {
    if (!part->frame) return;
    SceneObject* parent = part->parent;
    const float* p = part->position;
    if (parent) {
        part->frame->SetPosition(parent->innerFrame, p[0] * parent->wScale * parent->scale,
                                 p[1] * parent->hScale * parent->scale,
                                 p[2] * parent->dScale * parent->scale);
    } else {
        part->frame->SetPosition(StageSceneFrame(part), p[0] * part->wScale * part->scale,
                                 p[1] * part->hScale * part->scale, p[2] * part->dScale * part->scale);
    }
}

// Takes a forward axis `d` and an up axis `u`. Besides turning the inner frame, this replaces the
// stored position with its inverse transform through the outer frame, so the order of position and
// direction statements matters: a later position overwrites the moved one.
void Orient(SceneObject* part, const float* d, const float* u) {
    if (part->innerFrame) {
        rm::Frame* parentInner = part->parent ? part->parent->innerFrame : nullptr;
        part->innerFrame->SetOrientation(parentInner, d[0], d[1], d[2], u[0], u[1], u[2]);
        if (part->frame) {
            rm::Vector stored{part->position[0], part->position[1], part->position[2]};
            rm::Vector moved;
            part->frame->InverseTransform(&moved, &stored);
            part->position[0] = moved.x;
            part->position[1] = moved.y;
            part->position[2] = moved.z;
            part->frame->SetPosition(part->parent ? parentInner : StageSceneFrame(part), moved.x, moved.y,
                                     moved.z);
        }
    }
    // Reached without an inner frame too, so the record keeps the rotation even when nothing could
    // be turned.
    QuaternionFromAxes(d, u, part->rotation);
    part->flags |= kHasQuaternion;
}

// Stretches the visual by the three factors, but stores the single `value` in the record. The
// scanner has already raised anything below 0.01 to 0.01, so zero and negative factors do not get
// here.
void ScaleFactor(SceneObject* part, float* field, uint32_t bit, float sx, float sy, float sz, float value) {
    if (part->visual) part->visual->Scale(sx, sy, sz);
    *field = value;
    part->flags |= bit;
}

// The first switch handles statements that depend on the part name; the second needs a current
// part. Statements before the first loaded part, or after one that failed to load, are dropped.
void Apply(LoaderState& state, const AdfStatement& statement) {
    SceneObject* part = state.part;
    const float* v = statement.values;
    switch (statement.key) {
        case AdfKey::PartName:
            state.hasPartName = !statement.cleared;
            state.partName = statement.cleared ? std::string() : statement.text;
            return;
        case AdfKey::FileName:
            if (!state.hasPartName) return;
            state.part =
                FindPart(LoadPartByPath(state.root->handle, state.partName.c_str(), statement.text.c_str()));
            // An unloadable mesh costs only its own part, and the figure goes on. A full table
            // ends the load, since later parts would find no record either.
            if (!state.part && !ObjectTableHasRoom()) state.outOfRecords = true;
            return;
        case AdfKey::Texture: {
            // Stricter than the other part statements: after a cleared partsname the old part
            // still takes a position or scale, but no texture.
            if (!state.hasPartName || !part) return;
            // Looked for beside the program, then beside the ADF file.
            const ProgramFileSearch search = FindProgramFile(statement.text.c_str(), state.directory.c_str());
            SetPartTexture(part, search.path.c_str());
            // Records that the file named a texture, not that one was loaded; the failures below
            // leave the bit set.
            part->flags |= kHasTexture;
            if (search.path.empty()) {
                ReportLoadFailure(
                    "LoadAdf", statement.text.c_str(), search,
                    LoadProblemText(search.driveName ? LoadProblem::DriveName : LoadProblem::NotFound));
            } else if (!part->texture) {
                ReportLoadFailure("LoadAdf", statement.text.c_str(), search,
                                  "not an image: BMP, PPM/PGM, PNG, TGA or JPEG within 16384 pixels a side");
            }
            return;
        }
        default: break;
    }
    if (!part) return;
    switch (statement.key) {
        case AdfKey::Quaternion: {
            if (!part->innerFrame) return;
            // The file gives the scalar first, so (1, 0, 0, 0) means no rotation. The reference is
            // the part's own outer frame, whereas Orient measures against the parent's inner
            // frame.
            rm::Quaternion q{v[0], {v[1], v[2], v[3]}};
            part->innerFrame->SetQuaternion(part->frame, &q);
            std::memcpy(part->rotation, v, sizeof part->rotation);
            part->flags |= kHasQuaternion;
            return;
        }
        case AdfKey::Position:
            std::memcpy(part->position, v, sizeof part->position);
            part->flags |= kHasPosition;
            // Uses the scale factors as they stand now; a scale statement read later does not
            // place the part again. Without a visual the position is only recorded.
            if (part->visual) PlacePart(part);
            return;
        case AdfKey::Direction: Orient(part, v, v + 3); return;
        case AdfKey::Scale:
            if (!part->visual) return;
            ScaleFactor(part, &part->scale, kHasScale, v[0], v[0], v[0], v[0]);
            return;
        case AdfKey::WScale: ScaleFactor(part, &part->wScale, kHasWScale, v[0], 1.0f, 1.0f, v[0]); return;
        case AdfKey::HScale: ScaleFactor(part, &part->hScale, kHasHScale, 1.0f, v[0], 1.0f, v[0]); return;
        case AdfKey::DScale: ScaleFactor(part, &part->dScale, kHasDScale, 1.0f, 1.0f, v[0], v[0]); return;
        case AdfKey::Reflex:
            if (!part->visual) return;
            ApplyReflex(part, v[0]);
            part->flags |= kHasReflex;
            return;
        case AdfKey::Shading: {
            if (!part->visual) return;
            // Replaces the low three bits and keeps the rest: 0xCA with a file value of 1 becomes
            // 0xC8 | 1 = 0xC9. Higher bits in the file's value can be set this way but not
            // cleared.
            rm::RenderQuality quality = (part->visual->GetQuality() & ~7u) | statement.hex;
            part->visual->SetQuality(quality);
            // The record holds the merged quality, not the number from the file.
            part->shading = quality;
            part->flags |= kHasShading;
            return;
        }
        case AdfKey::BaseColor:
            if (!part->visual) return;
            part->visual->SetColor(statement.hex);
            part->baseColor = statement.hex;
            part->flags |= kHasBaseColor;
            return;
        default: return;
    }
}

}  // namespace

// Splits at the last dot: "body.arm.hand" looks up "body.arm" below the root and loads "hand"
// under it, while a name without a dot goes directly under the root. The parent must therefore be
// loaded before its children; otherwise the answer is -1.
int LoadPartByPath(int rootHandle, const char* path, const char* file) {
    SceneObject* root = FindObject(rootHandle);
    if (!root || !path) return -1;
    std::string name(path, strnlen(path, kMaxNamePath));
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return LoadMeshPart(rootHandle, name.c_str(), file);
    int32_t parent = FindChildByPath(root, name.substr(0, dot).c_str());
    if (parent < 0) return -1;
    return LoadMeshPart(parent, name.substr(dot + 1).c_str(), file);
}

void SetPartTexture(SceneObject* part, const char* path) {
    if (!part) return;
    if (part->texture) part->texture->Release();
    // Cleared at once, so that the released pointer cannot be used or released again further down.
    part->texture = nullptr;
    rm::Texture* texture = nullptr;
    rm::Root* root = HallRoot();
    if (path && root) {
        std::string resolved = rm::ResolvePath(path);
        if (resolved.empty() || rm::Failed(root->LoadTexture(resolved.c_str(), &texture))) texture = nullptr;
    }
    // A texture that cannot be loaded leaves the part without one.
    ApplyTexture(part, texture);
    if (texture) texture->Release();
}

// Stores the factor first, so the record has it even when no material can be made. The material's
// ambient colour comes from face 0 alone, standing for the whole visual, and is read once, at this
// call.
void ApplyReflex(SceneObject* part, float reflex) {
    if (!part) return;
    part->reflex = reflex;
    rm::Root* root = HallRoot();
    if (!part->visual || !root) return;
    rm::Face* face = nullptr;
    if (rm::Failed(part->visual->GetFace(0, &face)) || !face) return;
    rm::Color color = face->GetColor();
    face->Release();
    const float red = static_cast<float>((color >> 16) & 0xFF);
    const float green = static_cast<float>((color >> 8) & 0xFF);
    const float blue = static_cast<float>(color & 0xFF);
    rm::Material* material = nullptr;
    if (rm::Failed(root->CreateMaterial(5.0f * reflex, &material)) || !material) return;
    material->SetSpecular(reflex, reflex, reflex);
    material->SetEmissive(0.0f, 0.0f, 0.0f);
    // Up to 1 the colour bytes simply map to 0..1. Above that the ambient part dims as the shine
    // grows: reflex 2 divides by 255 * 1.3 = 331.5, so a byte of 255 gives about 0.77. Both forms
    // give 255 at reflex 1, so there is no jump.
    const float divisor = reflex <= 1.0f ? 255.0f : 255.0f * (1.0f + 0.3f * (reflex - 1.0f));
    material->SetAmbient(red / divisor, green / divisor, blue / divisor);
    part->visual->SetMaterial(material);
    material->Release();
}

// Builds a root record under the parent, then applies the scanned statements in file order.
// Unreadable statements and parts that fail to load do not fail the figure, so text without a
// usable statement still answers a root handle. `scanOut` stays untouched when the parent or the
// root record is missing.
int LoadAdfText(int parentHandle, const char* text, size_t size, const std::string& adfDirectory,
                AdfScan* scanOut) {
    SceneObject* parent = FindObject(parentHandle);
    if (!parent) return -1;
    SceneObject* root = NewPartObject(parent);
    if (!root) return -1;

    rm::Root* d3drm = HallRoot();
    // Each object has two nested frames: position moves the outer one, rotation turns the inner
    // one, and children hang from the inner one. Without them the records are still built.
    if (d3drm && parent->innerFrame) {
        rm::Frame* outer = nullptr;
        rm::Frame* inner = nullptr;
        if (rm::Succeeded(d3drm->CreateFrame(parent->innerFrame, &outer)) && outer) {
            // Forward along z and up along y: the figure starts unrotated relative to its parent.
            outer->SetOrientation(parent->innerFrame, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
            root->frame = outer;
            if (rm::Succeeded(d3drm->CreateFrame(outer, &inner)) && inner) {
                inner->SetOrientation(outer, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
                root->innerFrame = inner;
            }
        }
        // The scene keeps the frames; the record only refers to them.
        if (inner) inner->Release();
        if (outer) outer->Release();
    }

    KelCBSendValue(kKeyPathXFile, adfDirectory.c_str());
    LoadingBuiltin reportAs("LoadAdf");
    AdfScan scan = ScanAdf(text, size);
    LoaderState state;
    state.root = root;
    state.directory = adfDirectory;
    size_t done = 0;
    bool stopped = false;
    for (const AdfStatement& statement : scan.statements) {
        // Every 1024th statement reports progress and then asks for a stop, in that order. Shorter
        // figures never reach this check.
        if ((++done & 1023) == 0 && (LoadProgress(), LoadStopRequested())) stopped = true;
        if (stopped || state.outOfRecords) break;
        Apply(state, statement);
    }
    // Moved only after the loop, which reads the statements in place; a load cut short hands over
    // its scan too.
    if (scanOut) *scanOut = std::move(scan);
    if (stopped || state.outOfRecords) {
        // A figure cut short is no figure: its parts give their records back.
        DeleteObject(root->handle);
        // A requested stop ends quietly; only running out of records is announced.
        if (!stopped)
            KelNotice(
                "LoadAdf: the figure needs more object records than are free (8001 in all); not loaded");
        return -1;
    }
    return root->handle;
}

// Reads the file before looking up the parent, so an unreadable file is reported even when the
// handle is bad. A bad handle itself gives -1 without a report.
int LoadAdf(int parentHandle, const char* fileName) {
    // After a Stop every load fails at once, until the program has ended.
    if (LoadStopRequested()) return -1;
    std::string bytes;
    ProgramFileSearch search;
    LoadProblem problem = LoadProblem::None;
    if (!ReadProgramFile(fileName, &bytes, &search, &problem)) {
        const std::string detail = problem == LoadProblem::TooLarge ? "64 MiB per figure file" : "";
        ReportLoadFailure("LoadAdf", fileName, search, LoadProblemText(problem, detail));
        return -1;
    }
    const std::string& found = search.path;
    // The directory keeps its separator, as LoaderState expects: "parts/figure.adf" gives
    // "parts/".
    size_t separator = found.find_last_of('/');
    if (separator == std::string::npos) return -1;
    if (!FindObject(parentHandle)) return -1;
    // Checked before the root is made, so that an empty file leaves nothing
    // behind in the table or the scene.
    if (bytes.empty()) {
        ReportLoadFailure("LoadAdf", fileName, search, LoadProblemText(LoadProblem::Empty));
        return -1;
    }
    return LoadAdfText(parentHandle, bytes.data(), bytes.size(), found.substr(0, separator + 1));
}
