#pragma once

#include <optional>
#include <string>

namespace zantir {

// The digits of the largest frame number of a sequence of `frames`: frame names are
// zero-padded to this width.
int frameNumberWidth(int frames);

// The file name of frame `frame` from a pattern. A "%d" or "%0Nd" field ("%04d") is replaced
// by the number; without one, the number, zero-padded to
// `width`, goes before the extension of the last path component (or at the end). Empty when
// the pattern holds any other "%" (a second field, "%s", "%4d", a lone "%").
std::optional<std::string> frameName(const std::string& pattern, int frame, int width);

}  // namespace zantir
