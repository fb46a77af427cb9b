#pragma once

// The plainest renderer there is, for the tests to hold the real one against: every ray of the
// grid traced on one thread in reading order, the band restarting at the first carve beyond it
// as the sweep buffer does by itself, each pixel the mean of its n x n rays.

#include <cstddef>
#include <vector>

#include "render/pixel_tracer.h"
#include "render/progress_line.h"
#include "render/render_context.h"

namespace zantir {

inline void renderReference(RenderContext& context, Console& console) {
    TgaWriter& out = *context.output;
    SweepBuffer& sweep = *context.sweep;
    const Transform& mapping = context.gridMapping();
    const int n = context.antialias;
    const int gridWidth = context.gridWidth();
    const float count = static_cast<float>(n * n);
    std::vector<Color> rays(static_cast<std::size_t>(gridWidth) * n);
    ProgressLine progress(console, nullptr, out.height, out.cursorY);
    for (int y = out.cursorY; y < out.height && !out.done && !out.failed(); ++y) {
        progress.show(y);
        for (int j = 0; j < n; ++j) {
            for (int c = 0; c < gridWidth; ++c) {
                rays[static_cast<std::size_t>(j) * gridWidth + c] =
                    tracePixel(context, sweep, mapping, c, y * n + j, StopRequest()).colour;
            }
        }
        for (int x = 0; x < out.width; ++x) {
            if (n == 1) {
                out.putPixel(rays[x]);
                continue;
            }
            Color sum;
            for (int j = 0; j < n; ++j) {
                for (int i = 0; i < n; ++i) {
                    const Color& ray = rays[static_cast<std::size_t>(j) * gridWidth + x * n + i];
                    sum.r += ray.r;
                    sum.g += ray.g;
                    sum.b += ray.b;
                }
            }
            out.putPixel(Color{sum.r / count, sum.g / count, sum.b / count});
        }
    }
    if (out.done) progress.finish();
}

}  // namespace zantir
