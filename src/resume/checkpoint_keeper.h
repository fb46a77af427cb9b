#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/stop_request.h"
#include "render/band_memory.h"
#include "render/render_context.h"
#include "resume/checkpoint_fork.h"
#include "resume/checkpoint_format.h"
#include "resume/image_fingerprint.h"
#include "resume/image_prefix_hash.h"
#include "scene/scene_params.h"

namespace zantir {

// Keeps the sweep checkpoint of one run beside its output image, so that a resumed render
// continues from the very sweep state an uninterrupted one would have had and ends with the
// same bytes. Checkpointing never fails a run: when a checkpoint cannot be written the run
// goes on and only a later resume loses exactness.
class CheckpointKeeper {
  public:
    CheckpointKeeper(const SceneParams& params, RenderContext& context, Console& console);
    ~CheckpointKeeper();
    CheckpointKeeper(const CheckpointKeeper&) = delete;
    CheckpointKeeper& operator=(const CheckpointKeeper&) = delete;

    // Before rendering. On a resume, continues from the checkpoint when it belongs to these
    // parameters and to the image file: the writer is rewound to its line and the sweep band
    // restored. A damaged checkpoint, or one that does not fit the image file, is ignored with
    // one line on the console and the resume goes on from the first missing line. False (with
    // the reason on standard error, and nothing written) when the checkpoint proves that the
    // parameters differ: the run must not glue another image's lines to these. Without a
    // checkpoint to continue from, the state in which this run begins is recorded.
    bool begin();
    // After lines were handed to the writer (RenderOptions::linesDone): records the state at
    // `nextLine` once the rendering time since the last checkpoint exceeds `costFactor` times
    // what writing that one took. The cells are written beside the render while it goes on.
    void linesDone(int nextLine);
    // Whether linesDone(nextLine) would record a checkpoint now (RenderOptions::wantsLinesDone):
    // when not, the renderer need not stop to hand it the state at `nextLine`.
    bool wantsLines(int nextLine);
    // Before the first lines are handed to the writer (RenderOptions::beforeLines): waits for
    // the checkpoint of the state this run begins in, written while those lines were traced.
    void waitForOpening();
    // After `stop` ended the render at a line: records the state at the writer's line. A band
    // too large to write at once is written by a child process, which a second request ends,
    // as one that came before: the checkpoint before stays.
    void stopped(const StopRequest& stop = StopRequest());
    // Waits for a checkpoint being written in the background, which makes the image's lines
    // durable through the writer: call it before the image is closed.
    void waitForWrite();
    // After the complete image was closed: the checkpoint has served its purpose.
    void finished();

    // Rendering time between periodic checkpoints, in units of the last one's cost: the disk
    // is busy with checkpoints about 1 / costFactor of the time. 0 records one at every
    // hand-over, each finished before the next lines are traced (for tests).
    double costFactor = 50.0;
    // Above this many cell bytes a periodic checkpoint is written by a child process rather
    // than from a copy (lower for tests).
    std::uint64_t copyLimit = kBandCopyBytes;
    // How long the checkpoint of a stop may take before the process is killed (an MPI job's
    // launcher kills its ranks about a second after it passes a stop on). A checkpoint that
    // would take longer, by what the last one cost, is not begun: the last one written stays
    // the point -continue resumes from, as exact, with more lines to trace again.
    double stopSeconds = std::numeric_limits<double>::infinity();

    const std::string& path() const { return checkpointFile; }
    // The line of the last checkpoint written or continued from; -1 before any.
    int checkpointLine() const { return savedLine; }
    // Checkpoints written by this run, and the seconds for which they held rendering up (the
    // whole write when it is done at once, the copy of the cells when written beside it).
    int checkpointsWritten() const { return written; }
    double secondsHeldUp() const { return heldUpSeconds; }

  private:
    using Clock = std::chrono::steady_clock;
    struct Outcome {
        bool ok = false;
        std::string error;
        double seconds = 0.0;
        double bytes = 0.0;      // of the cells written
        bool cancelled = false;  // given up for a stop: nothing to report
    };

    enum class Resumed { fromCheckpoint, fromFirstMissingLine, refused };
    Resumed continueFromCheckpoint();
    Resumed ignore(const std::string& reason);
    // A band of `rows` rows for this run's grid, built quietly; null when it does not fit.
    std::unique_ptr<SweepBuffer> bandOf(int rows) const;
    CheckpointHeader identity(int line) const;
    // Writes the checkpoint for `line` before returning; false once checkpointing has stopped.
    bool save(int line);
    // Whether the checkpoint `header` describes can be written within stopSeconds.
    bool fitsStopTime(const CheckpointHeader& header) const;
    // Starts writing the checkpoint for `line` on another thread from a copy of the cells, or,
    // when they are too many to copy, in a child process from its image of the band (written
    // at once only when neither can be had).
    void saveInBackground(int line);
    // Starts the child process that writes `header`, the checkpoint for `line`, and the thread
    // that waits for it; false, with nothing in flight, when either cannot be had.
    bool startForked(int line, const CheckpointHeader& header);
    // Writing on the other thread: the image's lines before `checkpoint.header.line` are made
    // durable, hashed into the header, and the checkpoint is written.
    Outcome write(SweepCheckpoint checkpoint);
    // The same for a checkpoint that `forked` writes from its image of the band.
    Outcome writeForked(int line, double bytes);
    // Takes in the result of the checkpoint being written, waiting for it or only if it is done.
    void collect(bool wait);
    void settle(const Outcome& outcome, int line);
    // Once the opening checkpoint is settled: a failed one leaves no other state's checkpoint.
    void settleOpening();

    const SceneParams& params;
    RenderContext& context;
    Console& console;
    std::string checkpointFile;
    // Reads the image back; used by one thread at a time (the writing one while in flight).
    std::unique_ptr<ImagePrefixHash> prefix;
    std::uint64_t fingerprint = 0;
    KeywordDigests keywords;
    bool besideImage = false;  // the image is a regular file, with room for a checkpoint
    bool active = false;
    bool opening = false;  // the checkpoint of the state this run begins in is not settled yet
    int savedLine = -1;
    double lastCost = 0.0;   // seconds the last checkpoint took to write
    double lastBytes = 0.0;  // its cell bytes
    Clock::time_point lastSaved;
    int written = 0;
    double heldUpSeconds = 0.0;
    CheckpointFork forked;  // declared before inFlight, which uses it
    std::future<Outcome> inFlight;
    int inFlightLine = -1;
};

// The seconds a checkpoint of `bytes` cell bytes is expected to take to write, from the last
// one this run wrote (`lastBytes` in `lastSeconds`; none when lastBytes is 0). The last write's
// time grows in proportion to the size; a tiny one (the opening checkpoint of a few cells) says
// little of the disk's speed, and a guess of it takes its place.
double checkpointSecondsEstimate(double bytes, double lastBytes, double lastSeconds);

}  // namespace zantir
