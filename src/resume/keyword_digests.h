#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scene/scene_params.h"

namespace zantir {

// The digest of one keyword's value as it shapes the image.
struct KeywordDigest {
    std::string keyword;
    std::uint64_t digest = 0;

    bool operator==(const KeywordDigest&) const = default;
};
using KeywordDigests = std::vector<KeywordDigest>;

// One digest per keyword of the parameter file that shapes the image (the output file names
// and END do not), in the order of the keyword table. A keyword that sets a flag includes the
// flag's final value, so giving a keyword at its default value counts as a change; the texture
// keyword includes the texture file's bytes. Empty when the texture cannot be read.
std::optional<KeywordDigests> keywordDigests(const SceneParams& params);

// The keywords whose digests differ between two lists, and those only one list has, in the
// order of `now`, then of `before`; empty when the lists agree.
std::vector<std::string> changedKeywords(const KeywordDigests& before, const KeywordDigests& now);

}  // namespace zantir
