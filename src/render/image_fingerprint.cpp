/*
 * Feeds the scene parameters one by one into a single 64-bit hash, then the contents of the
 * texture file when its flag is set. Vectors and colours go in component by component. A texture
 * that cannot be read in full yields no fingerprint at all rather than one built from part of its
 * bytes.
 */
#include "render/image_fingerprint.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "render/hash64.h"

namespace zantir {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

void addVec(Hash64& h, const Vec3& v) {
    h.addDouble(v.x);
    h.addDouble(v.y);
    h.addDouble(v.z);
}

void addColor(Hash64& h, const Color& c) {
    h.addFloat(c.r);
    h.addFloat(c.g);
    h.addFloat(c.b);
}

bool addFileBytes(Hash64& h, const std::string& name) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name.c_str(), "rb"));
    if (!file) return false;
    std::vector<unsigned char> chunk(1 << 16);
    std::size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0)
        h.add(chunk.data(), got);
    // fread returns 0 at the end of the file and on an error alike, so ferror tells them apart. On
    // false, h may already hold part of the file and must be dropped.
    return !std::ferror(file.get());
}

}  // namespace

std::optional<std::uint64_t> imageFingerprint(const SceneParams& p) {
    Hash64 h;
    h.addString("zantir " ZANTIR_VERSION);
    h.addInt(p.width);
    h.addInt(p.height);
    addVec(h, p.topRight);
    addVec(h, p.bottomLeft);
    addVec(h, p.center);
    h.addDouble(p.realWidth);
    h.addDouble(p.realHeight);
    h.addInt(p.viewFlags);
    h.addDouble(p.juliaConstant.r);
    h.addDouble(p.juliaConstant.i);
    h.addDouble(p.juliaConstant.j);
    h.addDouble(p.juliaConstant.k);
    h.addDouble(p.nearSurface);
    h.addDouble(p.nearQuality);
    h.addInt(p.maxIterations);
    addColor(h, p.ambient);
    addColor(h, p.diffuse);
    // The name counts even when the flag is 0 and the file is never opened.
    h.addString(p.textureFile);
    h.addInt(p.textureFlag);
    addColor(h, p.backgroundTop);
    addColor(h, p.backgroundBottom);
    h.addInt(p.backgroundFlags);
    addVec(h, p.lightDirection);
    h.addDouble(p.yaw);
    h.addDouble(p.pitch);
    h.addDouble(p.roll);
    h.addInt(p.antialias);
    // Only a slice other than k = 0 is added, so that the images of earlier versions keep
    // their fingerprints.
    const Quaternion& n = p.sliceNormal;
    // One differing number brings in all five: normal (0, 0, 0, 1) with offset 0.5 adds 0, 0, 0, 1
    // and 0.5.
    if (n.r != 0 || n.i != 0 || n.j != 0 || n.k != 1 || p.sliceOffset != 0) {
        h.addDouble(n.r);
        h.addDouble(n.i);
        h.addDouble(n.j);
        h.addDouble(n.k);
        h.addDouble(p.sliceOffset);
    }
    // The texture's pixels shade the image; its name alone would miss an edited file.
    if (p.textureFlag != 0 && !addFileBytes(h, p.textureFile)) return std::nullopt;
    return h.value();
}

}  // namespace zantir
