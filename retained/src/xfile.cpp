// MeshBuilder::Load: DirectX X files (text, binary, compressed).
//
// Assimp's X reader is not safe against damaged files (a single wrong byte
// can make it crash, a wrong count can make it take gigabytes), and no data
// file may bring zerva down. So files are parsed in a separate loader process
// (detail::LoadXData, loader.cpp): it runs Assimp, turns the scene into plain
// arrays and sends them back; this side checks every count and index it
// receives. A file that fails in any way leaves the builder as it was.
#include <filesystem>

#include "internal.h"
#include "loader.h"

namespace rm {

namespace {
thread_local ModelProblem g_modelProblem = ModelProblem::None;
thread_local std::vector<ModelTextureProblem> g_textureProblems;
}  // namespace

ModelProblem LastModelProblem() { return g_modelProblem; }
const std::vector<ModelTextureProblem>& LastModelTextureProblems() { return g_textureProblems; }

using detail::XData;
using detail::XMaterial;

Result MeshBuilder::Load(const char* name, const char* objectName, unsigned options) {
    g_modelProblem = ModelProblem::NotFound;
    g_textureProblems.clear();
    if (!name || !*name) return RMERR_BADVALUE;
    if (options != D3DRMLOAD_FROMFILE) return RMERR_BADVALUE;
    std::string path = root_ ? root_->ResolvePath(name) : rm::ResolvePath(name);
    if (path.empty()) return RMERR_FILENOTFOUND;

    XData data;
    Result loaded = detail::LoadXData(path, objectName, &data);
    g_modelProblem = loaded == RM_OK ? ModelProblem::None : detail::LastLoadProblem();
    if (loaded != RM_OK) return loaded;

    // Materials: the diffuse colour becomes the face colour; power, specular
    // and emissive go into a material; the texture file is looked up in the
    // root's model folders around the model's own (then through the search
    // path).
    struct Made {
        Color color = 0xFFFFFFFF;
        Material* material = nullptr;
        Texture* texture = nullptr;
    };
    std::vector<Made> made(data.materials.size());
    struct ReleaseAll {
        std::vector<Made>& m;
        ~ReleaseAll() {
            for (auto& i : m) {
                if (i.material) i.material->Release();
                if (i.texture) i.texture->Release();
            }
        }
    } releaseAll{made};
    const std::string folder = std::filesystem::path(path).parent_path().string();
    for (size_t i = 0; i < data.materials.size(); ++i) {
        const XMaterial& m = data.materials[i];
        if (!m.named) continue;
        made[i].color = CreateColorRGBA(m.diffuse[0], m.diffuse[1], m.diffuse[2], m.diffuse[3]);
        if (root_ && root_->CreateMaterial(m.power, &made[i].material) == RM_OK) {
            made[i].material->SetSpecular(m.specular[0], m.specular[1], m.specular[2]);
            made[i].material->SetEmissive(m.emissive[0], m.emissive[1], m.emissive[2]);
        }
        if (root_ && m.imageWidth > 0 && m.imagePixels.size() == size_t(m.imageWidth) * m.imageHeight) {
            root_->CreateTextureFromPixels(int(m.imageWidth), int(m.imageHeight), m.imagePixels.data(),
                                           &made[i].texture);
        } else if (root_ && !m.texture.empty()) {
            std::string texName = m.texture;
            for (char& c : texName)
                if (c == '\\') c = '/';
            std::vector<std::string> folders = root_->ModelFoldersBefore();
            folders.push_back(folder.empty() ? std::string(".") : folder);
            folders.insert(folders.end(), root_->ModelFoldersAfter().begin(),
                           root_->ModelFoldersAfter().end());
            ModelTextureProblem problem{m.texture, {}, {}, false};
            std::string found = FindNamedFile(texName, folders, &problem.lookedIn);
            if (found.empty() && !IsDriveName(texName)) found = root_->ResolvePath(texName);
            if (!found.empty()) root_->LoadTexture(found.c_str(), &made[i].texture);
            if (!made[i].texture) {
                problem.path = found;
                problem.notImage = !found.empty();
                g_textureProblems.push_back(std::move(problem));
            }
        }
    }

    // Success: replace the builder's contents.
    Empty();
    const size_t vertexCount = data.positions.size() / 3;
    vertices_.resize(vertexCount);
    for (size_t i = 0; i < vertexCount; ++i)
        vertices_[i] = {data.positions[3 * i], data.positions[3 * i + 1], data.positions[3 * i + 2]};
    normals_.resize(data.normals.size() / 3);
    for (size_t i = 0; i < normals_.size(); ++i)
        normals_[i] = {data.normals[3 * i], data.normals[3 * i + 1], data.normals[3 * i + 2]};
    texCoords_ = std::move(data.uvs);
    bool needNormals = false;
    faces_.reserve(data.faces.size());
    for (auto& xf : data.faces) {
        FaceRecord rec;
        rec.vertexIndices = std::move(xf.vertices);
        rec.normalIndices = std::move(xf.normals);
        for (uint32_t n : rec.normalIndices)
            if (n == UINT32_MAX) needNormals = true;
        if (xf.material < made.size()) {
            const Made& m = made[xf.material];
            rec.color = m.color;
            rec.material = m.material;
            if (rec.material) rec.material->AddRef();
            rec.texture = m.texture;
            if (rec.texture) rec.texture->AddRef();
        }
        rec.faceNormal = detail::PolygonNormal(vertices_, rec.vertexIndices);
        faces_.push_back(std::move(rec));
    }
    if (needNormals) {
        // Keep the file's normals where given; compute the rest per vertex
        // from the faces around it.
        std::vector<Vector> sums(vertices_.size(), Vector{0, 0, 0});
        for (auto& f : faces_)
            for (unsigned v : f.vertexIndices) {
                sums[v].x += f.faceNormal.x;
                sums[v].y += f.faceNormal.y;
                sums[v].z += f.faceNormal.z;
            }
        std::vector<unsigned> computed(vertices_.size(), UINT32_MAX);
        for (auto& f : faces_)
            for (size_t k = 0; k < f.vertexIndices.size(); ++k) {
                if (f.normalIndices[k] != UINT32_MAX) continue;
                unsigned v = f.vertexIndices[k];
                if (computed[v] == UINT32_MAX) {
                    Vector n = sums[v];
                    if (VectorModulus(&n) > 0) VectorNormalize(&n);
                    computed[v] = static_cast<unsigned>(normals_.size());
                    normals_.push_back(n);
                }
                f.normalIndices[k] = computed[v];
            }
    }
    Changed();
    return RM_OK;
}

}  // namespace rm
