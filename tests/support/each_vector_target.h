#pragma once

#include <gtest/gtest.h>

#ifdef ZANTIR_HAVE_HWY
#include <hwy/targets.h>
#endif

namespace zantir {

// Runs `body` once with each instruction set that both the build and the machine have (the
// scalar emulation among them), then gives the widest back to the rest of the tests.
template <class Body>
void forEachVectorTarget(const Body& body) {
#ifdef ZANTIR_HAVE_HWY
    for (const auto target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        body();
    }
    hwy::SetSupportedTargetsForTest(0);
#else
    body();
#endif
}

}  // namespace zantir
