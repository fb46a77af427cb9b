#include "render/render_image.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/monotonic_clock.h"
#include "render/local_tracer.h"
#include "render/parallel_for.h"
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

// Traces blocks of image lines. Within the sweep band the rays of one column depend only on
// the rays above them in that column, so a block that the band covers is split into chunks of
// columns, each traced top to bottom by one thread. A line beyond the band may restart it,
// which couples every column; such lines are traced one grid row at a time.
class Renderer {
  public:
    Renderer(RenderContext& context, Console& console, const RenderOptions& options)
        : out(*context.output),
          sweep(*context.sweep),
          options(options),
          clock(options.clock != nullptr ? *options.clock : monotonicClock),
          n(context.antialias),
          gridWidth(context.gridWidth()),
          threads(options.threads > 0 ? options.threads : availableThreads()),
          progress(console, options.clock, out.height, out.cursorY),
          ticker(progress),
          line(out.width),
          stop(options.stop) {
        if (options.tracer == nullptr) local.emplace(context, sweep, threads, stop);
        maxLines = static_cast<int>(rayBlockLines(gridWidth, n, options.maxBlockLines));
        // Two blocks: one traced while the other is handed over; this process's threads trace a
        // third ahead, within the memory of the two, in blocks of fewer lines if need be.
        const int reserved = 2 * static_cast<int>(rayBlockLines(gridWidth, n, 0));
        if (local && reserved >= 3) {
            buffers = 3;
            maxLines = std::min(maxLines, reserved / 3);
        }
        bufferRays = static_cast<std::size_t>(gridWidth) * n * maxLines;
        // Zeroed by calloc: a block of this size comes from the system as zero pages, each paid
        // for when a tracing thread first writes it, not all of them here before the first ray.
        rays.reset(static_cast<Color*>(std::calloc(bufferRays * buffers, sizeof(Color))));
        if (!rays) throw std::bad_alloc();
    }

    RenderEnd run() {
        // The stop request is seen between blocks, after every traced line is on disk: the
        // sweep buffer then holds the state at the first missing line. The lines of one block
        // are handed to the writer on another thread while the next block is traced, unless
        // the caller wants the whole state at the block's end.
        int blockLines = options.maxBlockLines > 0
                             ? maxLines
                             : std::clamp(tracer().firstBlockLines(), 1, maxLines);
        int y = out.cursorY;  // the next line to trace; the writer's cursor lags while handing over
        int buffer = 0;
        // The lines at y that the tracer may have begun already: they are traced before a stop.
        int promised = 0;
        bool first = true;
        double lastEnd = 0;  // when the block before was traced
        while (pending.valid() || stillWanted(out)) {
            if (y >= out.height) break;
            if (options.stop.raised() && promised > 0 && tracer().forgetExpected()) promised = 0;
            if (options.stop.raised() && promised == 0) {
                if (!finishHandOver()) break;
                out.stopForBreak();
                // The checkpoint of the stop is written from the band.
                if (!tracer().gatherBand(y * n)) return RenderEnd::InsideLines;
                break;
            }
            // A block begun ahead took its time since the block before it ended.
            const bool begunAhead = promised > 0;
            int lines = begunAhead ? promised : linesAt(y, blockLines);
            promised = 0;
            Color* block = &rays[buffer * bufferRays];
            const double now = clock.preciseSeconds();
            const double start = begunAhead ? lastEnd : now;
            // Whether the state at this block's end is wanted, decided before it when the tracer
            // may go on into the next block meanwhile (not before the first block, whose lines
            // trace while the opening checkpoint is written).
            std::optional<bool> checkpointAfter;
            if (lines >= 1) {
                const int next = y + lines;
                // The next block's rays go to a block of rays that no hand-over reads.
                const int nextBuffer = (buffer + 1) % buffers;
                if (tracer().tracesAhead() && !first && (!local || buffers == 3)) {
                    checkpointAfter = wantsCheckpoint(next);
                    // This process's band is read at this block's end by the checkpoint, or by
                    // a LinesDone called after every block: the next block waits for that.
                    const bool bandRead =
                        *checkpointAfter || (local && options.linesDone && !options.wantsLinesDone);
                    const int nextLines = next < out.height ? linesAt(next, blockLines) : 0;
                    if (nextLines >= 1 && !options.stop.raised() &&
                        tracer().expectBlock(next * n, nextLines * n, bandRead,
                                             &rays[nextBuffer * bufferRays])) {
                        promised = nextLines;
                    }
                }
                traceBlock(y * n, lines * n, block);
            } else {
                lines = 1;
                traceRowsOneByOne(y * n, n, block);
            }
            if (!finishHandOver()) break;
            if (givenUp()) {
                out.stopForBreak();
                return RenderEnd::InsideLines;
            }
            lastEnd = clock.preciseSeconds();
            const double seconds = lastEnd - start;
            progress.traced(y + lines);
            const int next = y + lines;
            if (!startHandOver(y, lines, block, checkpointAfter)) break;
            first = false;
            y = next;
            buffer = (buffer + 1) % buffers;
            if (options.maxBlockLines == 0) blockLines = nextBlockLines(blockLines, lines, seconds);
        }
        finishHandOver();
        if (out.done) progress.finish();
        if (options.estimateCounts && local) *options.estimateCounts += local->counts();
        return RenderEnd::AtWriterLine;
    }

  private:
    RayTracer& tracer() {
        if (options.tracer != nullptr) return *options.tracer;
        return *local;
    }
    const RayTracer& tracer() const {
        if (options.tracer != nullptr) return *options.tracer;
        return *local;
    }

    // The lines of a block at `y`: within the image and the band.
    int linesAt(int y, int blockLines) const {
        return std::min({blockLines, out.height - y, (sweep.bandEnd() - y * n) / n});
    }

    // Whether the caller wants the state after the lines before `next`.
    bool wantsCheckpoint(int next) const {
        return next != out.height && options.wantsLinesDone && options.wantsLinesDone(next);
    }

    // Rows covered by the band: no restart can happen, columns are independent.
    void traceBlock(int firstRow, int rows, Color* block) {
        if (!tracer().traceBlock(firstRow, rows, block)) {
            abandoned.store(true, std::memory_order_relaxed);
        }
    }

    // Rows at or beyond the band's end, each traced as the serial order would see it.
    void traceRowsOneByOne(int firstRow, int rows, Color* block) {
        for (int j = 0; j < rows && !givenUp(); ++j) {
            Color* rowRays = &block[static_cast<std::size_t>(j) * gridWidth];
            if (!tracer().traceRowBeyondBand(firstRow + j, rowRays)) {
                abandoned.store(true, std::memory_order_relaxed);
            }
        }
    }

    // Hands the traced lines to the writer in order; false once it takes no more.
    bool handOver(int firstLine, int lines, const Color* block) {
        const std::size_t lineRays = static_cast<std::size_t>(gridWidth) * n;
        for (int i = 0; i < lines; ++i) {
            progress.show(firstLine + i);
            const Color* pixels = &block[lineRays * i];
            if (n > 1) {
                boxFilter(pixels, n, out.width, line);
                pixels = line.data();
            }
            out.putLine(pixels);
            if (!stillWanted(out)) return false;
        }
        return true;
    }

    // Hands a traced block over: at once, with the caller told, when the caller wants the state
    // at its end or it is the last; otherwise on another thread while the next block is traced.
    // `decided` says whether the state at its end is wanted, when that was decided before it.
    // False once the writer takes no more.
    bool startHandOver(int firstLine, int lines, const Color* block, std::optional<bool> decided) {
        const int next = firstLine + lines;
        if (options.beforeLines) options.beforeLines();
        // After the last line the band is of no use to anyone.
        const bool last = next == out.height;
        const bool checkpoint = decided ? *decided : wantsCheckpoint(next);
        const bool whole = last || (options.linesDone && (!options.wantsLinesDone || checkpoint));
        if (!whole) {
            try {
                pending = std::async(std::launch::async, [this, firstLine, lines, block] {
                    return handOver(firstLine, lines, block);
                });
                return true;
            } catch (const std::system_error&) {
                // No thread to be had: handed over at once, and still not the caller's to
                // hear of, as the tracer may be into the next block's rays already.
                return handOver(firstLine, lines, block);
            }
        }
        if (!handOver(firstLine, lines, block)) return false;
        // A band that did not come whole makes no checkpoint; the tracer stops the next block.
        if (checkpoint && !tracer().gatherBand(next * n)) {
            abandoned.store(true, std::memory_order_relaxed);
            return true;
        }
        if (options.linesDone) options.linesDone(next);
        return true;
    }

    // Waits for the block being handed over on another thread; false once the writer takes no
    // more.
    bool finishHandOver() {
        if (!pending.valid()) return true;
        return pending.get();
    }

    // Aims at what the tracer asks for (a tenth of a second on this process's threads): hand-overs
    // stay rare, and the stop request and the progress line stay prompt. The size never changes
    // what is rendered.
    int nextBlockLines(int blockLines, int lines, double seconds) const {
        if (lines < blockLines) return blockLines;
        const double aim = tracer().blockSeconds();
        if (seconds < aim / 2) return std::min(maxLines, blockLines * 2);
        if (seconds > aim * 2) return std::max(1, blockLines / 2);
        return blockLines;
    }

    // Whether a ray of the lines being traced was given up on a stop request.
    bool givenUp() const { return abandoned.load(std::memory_order_relaxed); }

    TgaWriter& out;
    SweepBuffer& sweep;
    const RenderOptions& options;
    MonotonicClock monotonicClock;
    const Clock& clock;
    const int n;
    const int gridWidth;
    const int threads;
    ProgressLine progress;
    ProgressTicker ticker;  // keeps the elapsed time moving while a slow line renders
    struct FreeMemory {
        void operator()(Color* memory) const { std::free(memory); }
    };
    std::unique_ptr<Color[], FreeMemory> rays;  // blocks of lines, grid row after grid row
    std::vector<Color> line;
    int maxLines = 1;
    int buffers = 2;             // blocks of rays: one traced, one handed over, one traced ahead
    std::size_t bufferRays = 0;  // of each block
    std::future<bool> pending;   // the hand-over running while the next block is traced
    const StopRequest& stop;
    std::atomic<bool> abandoned{false};
    // The tracer when the options name none; last, so that its threads, which may still trace
    // a block begun ahead, end before the rays they write are freed.
    std::optional<LocalTracer> local;
};

}  // namespace

std::size_t rayBlockLines(int gridWidth, int antialias, int maxBlockLines) {
    // Enough lines to amortise a hand-over, within about 64 MiB for the two blocks.
    const std::size_t lineBytes = static_cast<std::size_t>(gridWidth) * antialias * sizeof(Color);
    std::size_t lines = std::clamp<std::size_t>((std::size_t{32} << 20) / lineBytes, 1, 256);
    if (maxBlockLines > 0) lines = std::min(lines, static_cast<std::size_t>(maxBlockLines));
    return lines;
}

std::size_t rayBlockBytes(int gridWidth, int antialias, int maxBlockLines) {
    return 2 * rayBlockLines(gridWidth, antialias, maxBlockLines) *
           static_cast<std::size_t>(gridWidth) * antialias * sizeof(Color);
}

RenderEnd renderImage(RenderContext& context, Console& console, const RenderOptions& options) {
    Renderer renderer(context, console, options);
    return renderer.run();
}

}  // namespace zantir
