#pragma once

#include <string>

namespace zantir {

// The shortest decimal text that reads back to the same number ("0.1", "-0.8", "1e-05"); the
// float form for values kept as floats, whose double is longer ("0.16", not 0.1599999964...).
std::string shortNumber(double value);
std::string shortNumber(float value);

}  // namespace zantir
