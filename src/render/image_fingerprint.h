#pragma once

#include <cstdint>
#include <optional>

#include "scene/scene_params.h"

namespace zantir {

// A 64-bit hash of everything that decides the pixels of an image: every scene parameter
// except the names of the output files and the resume switch, the bytes of the texture file
// when one is named, and the program version (whose arithmetic may change). Two runs with the
// same fingerprint render the same pixels from the same sweep state. Empty when the texture
// file cannot be read.
std::optional<std::uint64_t> imageFingerprint(const SceneParams& params);

}  // namespace zantir
