// zerva-xloader: the loader process that parses X files and decodes texture
// images for zerva.
//
// zerva starts one of these at its first load and keeps it; it is a program
// of its own (started with exec), so it inherits no handlers, hooks or open
// files of the program that started it. It reads requests from file
// descriptor 3 and answers on the same socket:
//
//   request: "ZXQ1" (X file), "ZMQ1" (any other model format) or "ZIQ1"
//            (image), u32 has-object-name, u32 name length, u64 file
//            length, the name, the file's bytes; for "ZMQ1" the name is
//            the model's path, a NUL and the object name
//
// Other model formats (OBJ, glTF, FBX, COLLADA, PLY, STL, 3DS and the rest
// Assimp reads) go through the same steps as X files; the files a model
// names beside itself (an OBJ's MTL, a glTF's buffers) are read here from
// the model's folder, each at most kMaxXFileBytes.
//   answer:  "ZXA1", u64 length, the encoded parse or image (see xdata.h)
//
// Images (BMP, PPM/PGM, PNG, TGA, JPEG) are decoded by stb_image.
//
// It ends when the socket closes, when zerva dies (parent-death signal) or
// on a malformed request. Its address space is capped, so that a file that
// makes Assimp allocate without bound fails the parse instead of the
// machine; sanitizer builds, whose shadow memory rules out that cap, are
// bounded by the sanitizer's own limits below and by zerva watching the
// process's memory.
//
// Assimp's X importer turns the file into right-handed coordinates (it
// mirrors z and flips the winding). Running its MakeLeftHanded and
// FlipWindingOrder steps once more undoes exactly that, so the builder gets
// the file's own left-handed coordinates and clockwise front faces.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_ONLY_PNM
#define STBI_ONLY_PNG
#define STBI_ONLY_TGA
#define STBI_ONLY_JPEG
#define STBI_MAX_DIMENSIONS 16384
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <assimp/DefaultIOSystem.h>
#include <assimp/Importer.hpp>
#include <assimp/MemoryIOWrapper.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include "xdata.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZERVA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZERVA_UNDER_ASAN 1
#endif
#endif
#ifndef ZERVA_UNDER_ASAN
#define ZERVA_UNDER_ASAN 0
#endif

#if ZERVA_UNDER_ASAN
// A failed allocation becomes a failed parse; the process's resident memory
// is capped (the sanitizer checks it in the background), and freed memory is
// not held back for long.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:hard_rss_limit_mb=1024:max_allocation_size_mb=768:"
           "quarantine_size_mb=16:detect_leaks=0:handle_abort=0";
}
#endif

namespace {

using namespace rm::detail;

constexpr int kSocket = 3;
#if !ZERVA_UNDER_ASAN
constexpr rlim_t kAddressSpace = rlim_t(1536) << 20;
#endif

// ---------------------------------------------------------------- parsing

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
        if (!node || depth > 512) return;  // the nesting PrepareXBytes allows (xbounds.cpp)
        aiMatrix4x4 transform = parent * node->mTransformation;
        bool here = selected || (objectName && std::strcmp(node->mName.C_Str(), objectName) == 0);
        if (here && objectName && !selected) found = true;
        for (unsigned i = 0; i < node->mNumMeshes; ++i) {
            unsigned mi = node->mMeshes[i];
            if (mi >= scene->mNumMeshes || !scene->mMeshes[mi]) continue;
            const aiMesh* mesh = scene->mMeshes[mi];
            bool meshHere = here || (objectName && std::strcmp(mesh->mName.C_Str(), objectName) == 0);
            if (!meshHere) continue;
            if (objectName && !here) found = true;
            AddMesh(mesh, transform);
        }
        for (unsigned c = 0; c < node->mNumChildren; ++c)
            Walk(node->mChildren[c], transform, here, depth + 1);
    }
};

// Serves the model file itself from the request's bytes and the files it
// names from the disk, each no larger than an X file may be.
class ModelFiles : public Assimp::DefaultIOSystem {
public:
    ModelFiles(std::string path, const std::string& bytes) : path_(std::move(path)), bytes_(bytes) {}
    bool Exists(const char* file) const override {
        return file && (path_ == file || Assimp::DefaultIOSystem::Exists(file));
    }
    Assimp::IOStream* Open(const char* file, const char* mode) override {
        if (!file || !mode || std::strchr(mode, 'w') || std::strchr(mode, 'a')) return nullptr;
        if (path_ == file)
            return new Assimp::MemoryIOStream(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size());
        struct stat info {};
        if (stat(file, &info) != 0 || !S_ISREG(info.st_mode) || uint64_t(info.st_size) > kMaxXFileBytes)
            return nullptr;
        return Assimp::DefaultIOSystem::Open(file, mode);
    }

private:
    std::string path_;
    const std::string& bytes_;
};

// Decodes an image held in memory (a model's embedded texture) into `m`.
void DecodeEmbedded(const aiTexture* texture, XMaterial* m) {
    if (!texture || !texture->pcData) return;
    if (texture->mHeight != 0) {  // raw texels, BGRA per aiTexel
        const uint64_t count = uint64_t(texture->mWidth) * texture->mHeight;
        if (texture->mWidth > kMaxImageSide || texture->mHeight > kMaxImageSide || count > kMaxImagePixels)
            return;
        m->imagePixels.resize(size_t(count));
        for (size_t i = 0; i < count; ++i) {
            const aiTexel& t = texture->pcData[i];
            m->imagePixels[i] = (uint32_t(t.a) << 24) | (uint32_t(t.r) << 16) | (uint32_t(t.g) << 8) | t.b;
        }
        m->imageWidth = texture->mWidth, m->imageHeight = texture->mHeight;
        return;
    }
    const auto* bytes = reinterpret_cast<const stbi_uc*>(texture->pcData);
    if (texture->mWidth == 0 || texture->mWidth > kMaxImageFileBytes) return;
    const int length = static_cast<int>(texture->mWidth);
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(bytes, length, &w, &h, &channels) || w <= 0 || h <= 0 ||
        uint64_t(w) * uint64_t(h) > kMaxImagePixels)
        return;
    stbi_uc* pixels = stbi_load_from_memory(bytes, length, &w, &h, &channels, 4);
    if (!pixels) return;
    const size_t count = size_t(w) * size_t(h);
    m->imagePixels.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const stbi_uc* p = pixels + 4 * i;
        m->imagePixels[i] = (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
    stbi_image_free(pixels);
    m->imageWidth = uint32_t(w), m->imageHeight = uint32_t(h);
}

// `modelPath` empty: `file` is an X file; otherwise the file at that path,
// its format told by its extension.
uint32_t ParseWithAssimp(const std::string& file, const std::string& modelPath, const char* objectName,
                         XData* out) {
    std::string plain, why;
    if (modelPath.empty() && !PrepareXBytes(file, &plain, &why))
        return why.find("limit") != std::string::npos ? kOverLimit : kBadFile;
    Assimp::Importer importer;
    // The X reader gives right-handed coordinates, and so do the others:
    // the same two steps bring every format back to the X file's own.
    const unsigned steps = aiProcess_MakeLeftHanded | aiProcess_FlipWindingOrder;
    const aiScene* scene = nullptr;
    if (modelPath.empty()) {
        scene = importer.ReadFileFromMemory(plain.data(), plain.size(), steps, "x");
    } else {
        const size_t dot = modelPath.rfind('.');
        if (dot == std::string::npos || !importer.IsExtensionSupported(modelPath.substr(dot)))
            return kBadFile;
        importer.SetIOHandler(new ModelFiles(modelPath, file));
        scene = importer.ReadFile(modelPath, 0);
        // 3DS files are z-up, as the exporter writes them: turned to y-up
        // like every other format here.
        std::string extension = modelPath.substr(dot + 1);
        for (char& ch : extension) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (scene && scene->mRootNode && extension == "3ds") {
            const aiMatrix4x4 zUpToYUp(1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1);
            scene->mRootNode->mTransformation = zUpToYUp * scene->mRootNode->mTransformation;
        }
        if (scene) scene = importer.ApplyPostProcessing(steps);
    }
    if (!scene || !scene->mRootNode || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE)) return kBadFile;
    out->materials.resize(scene->mNumMaterials);
    for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
        const aiMaterial* mat = scene->mMaterials[i];
        XMaterial& m = out->materials[i];
        // Assimp adds an unnamed grey material to a file that has none (its
        // own materials are always named); such faces stay white.
        // Other readers name that stand-in AI_DEFAULT_MATERIAL_NAME.
        aiString name;
        if (!mat || mat->Get(AI_MATKEY_NAME, name) != AI_SUCCESS) continue;
        if (!modelPath.empty() && std::strcmp(name.C_Str(), AI_DEFAULT_MATERIAL_NAME) == 0) continue;
        m.named = 1;
        aiColor4D diffuse(1, 1, 1, 1);
        if (mat->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse) == AI_SUCCESS ||
            mat->Get(AI_MATKEY_BASE_COLOR, diffuse) == AI_SUCCESS) {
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
        if (mat->GetTexture(aiTextureType_DIFFUSE, 0, &tex) == AI_SUCCESS ||
            mat->GetTexture(aiTextureType_BASE_COLOR, 0, &tex) == AI_SUCCESS) {
            if (const aiTexture* embedded = scene->GetEmbeddedTexture(tex.C_Str()))
                DecodeEmbedded(embedded, &m);
            else
                m.texture = tex.C_Str();
        }
    }
    Collector c{scene, objectName, out, false, {}, {}};
    c.Walk(scene->mRootNode, aiMatrix4x4(), objectName == nullptr, 0);
    if (objectName && !c.found) return kNoSuchObject;
    // Readers of other formats take almost any text for an empty scene.
    if (!modelPath.empty() && out->faces.empty()) return kBadFile;
    return kParsed;
}

// ---------------------------------------------------------------- images

static_assert(STBI_MAX_DIMENSIONS == kMaxImageSide);

// Frees stb_image's pixels.
struct StbPixels {
    stbi_uc* data = nullptr;
    ~StbPixels() { stbi_image_free(data); }
};

// Grey or RGB samples of 16 bits, most significant byte first, to RGBA
// bytes, opaque, as stb_image widens 8-bit images.
bool WidenPnm16ToRgba(StbPixels* pixels, int w, int h, int channels) {
    if (channels != 1 && channels != 3) return false;
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > kMaxImagePixels) return false;
    const size_t count = size_t(w) * size_t(h);
    auto* rgba = static_cast<stbi_uc*>(std::malloc(count * 4));
    if (!rgba) return false;
    for (size_t i = 0; i < count; ++i) {
        const stbi_uc* sample = pixels->data + 2 * i * channels;  // high byte at 0, 2, 4
        rgba[4 * i] = sample[0];
        rgba[4 * i + 1] = sample[channels == 3 ? 2 : 0];
        rgba[4 * i + 2] = sample[channels == 3 ? 4 : 0];
        rgba[4 * i + 3] = 255;
    }
    stbi_image_free(pixels->data);
    pixels->data = rgba;
    return true;
}

// ---------------------------------------------------------------- requests

// False at the end of the socket or on an error.
bool ReadAll(void* to, size_t n) {
    auto* p = static_cast<char*>(to);
    while (n > 0) {
        ssize_t got = read(kSocket, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got, n -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteAll(const void* from, size_t n) {
    const auto* p = static_cast<const char*>(from);
    while (n > 0) {
        ssize_t put = write(kSocket, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put, n -= static_cast<size_t>(put);
    }
    return true;
}

struct Reply {
    char magic[4] = {'Z', 'X', 'A', '1'};
    uint32_t pad = 0;
    uint64_t length = 0;
};

bool Answer(const void* body, size_t n) {
    Reply reply;
    reply.length = n;
    return WriteAll(&reply, sizeof reply) && WriteAll(body, n);
}

bool AnswerXFile(const std::string& file, const std::string& modelPath, const char* objectName) {
    std::string answer;
    try {
        XData data;
        uint32_t status = ParseWithAssimp(file, modelPath, objectName, &data);
        answer = EncodeXData(status, status == kParsed ? data : XData{});
    } catch (...) {  // out of memory inside Assimp or here: the file fails
        answer = EncodeXData(kBadFile, XData{});
    }
    return Answer(answer.data(), answer.size());
}

// Decodes to RGBA and answers the pixels as 0xAARRGGBB, converted in place
// in stb_image's own buffer (no copy of a large image).
bool AnswerImage(const std::string& file) {
    const uint32_t failed[3] = {kBadFile, 0, 0};
    if (file.empty() || file.size() > size_t(INT32_MAX)) return Answer(failed, sizeof failed);
    int w = 0, h = 0, channels = 0;
    // The size from the header first: an image past the bounds is not decoded.
    const auto* bytes = reinterpret_cast<const stbi_uc*>(file.data());
    const int length = static_cast<int>(file.size());
    if (stbi_info_from_memory(bytes, length, &w, &h, &channels) &&
        uint64_t(std::max(w, 0)) * uint64_t(std::max(h, 0)) > kMaxImagePixels)
        return Answer(failed, sizeof failed);
    StbPixels pixels;
    if (file[0] == 'P' && stbi_is_16_bit_from_memory(bytes, length)) {
        // stb_image hands a 16-bit PNM's samples on in the file's byte order
        // and widens them to RGBA as if they were bytes, reading past its
        // buffer: only the samples are taken from it (in their own channels,
        // 1 or 3), and their high bytes widened to RGBA here.
        pixels.data =
            reinterpret_cast<stbi_uc*>(stbi_load_16_from_memory(bytes, length, &w, &h, &channels, 0));
        if (pixels.data && !WidenPnm16ToRgba(&pixels, w, h, channels)) return Answer(failed, sizeof failed);
    } else {
        pixels.data = stbi_load_from_memory(bytes, length, &w, &h, &channels, 4);
    }
    if (!pixels.data || w <= 0 || h <= 0 || uint32_t(w) > kMaxImageSide || uint32_t(h) > kMaxImageSide ||
        uint64_t(w) * uint64_t(h) > kMaxImagePixels)
        return Answer(failed, sizeof failed);
    const size_t count = size_t(w) * size_t(h);
    for (size_t i = 0; i < count; ++i) {
        stbi_uc* p = pixels.data + 4 * i;
        uint32_t argb = (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        std::memcpy(p, &argb, 4);
    }
    const uint32_t head[3] = {kParsed, uint32_t(w), uint32_t(h)};
    static_assert(sizeof head == kImageAnswerHead);
    Reply reply;
    reply.length = sizeof head + count * 4;
    return WriteAll(&reply, sizeof reply) && WriteAll(head, sizeof head) && WriteAll(pixels.data, count * 4);
}

bool Serve() {
    struct {
        char magic[4];
        uint32_t hasName;
        uint32_t nameLength;
        uint32_t pad;
        uint64_t fileLength;
    } head;
    static_assert(sizeof head == 24);
    if (!ReadAll(&head, sizeof head)) return false;
    const bool image = std::memcmp(head.magic, "ZIQ1", 4) == 0;
    const bool model = std::memcmp(head.magic, "ZMQ1", 4) == 0;
    if ((!image && !model && std::memcmp(head.magic, "ZXQ1", 4) != 0) || head.nameLength > 8192 ||
        head.fileLength > (image ? kMaxImageFileBytes : kMaxXFileBytes))
        return false;
    std::string name, file;
    try {
        name.resize(head.nameLength);
        file.resize(head.fileLength);
    } catch (...) {  // no memory for the request: end, zerva fails the file
        return false;
    }
    if (!ReadAll(name.data(), name.size()) || !ReadAll(file.data(), file.size())) return false;
    if (image) return AnswerImage(file);
    if (model) {
        const size_t nul = name.find('\0');
        const std::string path = name.substr(0, nul);
        const std::string object = nul == std::string::npos ? std::string() : name.substr(nul + 1);
        if (path.empty()) return false;
        return AnswerXFile(file, path, head.hasName ? object.c_str() : nullptr);
    }
    return AnswerXFile(file, std::string(), head.hasName ? name.c_str() : nullptr);
}

}  // namespace

int main() {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    signal(SIGPIPE, SIG_DFL);
    rlimit core{0, 0};
    setrlimit(RLIMIT_CORE, &core);
#if !ZERVA_UNDER_ASAN
    rlimit space{kAddressSpace, kAddressSpace};
    setrlimit(RLIMIT_AS, &space);
#endif
    while (Serve()) {
    }
    return 0;
}
