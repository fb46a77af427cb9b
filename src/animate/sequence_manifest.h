#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace zantir {

// What each finished frame of a sequence was made from, kept beside the frames: a line
// "frame fingerprint" (decimal, then 16 hexadecimal digits of imageFingerprint) appended as
// each frame is finished, so that -continue can tell a frame complete from these keys from
// one complete from keys edited since. Appends are single writes, so that the ranks of an MPI
// job may share the file.
class SequenceManifest {
  public:
    // A manifest longer than this is not read (a line per frame of a million frames, many
    // times over).
    static constexpr long long kMaxBytes = 64LL << 20;

    // The manifest of the sequence whose first key names `outputPattern`: the pattern without
    // its frame field, with ".frames" added ("out/f%03d.tga" gives "out/f.tga.frames").
    static std::string pathFor(const std::string& outputPattern);

    explicit SequenceManifest(std::string path) : file(std::move(path)) {}

    // The fingerprint of each frame recorded, the last line of a frame counting; empty when
    // there is no manifest, or it is not a regular file of at most kMaxBytes. Lines that
    // cannot be read (a write cut short) are passed over.
    std::map<int, std::uint64_t> read() const;
    // Appends the line of a finished frame; false when it cannot be written (the frame itself
    // is not harmed: a later -continue only cannot tell what it was made from).
    bool record(int frame, std::uint64_t fingerprint) const;

    const std::string& path() const { return file; }

  private:
    std::string file;
};

}  // namespace zantir
