// Parsed X-file data as the loader process hands it to MeshBuilder::Load,
// and its wire format between the two processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rm::detail {

struct XMaterial {
    uint32_t named = 0;  // 0: Assimp's stand-in for a file without materials
    float diffuse[4] = {1, 1, 1, 1};
    float power = 0;
    float specular[3] = {0, 0, 0};
    float emissive[3] = {0, 0, 0};
    std::string texture;
    // A texture inside the model file (glTF binary, FBX), decoded by the
    // loader: 0xAARRGGBB, rows from the top; 0 by 0 when none.
    uint32_t imageWidth = 0;
    uint32_t imageHeight = 0;
    std::vector<uint32_t> imagePixels;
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

enum ParseStatus : uint32_t { kParsed = 0, kBadFile = 1, kNoSuchObject = 2, kOverLimit = 3 };

// The loader's answer: a status and, when parsed, the data.
std::string EncodeXData(uint32_t status, const XData& data);
// Checks every count and index of an answer; false for anything malformed.
bool DecodeXData(const std::string& bytes, uint32_t* status, XData* data);

// The largest X file read, compressed or not, and the largest a compressed
// file may expand to.
constexpr size_t kMaxXFileBytes = size_t(32) << 20;

// Prepares the bytes of an X file for the parser: a compressed file is
// expanded (its header then names the plain encoding), and every element
// count the parser would reserve memory for is checked against the bytes
// that follow it. False, with the reason in `why`, for a file that is not an
// X file, expands beyond kMaxXFileBytes, or claims more elements than it can
// hold.
bool PrepareXBytes(const std::string& file, std::string* plain, std::string* why);

}  // namespace rm::detail

// ---------------------------------------------------------------- images
//
// Texture images are decoded by the same loader process. Its answer to an
// image request: u32 status (kParsed or kBadFile), u32 width, u32 height,
// then width * height pixels as u32 0xAARRGGBB, rows from the top.

// The largest image file read, and the largest side of a decoded image.
constexpr size_t kMaxImageFileBytes = size_t(256) << 20;
constexpr uint32_t kMaxImageSide = 16384;
// The most pixels an image may decode to (256 MiB of pixels): the largest
// file, the decoder's own buffers (up to twice the pixels) and the pixels
// stay within the loader's memory cap, so an image within the bounds never
// fails for memory.
constexpr uint64_t kMaxImagePixels = uint64_t(64) << 20;
constexpr size_t kImageAnswerHead = 12;
