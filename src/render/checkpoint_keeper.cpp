/*
 * Keeps a checkpoint of the sweep band beside the image, so that a later run can go on from a
 * finished line with the same cells. begin() restores one or writes a first, linesDone() writes
 * more as their cost allows, stopped() saves an interrupted run's last state and finished()
 * removes the file. A band small enough to copy is written by a second thread, one write at a
 * time; a larger one is written while rendering waits. Results come back through settle() on the
 * calling thread, and a failed write ends checkpointing for the run.
 */
#include "render/checkpoint_keeper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/silent_console.h"
#include "scene/image_fingerprint.h"

namespace zantir {

namespace {

// Above this the cells are written straight from the band, with rendering held up meanwhile,
// rather than doubled in memory.
constexpr std::uint64_t kMaxCopiedBytes = std::uint64_t{64} << 20;

// An errno of 0 would read as success in the message, so it is shown as an input/output error.
std::string describe(int err) {
    return std::strerror(err != 0 ? err : EIO);
}

}  // namespace

CheckpointKeeper::CheckpointKeeper(const SceneParams& params, RenderContext& context,
                                   Console& console)
    : params(params),
      context(context),
      console(console),
      checkpointFile(sweepCheckpointPath(params.outputFile)) {}

CheckpointKeeper::~CheckpointKeeper() {
    // The writing thread uses this object's members.
    if (inFlight.valid()) inFlight.wait();
}

void CheckpointKeeper::begin() {
    TgaWriter& out = *context.output;
    // Output to a device or a pipe has no place beside it for a checkpoint, nor a resume.
    struct stat info {};
    besideImage = ::stat(out.fileName().c_str(), &info) == 0 && S_ISREG(info.st_mode);
    // A complete image renders nothing; finished() clears what an earlier run left.
    if (!besideImage || out.done || out.failed()) return;

    prefix =
        std::make_unique<ImagePrefixHash>(out.fileName(), static_cast<std::size_t>(out.width) * 3);
    // Held open for its descriptor, which write() hands to fsync from the writing thread.
    imageFile.reset(std::fopen(out.fileName().c_str(), "rb"));
    std::optional<std::uint64_t> print = imageFingerprint(params);
    if (!prefix->isOk() || !imageFile || !print) {
        console.note(format(
            "\nCannot write checkpoint '%s' (%s): a resumed render may differ "
            "slightly from an uninterrupted one\n",
            checkpointFile.c_str(),
            print ? "the image file cannot be read back" : "the texture file cannot be read"));
        std::string ignored;
        removeSweepCheckpoint(checkpointFile, ignored);
        return;
    }
    fingerprint = *print;
    active = true;

    // A restored checkpoint already matches the writer's line, so a first one is written only when
    // nothing was restored.
    if (params.continueFlag != 0 && continueFromCheckpoint()) return;
    // Whatever lies at the path now belongs to another state: it must not outlive this run.
    if (!save(out.cursorY)) {
        std::string ignored;
        removeSweepCheckpoint(checkpointFile, ignored);
    }
}

// Returns false so that each refusal is a single return; the file stays where it is, for begin()
// to replace or remove.
bool CheckpointKeeper::ignore(const std::string& reason) {
    console.note(format("\nIgnoring checkpoint '%s': %s", checkpointFile.c_str(), reason.c_str()));
    return false;
}

bool CheckpointKeeper::continueFromCheckpoint() {
    CheckpointLoad load = loadSweepCheckpoint(checkpointFile);
    // A missing file is the one refusal without a note.
    if (load.status == CheckpointLoad::Status::missing) return false;
    if (load.status == CheckpointLoad::Status::damaged) return ignore(load.problem);

    TgaWriter& out = *context.output;
    const CheckpointHeader& h = load.checkpoint.header;
    if (h.imageWidth != out.width || h.imageHeight != out.height ||
        h.antialias != context.antialias) {
        return ignore(format(
            "it was made for a %dx%d image with antialias %d, this run renders "
            "%dx%d with antialias %d",
            h.imageWidth, h.imageHeight, h.antialias, out.width, out.height, context.antialias));
    }
    // A rebuilt band takes its initialDepth from this run and not from the header, so the two have
    // to agree.
    if (h.fingerprint != fingerprint || h.initialDepth != context.sweep->initialDepth) {
        return ignore("it was made from other parameters");
    }
    if (h.line > out.cursorY) {
        return ignore(format("it belongs to line %d, the image file holds only %d whole lines",
                             h.line, out.cursorY));
    }
    if (!prefix->extendTo(h.line)) return ignore("the image file cannot be read back");
    if (prefix->value() != h.prefixHash) {
        return ignore(
            format("the image file's first %d lines are not the ones it was made with", h.line));
    }
    // The band's size shapes the image (carves stop at its end); free memory may have changed.
    std::unique_ptr<SweepBuffer> rebuilt;
    if (h.bandRowCount != context.sweep->bandRowCount()) {
        // The context keeps its own band until the rewind has succeeded, so both bands are in
        // memory for a while.
        rebuilt = bandOf(h.bandRowCount);
        if (!rebuilt) {
            return ignore(
                format("its sweep band of %d rows does not fit in memory", h.bandRowCount));
        }
    }
    SweepBuffer& band = rebuilt ? *rebuilt : *context.sweep;
    if (!restoreSweep(load.checkpoint, band)) return ignore("its sweep band does not fit this run");
    // The rewind follows every other check, so none of the refusals above leaves the writer at an
    // earlier line.
    if (!out.rewindTo(h.line)) {
        // Back to the fresh band at the first missing line, as a resume without checkpoint has.
        if (!rebuilt) {
            // Only the context's own band needs this, as a rebuilt one is dropped on return.
            band.restoreBand(out.cursorY * context.antialias,
                             std::vector<float>(band.bandCells().size(), band.initialDepth));
        }
        return ignore("the image file cannot be rewound to its line");
    }
    if (rebuilt) context.sweep = std::move(rebuilt);
    savedLine = h.line;
    // A cost of 0 also makes the wait in linesDone() 0, so the next finished line is saved without
    // delay.
    lastCost = 0.0;  // unknown until the next one is written
    lastSaved = Clock::now();
    return true;
}

std::unique_ptr<SweepBuffer> CheckpointKeeper::bandOf(int rows) const {
    // The caller reports a band that cannot be had as an ignored checkpoint, so the constructor
    // gets a silent console.
    SilentConsole quiet;
    const TgaWriter& out = *context.output;
    std::unique_ptr<SweepBuffer> band;
    // Built as scene setup builds it, at the writer's line.
    if (context.antialias == 1) {
        band = std::make_unique<SweepBuffer>(out, *context.screen, context.sweep->initialDepth,
                                             rows, quiet);
    } else {
        // With several rays a pixel the band runs over the ray grid, and its start is a grid row:
        // cursorY 20 at antialias 4 gives row 80.
        band = std::make_unique<SweepBuffer>(context.gridMapping(), context.gridWidth(),
                                             context.gridHeight(), out.cursorY * context.antialias,
                                             context.sweep->initialDepth, rows, quiet);
    }
    if (!band->isOk()) band.reset();
    return band;
}

void CheckpointKeeper::linesDone(int nextLine) {
    // Comes first because a finished write changes savedLine, lastSaved, lastCost and active,
    // which the tests below read.
    collect(false);
    if (!active || inFlight.valid() || nextLine <= savedLine) return;
    const double since = std::chrono::duration<double>(Clock::now() - lastSaved).count();
    // With a costFactor of 20 and a last write of 0.5 s, the next one waits until 10 s after that
    // write was settled.
    if (since < costFactor * lastCost) return;
    // A factor of 0 writes on the calling thread, so no line is passed over because an earlier
    // write is still running.
    if (costFactor == 0) {
        save(nextLine);
    } else {
        saveInBackground(nextLine);
    }
}

void CheckpointKeeper::stopped() {
    // save() uses the same prefix hash and file as the writing thread, so that thread has to be
    // done first.
    collect(true);
    const TgaWriter& out = *context.output;
    if (!active || !out.interrupted() || out.cursorY <= savedLine) return;
    save(out.cursorY);
}

void CheckpointKeeper::finished() {
    // Without the wait, a write still running could put the file back after its removal.
    collect(true);
    active = false;
    // Asks besideImage and not active, so that an earlier run's checkpoint also goes when this run
    // never wrote one.
    if (!besideImage) return;
    std::string error;
    if (!removeSweepCheckpoint(checkpointFile, error)) {
        console.note(format("\nCannot remove checkpoint '%s' (%s)\n", checkpointFile.c_str(),
                            error.c_str()));
    }
}

// prefixHash is left to the writing functions, which know it only once the hash has reached the
// line.
CheckpointHeader CheckpointKeeper::identity(int line) const {
    CheckpointHeader header;
    header.imageWidth = context.output->width;
    header.imageHeight = context.output->height;
    header.antialias = context.antialias;
    header.line = line;
    header.fingerprint = fingerprint;
    return header;
}

// Reads the live band, so nothing may carve it meanwhile, and no background write may be in
// flight.
bool CheckpointKeeper::save(int line) {
    const Clock::time_point start = Clock::now();
    // A failed image write is reported by the writer, and the render stops anyway.
    if (!context.output->sync()) {
        active = false;
        return false;
    }
    Outcome outcome;
    if (!prefix->extendTo(line)) {
        outcome.error = "the image file cannot be read back";
    } else {
        CheckpointHeader header = describeSweep(identity(line), *context.sweep);
        header.prefixHash = prefix->value();
        outcome.ok = saveSweepCheckpoint(checkpointFile, header, *context.sweep, outcome.error);
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    heldUpSeconds += outcome.seconds;
    settle(outcome, line);
    return outcome.ok;
}

void CheckpointKeeper::saveInBackground(int line) {
    const CheckpointHeader header = describeSweep(identity(line), *context.sweep);
    // With 4-byte floats the limit is 16,777,216 cells; a single cell more takes the blocking
    // path.
    if (header.cellCount * sizeof(float) > kMaxCopiedBytes) {
        save(line);
        return;
    }
    const Clock::time_point start = Clock::now();
    SweepCheckpoint copy;
    try {
        copy = captureSweep(header, *context.sweep);
        // launch::async matters: a deferred task would never report ready to wait_for(), so
        // collect(false) would never take it in and no later checkpoint would start.
        inFlight = std::async(std::launch::async, [this, c = std::move(copy)]() mutable {
            return write(std::move(c));
        });
        inFlightLine = line;
    } catch (const std::bad_alloc&) {
        // save() needs no copy of the cells, so it can still work where memory for one ran out.
        save(line);
        return;
    } catch (const std::system_error&) {  // no thread to be had
        save(line);
        return;
    }
    // Rendering was held up only for the copy.
    heldUpSeconds += std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs on the second thread. It leaves active, savedLine and the console to settle(), and works
// without a lock because the rendering thread keeps off the prefix hash while inFlight is valid.
CheckpointKeeper::Outcome CheckpointKeeper::write(SweepCheckpoint checkpoint) {
    const Clock::time_point start = Clock::now();
    Outcome outcome;
    // The writer hands every completed line to the system at once; this makes them durable.
    if (::fsync(::fileno(imageFile.get())) != 0 && errno != EINVAL) {
        outcome.error = describe(errno);
    } else if (!prefix->extendTo(checkpoint.header.line)) {
        outcome.error = "the image file cannot be read back";
    } else {
        checkpoint.header.prefixHash = prefix->value();
        outcome.ok = saveSweepCheckpoint(checkpointFile, checkpoint, outcome.error);
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return outcome;
}

void CheckpointKeeper::collect(bool wait) {
    if (!inFlight.valid()) return;
    if (!wait && inFlight.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    // get() empties the future, which lets linesDone() start another write.
    Outcome outcome = inFlight.get();
    // The copy's time was counted when it was made.
    settle(outcome, inFlightLine);
}

void CheckpointKeeper::settle(const Outcome& outcome, int line) {
    if (!outcome.ok) {
        console.note(
            format("\nCannot write checkpoint '%s' (%s): a resumed render may differ "
                   "slightly from an uninterrupted one\n",
                   checkpointFile.c_str(), outcome.error.c_str()));
        active = false;
        return;
    }
    savedLine = line;
    // The next wait counts from here, when the result is taken in, and not from when the write
    // began.
    lastSaved = Clock::now();
    lastCost = outcome.seconds;
    ++written;
}

}  // namespace zantir
