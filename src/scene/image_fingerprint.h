#pragma once

#include <cstdint>
#include <optional>

#include "scene/scene_params.h"

namespace zantir {

// A 64-bit hash of everything that decides the pixels of an image: every keyword the keyword
// table marks as shaping the image (all but the names of the output files) with the flags they
// set, the bytes of the texture file when one is named, and the program version (whose
// arithmetic may change); not the resume switch. Two runs with the
// same fingerprint render the same pixels from the same sweep state. Empty when the texture
// file cannot be read.
std::optional<std::uint64_t> imageFingerprint(const SceneParams& params);

}  // namespace zantir
