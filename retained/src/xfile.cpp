// MeshBuilder::Load: DirectX X files (text, binary, compressed) through Assimp.
//
// Assimp's X importer turns the file into right-handed coordinates (it
// mirrors z and flips the winding). Running its MakeLeftHanded and
// FlipWindingOrder steps once more undoes exactly that, so the builder gets
// the file's own left-handed coordinates and clockwise front faces.
//
// Assimp's X reader is not safe against damaged files (a single wrong byte
// can make it crash), and no data file may bring zerva down. So the file is
// read in a child process (detail::RunIsolated): the child runs Assimp,
// turns the scene into plain arrays and sends them back; the parent checks
// every count and index it receives. A child that crashes, hangs or sends
// nonsense makes the load fail and leaves the builder as it was.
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

// ---------------------------------------------------------------- plain data

struct XMaterial {
    uint32_t named = 0;  // 0: Assimp's stand-in for a file without materials
    float diffuse[4] = {1, 1, 1, 1};
    float power = 0;
    float specular[3] = {0, 0, 0};
    float emissive[3] = {0, 0, 0};
    std::string texture;
};

struct XFace {
    uint32_t material = 0;
    std::vector<uint32_t> vertices;
    std::vector<uint32_t> normals;  // UINT32_MAX: none in the file
};

struct XData {
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<float> uvs;        // u, v per vertex
    std::vector<float> normals;    // x, y, z per normal
    std::vector<XMaterial> materials;
    std::vector<XFace> faces;
};

enum ParseStatus : uint32_t { kParsed = 0, kBadFile = 1, kNoSuchObject = 2 };

// ---------------------------------------------------------------- child side

// Assimp's X reader stores v as 1 - v (bottom-up); the file and this library
// count v from the top.
float TexV(float v) { return 1.0f - v; }

using VertexKey = std::tuple<float, float, float, float, float>;
using NormalKey = std::tuple<float, float, float>;

struct Collector {
    const aiScene* scene;
    const char* objectName;
    XData* out;
    bool found = false;
    std::map<VertexKey, uint32_t> vmap;
    std::map<NormalKey, uint32_t> nmap;

    void AddMesh(const aiMesh* mesh, const aiMatrix4x4& transform) {
        aiMatrix3x3 normalMatrix(transform);
        normalMatrix.Inverse().Transpose();
        const bool hasNormals = mesh->HasNormals();
        const bool hasUV = mesh->HasTextureCoords(0);
        std::vector<uint32_t> vertexIndex(mesh->mNumVertices);
        std::vector<uint32_t> normalIndex(mesh->mNumVertices, UINT32_MAX);
        for (unsigned i = 0; i < mesh->mNumVertices; ++i) {
            aiVector3D p = transform * mesh->mVertices[i];
            float u = hasUV ? mesh->mTextureCoords[0][i].x : 0.0f;
            float v = hasUV ? TexV(mesh->mTextureCoords[0][i].y) : 0.0f;
            VertexKey key{p.x, p.y, p.z, u, v};
            auto it = vmap.find(key);
            if (it == vmap.end()) {
                uint32_t idx = static_cast<uint32_t>(out->positions.size() / 3);
                out->positions.insert(out->positions.end(), {p.x, p.y, p.z});
                out->uvs.insert(out->uvs.end(), {u, v});
                it = vmap.emplace(key, idx).first;
            }
            vertexIndex[i] = it->second;
            if (hasNormals) {
                aiVector3D n = normalMatrix * mesh->mNormals[i];
                n.Normalize();
                NormalKey nkey{n.x, n.y, n.z};
                auto nt = nmap.find(nkey);
                if (nt == nmap.end()) {
                    uint32_t idx = static_cast<uint32_t>(out->normals.size() / 3);
                    out->normals.insert(out->normals.end(), {n.x, n.y, n.z});
                    nt = nmap.emplace(nkey, idx).first;
                }
                normalIndex[i] = nt->second;
            }
        }
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices < 3) continue;  // points and lines are not faces
            XFace rec;
            rec.material = mesh->mMaterialIndex;
            bool ok = true;
            for (unsigned k = 0; k < face.mNumIndices; ++k) {
                unsigned src = face.mIndices[k];
                if (src >= mesh->mNumVertices) {
                    ok = false;
                    break;
                }
                rec.vertices.push_back(vertexIndex[src]);
                rec.normals.push_back(normalIndex[src]);
            }
            if (ok) out->faces.push_back(std::move(rec));
        }
    }

    void Walk(const aiNode* node, const aiMatrix4x4& parent, bool selected, int depth) {
        if (!node || depth > 256) return;
        aiMatrix4x4 transform = parent * node->mTransformation;
        bool here = selected || (objectName && std::strcmp(node->mName.C_Str(), objectName) == 0);
        if (here && objectName && !selected) found = true;
        for (unsigned i = 0; i < node->mNumMeshes; ++i) {
            unsigned mi = node->mMeshes[i];
            if (mi >= scene->mNumMeshes || !scene->mMeshes[mi]) continue;
            const aiMesh* mesh = scene->mMeshes[mi];
            bool meshHere =
                here || (objectName && std::strcmp(mesh->mName.C_Str(), objectName) == 0);
            if (!meshHere) continue;
            if (objectName && !here) found = true;
            AddMesh(mesh, transform);
        }
        for (unsigned c = 0; c < node->mNumChildren; ++c)
            Walk(node->mChildren[c], transform, here, depth + 1);
    }
};

uint32_t ParseWithAssimp(const std::string& path, const char* objectName, XData* out) {
    Assimp::Importer importer;
    const aiScene* scene =
        importer.ReadFile(path, aiProcess_MakeLeftHanded | aiProcess_FlipWindingOrder);
    if (!scene || !scene->mRootNode || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE)) return kBadFile;
    out->materials.resize(scene->mNumMaterials);
    for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
        const aiMaterial* mat = scene->mMaterials[i];
        XMaterial& m = out->materials[i];
        // Assimp adds an unnamed grey material to a file that has none (its
        // own materials are always named); such faces stay white.
        aiString name;
        if (!mat || mat->Get(AI_MATKEY_NAME, name) != AI_SUCCESS) continue;
        m.named = 1;
        aiColor4D diffuse(1, 1, 1, 1);
        if (mat->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse) == AI_SUCCESS) {
            float opacity = 1.0f;
            if (mat->Get(AI_MATKEY_OPACITY, opacity) == AI_SUCCESS) diffuse.a = opacity;
            m.diffuse[0] = diffuse.r, m.diffuse[1] = diffuse.g, m.diffuse[2] = diffuse.b,
            m.diffuse[3] = diffuse.a;
        }
        aiColor3D specular(0, 0, 0), emissive(0, 0, 0);
        mat->Get(AI_MATKEY_SHININESS, m.power);
        mat->Get(AI_MATKEY_COLOR_SPECULAR, specular);
        mat->Get(AI_MATKEY_COLOR_EMISSIVE, emissive);
        m.specular[0] = specular.r, m.specular[1] = specular.g, m.specular[2] = specular.b;
        m.emissive[0] = emissive.r, m.emissive[1] = emissive.g, m.emissive[2] = emissive.b;
        aiString tex;
        if (mat->GetTexture(aiTextureType_DIFFUSE, 0, &tex) == AI_SUCCESS) m.texture = tex.C_Str();
    }
    Collector c{scene, objectName, out, false, {}, {}};
    c.Walk(scene->mRootNode, aiMatrix4x4(), objectName == nullptr, 0);
    if (objectName && !c.found) return kNoSuchObject;
    return kParsed;
}

// ---------------------------------------------------------------- wire format

void Put32(std::string& b, uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); }
void PutF(std::string& b, float v) { b.append(reinterpret_cast<const char*>(&v), 4); }
void PutFloats(std::string& b, const std::vector<float>& v) {
    Put32(b, static_cast<uint32_t>(v.size()));
    b.append(reinterpret_cast<const char*>(v.data()), v.size() * 4);
}

std::string Encode(uint32_t status, const XData& d) {
    std::string b;
    Put32(b, status);
    PutFloats(b, d.positions);
    PutFloats(b, d.uvs);
    PutFloats(b, d.normals);
    Put32(b, static_cast<uint32_t>(d.materials.size()));
    for (const auto& m : d.materials) {
        Put32(b, m.named);
        for (float f : m.diffuse) PutF(b, f);
        PutF(b, m.power);
        for (float f : m.specular) PutF(b, f);
        for (float f : m.emissive) PutF(b, f);
        Put32(b, static_cast<uint32_t>(m.texture.size()));
        b += m.texture;
    }
    Put32(b, static_cast<uint32_t>(d.faces.size()));
    for (const auto& f : d.faces) {
        Put32(b, f.material);
        Put32(b, static_cast<uint32_t>(f.vertices.size()));
        for (size_t k = 0; k < f.vertices.size(); ++k) {
            Put32(b, f.vertices[k]);
            Put32(b, f.normals[k]);
        }
    }
    return b;
}

// Reads what the child sent; every count is checked against what is left.
class Reader {
public:
    explicit Reader(const std::string& b) : p_(b.data()), left_(b.size()) {}
    bool U32(uint32_t* v) { return Raw(v, 4); }
    bool F(float* v) { return Raw(v, 4) && std::isfinite(*v); }
    bool Floats(std::vector<float>* v) {
        uint32_t n = 0;
        if (!U32(&n) || n > left_ / 4) return false;
        v->resize(n);
        for (uint32_t i = 0; i < n; ++i)
            if (!F(&(*v)[i])) return false;
        return true;
    }
    bool Text(std::string* s, uint32_t max) {
        uint32_t n = 0;
        if (!U32(&n) || n > left_ || n > max) return false;
        s->assign(p_, n);
        p_ += n, left_ -= n;
        return true;
    }
    size_t Left() const { return left_; }

private:
    bool Raw(void* v, size_t n) {
        if (left_ < n) return false;
        std::memcpy(v, p_, n);
        p_ += n, left_ -= n;
        return true;
    }
    const char* p_;
    size_t left_;
};

bool Decode(const std::string& bytes, uint32_t* status, XData* d) {
    Reader r(bytes);
    if (!r.U32(status) || *status > kNoSuchObject) return false;
    if (!r.Floats(&d->positions) || !r.Floats(&d->uvs) || !r.Floats(&d->normals)) return false;
    if (d->positions.size() % 3 || d->normals.size() % 3) return false;
    const size_t vertexCount = d->positions.size() / 3, normalCount = d->normals.size() / 3;
    if (d->uvs.size() != 2 * vertexCount) return false;
    uint32_t materials = 0;
    if (!r.U32(&materials) || materials > r.Left() / 4) return false;
    d->materials.resize(materials);
    for (auto& m : d->materials) {
        if (!r.U32(&m.named)) return false;
        for (float& f : m.diffuse)
            if (!r.F(&f)) return false;
        if (!r.F(&m.power)) return false;
        for (float& f : m.specular)
            if (!r.F(&f)) return false;
        for (float& f : m.emissive)
            if (!r.F(&f)) return false;
        if (!r.Text(&m.texture, 4096)) return false;
    }
    uint32_t faces = 0;
    if (!r.U32(&faces) || faces > r.Left() / 8) return false;
    d->faces.resize(faces);
    for (auto& f : d->faces) {
        uint32_t n = 0;
        if (!r.U32(&f.material) || !r.U32(&n) || n < 3 || n > r.Left() / 8) return false;
        if (f.material >= d->materials.size() && !d->materials.empty()) return false;
        f.vertices.resize(n);
        f.normals.resize(n);
        for (uint32_t k = 0; k < n; ++k) {
            if (!r.U32(&f.vertices[k]) || !r.U32(&f.normals[k])) return false;
            if (f.vertices[k] >= vertexCount) return false;
            if (f.normals[k] != UINT32_MAX && f.normals[k] >= normalCount) return false;
        }
    }
    return r.Left() == 0;
}

// Parses `path` in a child process. Answers false when the child failed in
// any way (crash, hang, bad reply); otherwise `status` and `data` hold its
// answer.
bool ParseIsolated(const std::string& path, const char* objectName, uint32_t* status, XData* data) {
    std::string reply;
    bool ran = detail::RunIsolated(
        [&] {
            XData d;
            uint32_t s = ParseWithAssimp(path, objectName, &d);
            return Encode(s, d);
        },
        &reply);
    return ran && Decode(reply, status, data);
}

bool HasXMagic(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    return in.gcount() == 4 && std::memcmp(magic, "xof ", 4) == 0;
}

}  // namespace

Result MeshBuilder::Load(const char* name, const char* objectName, unsigned options) {
    if (!name || !*name) return RMERR_BADVALUE;
    if (options != D3DRMLOAD_FROMFILE) return RMERR_BADVALUE;
    std::string path = root_ ? root_->ResolvePath(name) : rm::ResolvePath(name);
    if (path.empty()) return RMERR_FILENOTFOUND;
    if (!std::filesystem::is_regular_file(path) || !HasXMagic(path)) return RMERR_BADFILE;

    uint32_t status = kBadFile;
    XData data;
    if (!ParseIsolated(path, objectName, &status, &data) || status == kBadFile) return RMERR_BADFILE;
    if (status == kNoSuchObject) return RMERR_NOTFOUND;

    // Materials: the diffuse colour becomes the face colour; power, specular
    // and emissive go into a material; the texture file is looked up beside
    // the X file (then through the search path).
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
        if (root_ && !m.texture.empty()) {
            std::string texName = m.texture;
            for (char& c : texName)
                if (c == '\\') c = '/';
            std::string found;
            if (!std::filesystem::path(texName).is_absolute())
                found = rm::ResolvePath(folder.empty() ? texName : folder + "/" + texName);
            if (found.empty()) found = root_->ResolvePath(texName);
            if (!found.empty()) root_->LoadTexture(found.c_str(), &made[i].texture);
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
