#pragma once

#include <string>

namespace zantir {

// Why a scene cannot be rendered as given: a value that the caller prints once, in its own
// place (on standard error for a run, under the frame's name for a sequence, in the answer of
// the explorer).
struct SceneProblem {
    std::string keyword;  // the keyword refused
    int entry = 0;        // where the parameter file gave it; 0 when it did not
    std::string text;     // the whole line, naming the keyword (and the entry)
};

}  // namespace zantir
