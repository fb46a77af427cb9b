/*
 * Draws a fixed frame line by line, filling in only the version.
 */
#include "platform/banner.h"

namespace zantir {

void printBanner(Console& console) {
    console.print("\n┌─────────────────────────────────────────┐");
    console.print("\n│ ZANTIR - Quaternion Julia Set Generator │");
    console.print("\n│                                         │");
    // Three spaces and the padded 38 columns fill the frame's inner 41; longer text pushes the
    // border out.
    console.print(format("\n│   %-38s│", "Version " ZANTIR_VERSION));
    console.print("\n└─────────────────────────────────────────┘");
    console.print("\n");
}

}  // namespace zantir
