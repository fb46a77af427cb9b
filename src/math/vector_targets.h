#pragma once

// Included before Highway by every file compiled for its targets. The arithmetic texts keep
// vectors in structs (a quaternion of vectors, a sum of two), which SVE's sizeless vectors
// cannot be members of: on aarch64 the vector code runs on NEON.
#if defined(__aarch64__) && !defined(HWY_DISABLED_TARGETS)
#define HWY_DISABLED_TARGETS (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#endif
