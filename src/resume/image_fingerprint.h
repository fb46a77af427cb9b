#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scene/scene_params.h"

namespace zantir {

// A 64-bit hash of everything that decides the pixels of an image: every keyword the keyword
// table marks as shaping the image (all but the names of the output files) with the flags they
// set, the bytes of the texture file when one is named, and the program version (whose
// arithmetic may change); not the resume switch. Two runs with the
// same fingerprint render the same pixels from the same sweep state. Empty when the texture
// file cannot be read.
std::optional<std::uint64_t> imageFingerprint(const SceneParams& params);

// The digest of one keyword's value as it shapes the image.
struct KeywordDigest {
    std::string keyword;
    std::uint64_t digest = 0;

    bool operator==(const KeywordDigest&) const = default;
};
using KeywordDigests = std::vector<KeywordDigest>;

// One digest per keyword that shapes the image, in the fingerprint's order, so that a
// checkpoint can name the keywords that changed. A keyword that sets a flag includes the
// flag's final value (giving a keyword at its default value counts as a change); a keyword that
// names a file includes the file's bytes. Empty when such a file cannot be read.
std::optional<KeywordDigests> keywordDigests(const SceneParams& params);

// The keywords whose digests differ between two lists, and those only one list has, in the
// order of `now`, then of `before`; empty when the lists agree.
std::vector<std::string> changedKeywords(const KeywordDigests& before, const KeywordDigests& now);

}  // namespace zantir
