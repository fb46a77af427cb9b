#include "render/render_image.h"

#include <omp.h>

#include <algorithm>
#include <cfenv>
#include <chrono>
#include <vector>

#include "platform/break_key.h"
#include "render/pixel_tracer.h"
#include "render/progress_line.h"

namespace zantir {

namespace {

bool stillWanted(const TgaWriter& out) {
    return !out.done && !out.interrupted() && !out.failed();
}

// The mean of the n x n rays of each pixel of one line, in single precision.
void boxFilter(const Color* rays, int n, int width, std::vector<Color>& line) {
    const std::size_t gridWidth = static_cast<std::size_t>(width) * n;
    const float count = static_cast<float>(n * n);
    for (int x = 0; x < width; ++x) {
        Color sum;
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                const Color& c = rays[j * gridWidth + static_cast<std::size_t>(x) * n + i];
                sum.r += c.r;
                sum.g += c.g;
                sum.b += c.b;
            }
        }
        line[x] = Color{sum.r / count, sum.g / count, sum.b / count};
    }
}

// Traces blocks of image lines with many threads. Within the sweep band the rays of one column
// depend only on the rays above them in that column, so a block that the band covers is split
// into chunks of columns, each traced top to bottom by one thread. A line beyond the band may
// restart it, which couples every column; such lines are traced one grid row at a time.
class ParallelRenderer {
  public:
    ParallelRenderer(RenderContext& context, Console& console, const RenderOptions& options)
        : context(context),
          out(*context.output),
          sweep(*context.sweep),
          mapping(context.gridMapping()),
          options(options),
          n(context.antialias),
          gridWidth(context.gridWidth()),
          threads(options.threads > 0 ? options.threads : omp_get_max_threads()),
          // Small enough that a block of dear surface rays still spreads over every thread.
          chunk(std::clamp(gridWidth / (threads * 64), 1, 64)),
          progress(console, options.clock, out.height, out.cursorY),
          line(out.width) {
        // Room for the rays of enough lines to amortise a hand-over, within about 64 MiB.
        const std::size_t lineRays = static_cast<std::size_t>(gridWidth) * n;
        maxLines = static_cast<int>(
            std::clamp<std::size_t>((std::size_t{64} << 20) / (lineRays * sizeof(Color)), 1, 256));
        if (options.maxBlockLines > 0) maxLines = std::min(maxLines, options.maxBlockLines);
        rays.resize(lineRays * maxLines);
    }

    int run() {
        // The workers trap floating-point faults exactly as the calling thread does.
        std::fenv_t environment;
        std::fegetenv(&environment);
#pragma omp parallel num_threads(threads)
        std::fesetenv(&environment);

        // A stop request is seen between blocks, after every traced line is on disk: the sweep
        // buffer then holds the state at the first missing line.
        out.pollsBreak = false;
        int blockLines = options.maxBlockLines > 0 ? maxLines : 1;
        while (stillWanted(out)) {
            if (options.stop.raised()) {
                out.stopForBreak();
                break;
            }
            const int y = out.cursorY;
            int lines = std::min(blockLines, out.height - y);
            lines = std::min(lines, (sweep.bandEnd() - y * n) / n);
            // Without a background a miss ends the render; only the row-by-row path sees it.
            if (context.backgroundMode != 2) lines = 0;
            auto start = std::chrono::steady_clock::now();
            if (lines >= 1) {
                traceBlock(y * n, lines * n);
            } else {
                lines = 1;
                if (!traceRowsOneByOne(y * n, n)) return 0;
            }
            if (!handOver(y, lines)) break;
            if (options.maxBlockLines == 0) blockLines = nextBlockLines(blockLines, lines, start);
        }
        if (out.done) progress.finish();
        return 1;
    }

  private:
    // Rows covered by the band: no restart can happen, columns are independent.
    void traceBlock(int firstRow, int rows) {
        const int chunks = (gridWidth + chunk - 1) / chunk;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
        for (int k = 0; k < chunks; ++k) {
            const int columnEnd = std::min(gridWidth, (k + 1) * chunk);
            for (int j = 0; j < rows; ++j) {
                Color* rowRays = &rays[static_cast<std::size_t>(j) * gridWidth];
                for (int c = k * chunk; c < columnEnd; ++c) {
                    rowRays[c] = tracePixel(context, sweep, mapping, c, firstRow + j).colour;
                }
            }
        }
    }

    // Rows at or beyond the band's end, each traced as the serial order would see it.
    bool traceRowsOneByOne(int firstRow, int rows) {
        bool noBackground = false;
        for (int j = 0; j < rows; ++j) {
            const int row = firstRow + j;
            Color* rowRays = &rays[static_cast<std::size_t>(j) * gridWidth];
            bool carved = false;
            sweep.beginRow(row);
            // clang-format off
#pragma omp parallel for num_threads(threads) schedule(dynamic, chunk) \
    reduction(|| : carved, noBackground)
            // clang-format on
            for (int c = 0; c < gridWidth; ++c) {
                PixelTrace trace = tracePixel(context, sweep, mapping, c, row);
                rowRays[c] = trace.colour;
                carved = carved || trace.carved;
                noBackground = noBackground || trace.noBackground;
            }
            sweep.endRow(carved);
        }
        return !noBackground;
    }

    // Hands the traced lines to the writer in order; false once it takes no more.
    bool handOver(int firstLine, int lines) {
        const std::size_t lineRays = static_cast<std::size_t>(gridWidth) * n;
        for (int i = 0; i < lines; ++i) {
            progress.show(firstLine + i);
            const Color* lineRaysStart = &rays[lineRays * i];
            if (n > 1) {
                boxFilter(lineRaysStart, n, out.width, line);
                lineRaysStart = line.data();
            }
            for (int x = 0; x < out.width; ++x) out.putPixel(lineRaysStart[x]);
            if (!stillWanted(out)) return false;
        }
        if (options.linesDone) options.linesDone(firstLine + lines);
        return true;
    }

    // Aims at about a tenth of a second per block: hand-overs stay rare, and the break key and
    // the progress line stay prompt. The size never changes what is rendered.
    int nextBlockLines(int blockLines, int lines, std::chrono::steady_clock::time_point start) {
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (lines < blockLines) return blockLines;
        if (seconds < 0.05) return std::min(maxLines, blockLines * 2);
        if (seconds > 0.2) return std::max(1, blockLines / 2);
        return blockLines;
    }

    RenderContext& context;
    TgaWriter& out;
    SweepBuffer& sweep;
    const Transform& mapping;
    const RenderOptions& options;
    const int n;
    const int gridWidth;
    const int threads;
    const int chunk;
    ProgressLine progress;
    std::vector<Color> rays;  // the rays of a block of lines, grid row after grid row
    std::vector<Color> line;
    int maxLines = 1;
};

}  // namespace

int renderImage(RenderContext& context, Console& console) {
    TgaWriter& out = *context.output;
    ProgressLine progress(console, nullptr, out.height, out.cursorY);
    while (stillWanted(out)) {
        if (out.cursorX == 0) progress.show(out.cursorY);
        PixelTrace trace =
            tracePixel(context, *context.sweep, *out.mapping, out.cursorX, out.cursorY);
        if (trace.noBackground) return 0;
        out.putPixel(trace.colour);
    }
    if (out.done) progress.finish();
    return 1;
}

int renderImageParallel(RenderContext& context, Console& console, const RenderOptions& options) {
    ParallelRenderer renderer(context, console, options);
    return renderer.run();
}

}  // namespace zantir
