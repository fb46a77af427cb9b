// Prints the instruction set the vector estimator uses on this machine and its lanes, for
// tools/check_portable_bytes.sh (which builds it for other machines).
#include <cstdio>

#include "fractal/vector_estimate.h"

int main() {
    std::printf("%s, %d lanes\n", zantir::vectorTargetName(), zantir::batchWidth());
    return 0;
}
