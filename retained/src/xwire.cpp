// The wire format of parsed X data between the loader process and zerva.
#include <cmath>
#include <cstring>

#include "xdata.h"

namespace rm::detail {

namespace {

// The bytes go out in the machine's own order and Reader copies them back unchanged, so both
// processes must share one byte order.
void Put32(std::string& b, uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); }
void PutF(std::string& b, float v) { b.append(reinterpret_cast<const char*>(&v), 4); }
void PutFloats(std::string& b, const std::vector<float>& v) {
    Put32(b, static_cast<uint32_t>(v.size()));
    b.append(reinterpret_cast<const char*>(v.data()), v.size() * 4);
}

// Reads an answer; every count is checked against what is left.
class Reader {
public:
    explicit Reader(const std::string& b) : p_(b.data()), left_(b.size()) {}
    bool U32(uint32_t* v) { return Raw(v, 4); }
    // An infinity or NaN fails the read, so a single one makes DecodeXData refuse the whole
    // answer; PutF writes such values unchecked.
    bool F(float* v) { return Raw(v, 4) && std::isfinite(*v); }
    bool Floats(std::vector<float>* v) {
        uint32_t n = 0;
        // Dividing what is left cannot overflow as 4 * n could, and it bounds the resize: with 40
        // bytes left, a count of 11 is refused before any allocation.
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
    bool Pixels(uint32_t* to, size_t n) { return Raw(to, 4 * n); }

private:
    // A failed read leaves the position where it was and writes nothing to v.
    bool Raw(void* v, size_t n) {
        if (left_ < n) return false;
        std::memcpy(v, p_, n);
        p_ += n, left_ -= n;
        return true;
    }
    const char* p_;
    size_t left_;
};

}  // namespace

std::string EncodeXData(uint32_t status, const XData& d) {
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
        Put32(b, m.imageWidth);
        Put32(b, m.imageHeight);
        // No pixel count is written. DecodeXData takes it from width times height, so imagePixels
        // must hold exactly that many or the fields after it are read from the wrong place.
        b.append(reinterpret_cast<const char*>(m.imagePixels.data()), m.imagePixels.size() * 4);
    }
    Put32(b, static_cast<uint32_t>(d.faces.size()));
    for (const auto& f : d.faces) {
        Put32(b, f.material);
        // One count serves both lists, so normals needs an entry for each vertex index; a corner
        // takes 8 bytes.
        Put32(b, static_cast<uint32_t>(f.vertices.size()));
        for (size_t k = 0; k < f.vertices.size(); ++k) {
            Put32(b, f.vertices[k]);
            Put32(b, f.normals[k]);
        }
    }
    return b;
}

// Reads must follow the order of writes in EncodeXData. On false, *status and *d may be partly
// filled, so they are usable only after true.
bool DecodeXData(const std::string& bytes, uint32_t* status, XData* d) {
    Reader r(bytes);
    if (!r.U32(status) || *status > kOverLimit) return false;
    if (!r.Floats(&d->positions) || !r.Floats(&d->uvs) || !r.Floats(&d->normals)) return false;
    if (d->positions.size() % 3 || d->normals.size() % 3) return false;
    const size_t vertexCount = d->positions.size() / 3, normalCount = d->normals.size() / 3;
    // Nine position floats make 3 vertices, which need exactly 6 uv floats.
    if (d->uvs.size() != 2 * vertexCount) return false;
    uint32_t materials = 0;
    // A material takes at least 4 bytes, so this loose bound keeps a false count from causing a
    // huge resize.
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
        if (!r.U32(&m.imageWidth) || !r.U32(&m.imageHeight)) return false;
        if ((m.imageWidth == 0) != (m.imageHeight == 0)) return false;
        if (m.imageWidth > kMaxImageSide || m.imageHeight > kMaxImageSide) return false;
        // Widening before the multiplication keeps the product exact whatever the side limit is.
        const uint64_t pixels = uint64_t(m.imageWidth) * m.imageHeight;
        if (pixels > kMaxImagePixels || pixels > r.Left() / 4) return false;
        m.imagePixels.resize(size_t(pixels));
        if (pixels && !r.Pixels(m.imagePixels.data(), size_t(pixels))) return false;
    }
    uint32_t faces = 0;
    if (!r.U32(&faces) || faces > r.Left() / 8) return false;
    d->faces.resize(faces);
    for (auto& f : d->faces) {
        uint32_t n = 0;
        if (!r.U32(&f.material) || !r.U32(&n) || n < 3 || n > r.Left() / 8) return false;
        // With an empty material list, any material index is accepted.
        if (f.material >= d->materials.size() && !d->materials.empty()) return false;
        f.vertices.resize(n);
        f.normals.resize(n);
        for (uint32_t k = 0; k < n; ++k) {
            if (!r.U32(&f.vertices[k]) || !r.U32(&f.normals[k])) return false;
            if (f.vertices[k] >= vertexCount) return false;
            // UINT32_MAX passes without a range check, so users of the faces must test for it
            // before indexing normals.
            if (f.normals[k] != UINT32_MAX && f.normals[k] >= normalCount) return false;
        }
    }
    // Bytes left over mean the two sides disagree on the layout, so they fail the decode too.
    return r.Left() == 0;
}

}  // namespace rm::detail
