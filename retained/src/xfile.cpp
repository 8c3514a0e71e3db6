// MeshBuilder::Load: DirectX X files (text, binary, compressed) through Assimp.
//
// Assimp's X importer turns the file into right-handed coordinates (it
// mirrors z and flips the winding). Running its MakeLeftHanded and
// FlipWindingOrder steps once more undoes exactly that, so the builder gets
// the file's own left-handed coordinates and clockwise front faces. Texture
// coordinates are taken as Assimp gives them, with v turned back to the
// file's top-down convention (see TexV below).
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "internal.h"

namespace rm {

namespace {

struct Loaded {
    std::vector<Vector> vertices;
    std::vector<Vector> normals;
    std::vector<float> texCoords;
    std::vector<MeshBuilder::FaceRecord> faces;  // material/texture pointers counted
    ~Loaded() {
        for (auto& f : faces) {
            if (f.material) f.material->Release();
            if (f.texture) f.texture->Release();
        }
    }
};

bool HasXMagic(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    return in.gcount() == 4 && std::memcmp(magic, "xof ", 4) == 0;
}

// Assimp's X reader stores v as 1 - v (bottom-up, as OpenGL); the file and
// this library count v from the top.
float TexV(float v) { return 1.0f - v; }

struct MaterialInfo {
    Color color = 0xFFFFFFFF;
    Material* material = nullptr;  // counted
    Texture* texture = nullptr;    // counted
};

Color ToColor(const aiColor4D& c) {
    return CreateColorRGBA(c.r, c.g, c.b, c.a);
}

void AddMesh(const aiMesh* mesh, const aiMatrix4x4& transform, const MaterialInfo& info,
             Loaded* out, std::map<std::tuple<float, float, float, float, float>, unsigned>* vmap,
             std::map<std::tuple<float, float, float>, unsigned>* nmap) {
    aiMatrix3x3 normalMatrix(transform);
    normalMatrix.Inverse().Transpose();
    const bool hasNormals = mesh->HasNormals();
    const bool hasUV = mesh->HasTextureCoords(0);
    std::vector<unsigned> vertexIndex(mesh->mNumVertices);
    std::vector<unsigned> normalIndex(mesh->mNumVertices, UINT32_MAX);
    for (unsigned i = 0; i < mesh->mNumVertices; ++i) {
        aiVector3D p = transform * mesh->mVertices[i];
        float u = hasUV ? mesh->mTextureCoords[0][i].x : 0.0f;
        float v = hasUV ? TexV(mesh->mTextureCoords[0][i].y) : 0.0f;
        auto key = std::make_tuple(p.x, p.y, p.z, u, v);
        auto it = vmap->find(key);
        if (it == vmap->end()) {
            unsigned idx = static_cast<unsigned>(out->vertices.size());
            out->vertices.push_back({p.x, p.y, p.z});
            out->texCoords.push_back(u);
            out->texCoords.push_back(v);
            it = vmap->emplace(key, idx).first;
        }
        vertexIndex[i] = it->second;
        if (hasNormals) {
            aiVector3D n = normalMatrix * mesh->mNormals[i];
            n.Normalize();
            auto nkey = std::make_tuple(n.x, n.y, n.z);
            auto nt = nmap->find(nkey);
            if (nt == nmap->end()) {
                unsigned idx = static_cast<unsigned>(out->normals.size());
                out->normals.push_back({n.x, n.y, n.z});
                nt = nmap->emplace(nkey, idx).first;
            }
            normalIndex[i] = nt->second;
        }
    }
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        const aiFace& face = mesh->mFaces[f];
        if (face.mNumIndices < 3) continue;  // points and lines are not faces
        MeshBuilder::FaceRecord rec;
        bool ok = true;
        for (unsigned k = 0; k < face.mNumIndices; ++k) {
            unsigned src = face.mIndices[k];
            if (src >= mesh->mNumVertices) {
                ok = false;
                break;
            }
            rec.vertexIndices.push_back(vertexIndex[src]);
            rec.normalIndices.push_back(normalIndex[src]);
        }
        if (!ok) continue;
        rec.color = info.color;
        rec.material = info.material;
        if (rec.material) rec.material->AddRef();
        rec.texture = info.texture;
        if (rec.texture) rec.texture->AddRef();
        out->faces.push_back(std::move(rec));
    }
}

void Walk(const aiScene* scene, const aiNode* node, const aiMatrix4x4& parent, bool selected,
          const char* objectName, const std::vector<MaterialInfo>& materials, Loaded* out,
          bool* found, std::map<std::tuple<float, float, float, float, float>, unsigned>* vmap,
          std::map<std::tuple<float, float, float>, unsigned>* nmap, int depth) {
    if (depth > 256) return;  // absurd nesting
    aiMatrix4x4 transform = parent * node->mTransformation;
    bool here = selected || (objectName && std::strcmp(node->mName.C_Str(), objectName) == 0);
    if (here && objectName && !selected) *found = true;
    for (unsigned i = 0; i < node->mNumMeshes; ++i) {
        unsigned mi = node->mMeshes[i];
        if (mi >= scene->mNumMeshes) continue;
        const aiMesh* mesh = scene->mMeshes[mi];
        bool meshHere = here || (objectName && std::strcmp(mesh->mName.C_Str(), objectName) == 0);
        if (!meshHere) continue;
        if (objectName && !here) *found = true;
        const MaterialInfo& info = mesh->mMaterialIndex < materials.size()
                                       ? materials[mesh->mMaterialIndex]
                                       : MaterialInfo{};
        AddMesh(mesh, transform, info, out, vmap, nmap);
    }
    for (unsigned c = 0; c < node->mNumChildren; ++c)
        Walk(scene, node->mChildren[c], transform, here, objectName, materials, out, found, vmap,
             nmap, depth + 1);
}

}  // namespace

Result MeshBuilder::Load(const char* name, const char* objectName, unsigned options) {
    if (!name || !*name) return RMERR_BADVALUE;
    if (options != D3DRMLOAD_FROMFILE) return RMERR_BADVALUE;
    std::string path = root_ ? root_->ResolvePath(name) : rm::ResolvePath(name);
    if (path.empty()) return RMERR_FILENOTFOUND;
    if (!HasXMagic(path)) return RMERR_BADFILE;

    Assimp::Importer importer;
    const aiScene* scene =
        importer.ReadFile(path, aiProcess_MakeLeftHanded | aiProcess_FlipWindingOrder);
    if (!scene || !scene->mRootNode || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE))
        return RMERR_BADFILE;

    // Materials: the diffuse colour becomes the face colour; power, specular
    // and emissive go into a material; the texture file is loaded relative
    // to the X file's folder (then through the search path).
    const std::string folder = std::filesystem::path(path).parent_path().string();
    std::vector<MaterialInfo> materials(scene->mNumMaterials);
    struct ReleaseAll {
        std::vector<MaterialInfo>& m;
        ~ReleaseAll() {
            for (auto& i : m) {
                if (i.material) i.material->Release();
                if (i.texture) i.texture->Release();
            }
        }
    } releaseAll{materials};
    for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
        const aiMaterial* mat = scene->mMaterials[i];
        MaterialInfo& info = materials[i];
        // Assimp adds an unnamed grey material to a file that has none (its
        // own materials are always named); such faces stay white.
        aiString matName;
        if (mat->Get(AI_MATKEY_NAME, matName) != AI_SUCCESS) continue;
        aiColor4D diffuse(1, 1, 1, 1);
        if (mat->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse) == AI_SUCCESS) {
            float opacity = 1.0f;
            if (mat->Get(AI_MATKEY_OPACITY, opacity) == AI_SUCCESS) diffuse.a = opacity;
            info.color = ToColor(diffuse);
        }
        float power = 0;
        aiColor3D specular(0, 0, 0), emissive(0, 0, 0);
        mat->Get(AI_MATKEY_SHININESS, power);
        mat->Get(AI_MATKEY_COLOR_SPECULAR, specular);
        mat->Get(AI_MATKEY_COLOR_EMISSIVE, emissive);
        if (root_ && root_->CreateMaterial(power, &info.material) == RM_OK) {
            info.material->SetSpecular(specular.r, specular.g, specular.b);
            info.material->SetEmissive(emissive.r, emissive.g, emissive.b);
        }
        aiString tex;
        if (root_ && mat->GetTexture(aiTextureType_DIFFUSE, 0, &tex) == AI_SUCCESS &&
            tex.length > 0) {
            std::string texName = tex.C_Str();
            for (char& c : texName)
                if (c == '\\') c = '/';
            std::string found;
            if (!std::filesystem::path(texName).is_absolute())
                found = rm::ResolvePath(folder.empty() ? texName : folder + "/" + texName);
            if (found.empty()) found = root_->ResolvePath(texName);
            if (!found.empty()) root_->LoadTexture(found.c_str(), &info.texture);
        }
    }

    Loaded loaded;
    std::map<std::tuple<float, float, float, float, float>, unsigned> vmap;
    std::map<std::tuple<float, float, float>, unsigned> nmap;
    bool found = false;
    Walk(scene, scene->mRootNode, aiMatrix4x4(), objectName == nullptr, objectName, materials,
         &loaded, &found, &vmap, &nmap, 0);
    if (objectName && !found) return RMERR_NOTFOUND;

    // Faces without normals in the file get smooth normals computed below;
    // mark that by the missing index.
    bool needNormals = false;
    for (auto& f : loaded.faces)
        for (unsigned n : f.normalIndices)
            if (n == UINT32_MAX) needNormals = true;

    // Success: replace the builder's contents.
    Empty();
    vertices_ = std::move(loaded.vertices);
    normals_ = std::move(loaded.normals);
    texCoords_ = std::move(loaded.texCoords);
    faces_ = std::move(loaded.faces);
    loaded.faces.clear();
    for (auto& f : faces_) f.faceNormal = detail::PolygonNormal(vertices_, f.vertexIndices);
    if (needNormals) {
        // Keep the file's normals where given; compute the rest per vertex.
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
