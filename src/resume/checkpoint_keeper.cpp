#include "resume/checkpoint_keeper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/file_handle.h"
#include "platform/silent_console.h"
#include "render/band_memory.h"
#include "resume/checkpoint_file.h"
#include "resume/image_fingerprint.h"
#include "resume/resume_decision.h"
#include "resume/sweep_snapshot.h"

namespace zantir {

namespace {

// Between two looks at the stop request while the stop's checkpoint is written.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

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

bool CheckpointKeeper::begin() {
    TgaWriter& out = *context.output;
    // Output to a device or a pipe has no place beside it for a checkpoint, nor a resume.
    struct stat info {};
    besideImage = ::stat(out.fileName().c_str(), &info) == 0 && S_ISREG(info.st_mode);
    // A complete image renders nothing; finished() clears what an earlier run left.
    if (!besideImage || out.done || out.failed()) return true;

    prefix =
        std::make_unique<ImagePrefixHash>(out.fileName(), static_cast<std::size_t>(out.width) * 3);
    std::optional<std::uint64_t> print = imageFingerprint(params);
    std::optional<KeywordDigests> digests = keywordDigests(params);
    if (!prefix->isOk() || !print || !digests) {
        console.note(
            format("\nCannot write checkpoint '%s' (%s): a resumed render may differ "
                   "slightly from an uninterrupted one\n",
                   checkpointFile.c_str(),
                   prefix->isOk() ? "the texture file cannot be read"
                                  : "the image file cannot be read back"));
        std::string ignored;
        removeSweepCheckpoint(checkpointFile, ignored);
        return true;
    }
    fingerprint = *print;
    keywords = std::move(*digests);
    active = true;

    if (params.continueFlag) {
        const Resumed resumed = continueFromCheckpoint();
        if (resumed == Resumed::refused) {
            active = false;  // the checkpoint stays as it is, for the parameters it was made with
            return false;
        }
        if (resumed == Resumed::fromCheckpoint) return true;
    }
    // Whatever lies at the path now belongs to another state: it must not outlive this run.
    // It is replaced while the first lines are traced; none of them reaches the image before
    // that is done (waitForOpening), so a kill meanwhile leaves the image and the path as
    // they were before this run.
    opening = true;
    if (costFactor == 0) {
        save(out.cursorY);
    } else {
        saveInBackground(out.cursorY);
    }
    if (!inFlight.valid()) settleOpening();
    return true;
}

void CheckpointKeeper::waitForOpening() {
    if (!opening) return;
    collect(true);
    settleOpening();
}

void CheckpointKeeper::settleOpening() {
    if (!opening) return;
    opening = false;
    if (savedLine < 0) {
        std::string ignored;
        removeSweepCheckpoint(checkpointFile, ignored);
    }
}

CheckpointKeeper::Resumed CheckpointKeeper::ignore(const std::string& reason) {
    console.note(
        format("\nIgnoring checkpoint '%s': %s\n", checkpointFile.c_str(), reason.c_str()));
    return Resumed::fromFirstMissingLine;
}

CheckpointKeeper::Resumed CheckpointKeeper::continueFromCheckpoint() {
    TgaWriter& out = *context.output;
    const CheckpointLoad load = loadSweepCheckpoint(
        checkpointFile, CheckpointImage{out.width, out.height, context.antialias});
    ResumeRun run;
    run.imageWidth = out.width;
    run.imageHeight = out.height;
    run.antialias = context.antialias;
    run.fileLines = out.cursorY;
    run.initialDepth = context.sweep->initialDepth;
    run.fingerprint = fingerprint;
    run.keywords = keywords;
    const ResumePlan plan = decideResume(load, run, [this](int line) {
        return prefix->extendTo(line) ? std::optional<std::uint64_t>(prefix->value())
                                      : std::nullopt;
    });
    if (plan.action == ResumePlan::Action::refuse) {
        console.note(format("\nCannot resume '%s': the checkpoint '%s' shows that %s\n",
                            out.fileName().c_str(), checkpointFile.c_str(), plan.reason.c_str()));
        return Resumed::refused;
    }
    if (plan.action == ResumePlan::Action::firstMissingLine) {
        return plan.reason.empty() ? Resumed::fromFirstMissingLine : ignore(plan.reason);
    }

    // The band's size shapes the image (carves stop at its end); free memory may have changed.
    std::unique_ptr<SweepBuffer> rebuilt;
    if (plan.bandRows != context.sweep->bandRowCount()) {
        rebuilt = bandOf(plan.bandRows);
        if (!rebuilt) {
            return ignore(
                format("its sweep band of %d rows does not fit in memory", plan.bandRows));
        }
    }
    SweepBuffer& band = rebuilt ? *rebuilt : *context.sweep;
    if (!restoreSweep(load.checkpoint, band)) return ignore("its sweep band does not fit this run");
    if (!out.rewindTo(plan.line)) {
        // Back to the fresh band at the first missing line, as a resume without checkpoint has.
        if (!rebuilt) {
            band.restoreFresh(out.cursorY * context.antialias);
        }
        return ignore("the image file cannot be rewound to its line");
    }
    if (rebuilt) context.sweep = std::move(rebuilt);
    savedLine = plan.line;
    lastCost = 0.0;  // unknown until the next one is written
    lastSaved = Clock::now();
    return Resumed::fromCheckpoint;
}

std::unique_ptr<SweepBuffer> CheckpointKeeper::bandOf(int rows) const {
    SilentConsole quiet;
    std::unique_ptr<SweepBuffer> band =
        makeSweepBuffer(context, context.sweep->initialDepth, rows, quiet);
    if (!band->isOk()) band.reset();
    return band;
}

bool CheckpointKeeper::wantsLines(int nextLine) {
    waitForOpening();
    collect(false);
    if (!active || inFlight.valid() || nextLine <= savedLine) return false;
    const double since = std::chrono::duration<double>(Clock::now() - lastSaved).count();
    return since >= costFactor * lastCost;
}

void CheckpointKeeper::linesDone(int nextLine) {
    if (!wantsLines(nextLine)) return;
    if (costFactor == 0) {
        save(nextLine);
    } else {
        saveInBackground(nextLine);
    }
}

void CheckpointKeeper::stopped(const StopRequest& stop) {
    waitForOpening();
    const TgaWriter& out = *context.output;
    // The checkpoint of the stop replaces one still being written by a child process: the
    // stop need not wait for it.
    if (inFlight.valid() && inFlightLine < out.cursorY) forked.interrupt();
    collect(true);
    if (!active || !out.interrupted() || out.cursorY <= savedLine || stop.raisedAgain()) return;
    const int line = out.cursorY;
    const CheckpointHeader header = describeSweep(identity(line), *context.sweep);
    if (!fitsStopTime(header)) {
        console.note(
            format("\nThe checkpoint of line %d stays: one of line %d would not be "
                   "written before the process is ended\n",
                   savedLine, line));
        return;
    }
    if (header.cellCount * sizeof(float) <= copyLimit || !startForked(line, header)) {
        save(line);
        return;
    }
    // The same write as at once, by a child that can be ended while the run waits for it.
    const Clock::time_point start = Clock::now();
    bool ended = false;
    while (inFlight.wait_for(kStopPoll) != std::future_status::ready) {
        if (ended || !stop.raisedAgain()) continue;
        forked.interrupt();
        ended = true;
    }
    collect(true);
    heldUpSeconds += std::chrono::duration<double>(Clock::now() - start).count();
}

bool CheckpointKeeper::fitsStopTime(const CheckpointHeader& header) const {
    if (std::isinf(stopSeconds) || savedLine < 0) return true;
    const double bytes = static_cast<double>(header.cellCount * sizeof(float));
    return checkpointSecondsEstimate(bytes, written > 0 ? lastBytes : 0.0, lastCost) <= stopSeconds;
}

double checkpointSecondsEstimate(double bytes, double lastBytes, double lastSeconds) {
    // What a disk writes in a second, when nothing of this run tells better.
    constexpr double kGuessedBytesPerSecond = 64.0 * (1 << 20);
    const double guess = bytes / kGuessedBytesPerSecond;
    if (lastBytes <= 0) return guess;
    if (bytes <= lastBytes) return lastSeconds;
    // A write this small is mostly its fixed costs: its speed is no disk's.
    constexpr double kMeasuringBytes = 1 << 20;
    if (lastBytes < kMeasuringBytes) return std::max(lastSeconds, guess);
    return lastSeconds * (bytes / lastBytes);
}

void CheckpointKeeper::waitForWrite() {
    waitForOpening();
    collect(true);
}

void CheckpointKeeper::finished() {
    waitForOpening();
    collect(true);
    active = false;
    if (!besideImage) return;
    std::string error;
    if (!removeSweepCheckpoint(checkpointFile, error)) {
        console.note(format("\nCannot remove checkpoint '%s' (%s)\n", checkpointFile.c_str(),
                            error.c_str()));
    }
}

CheckpointHeader CheckpointKeeper::identity(int line) const {
    CheckpointHeader header;
    header.imageWidth = context.output->width;
    header.imageHeight = context.output->height;
    header.antialias = context.antialias;
    header.line = line;
    header.fingerprint = fingerprint;
    header.keywords = keywords;
    return header;
}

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
        outcome.ok = saveSweepBand(checkpointFile, header, *context.sweep, outcome.error);
        outcome.bytes = static_cast<double>(header.cellCount * sizeof(float));
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    heldUpSeconds += outcome.seconds;
    settle(outcome, line);
    return outcome.ok;
}

void CheckpointKeeper::saveInBackground(int line) {
    const CheckpointHeader header = describeSweep(identity(line), *context.sweep);
    const Clock::time_point start = Clock::now();
    if (header.cellCount * sizeof(float) > copyLimit) {
        if (!startForked(line, header)) {
            save(line);
            return;
        }
        heldUpSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        return;
    }
    SweepCheckpoint copy;
    try {
        copy = captureSweep(header, *context.sweep);
        inFlight = std::async(std::launch::async, [this, c = std::move(copy)]() mutable {
            return write(std::move(c));
        });
        inFlightLine = line;
    } catch (const std::bad_alloc&) {
        save(line);
        return;
    } catch (const std::system_error&) {  // no thread to be had
        save(line);
        return;
    }
    // Rendering was held up only for the copy.
    heldUpSeconds += std::chrono::duration<double>(Clock::now() - start).count();
}

bool CheckpointKeeper::startForked(int line, const CheckpointHeader& header) {
    if (!forked.start(checkpointFile, header, *context.sweep)) return false;
    try {
        const double bytes = static_cast<double>(header.cellCount * sizeof(float));
        inFlight = std::async(std::launch::async,
                              [this, line, bytes] { return writeForked(line, bytes); });
        inFlightLine = line;
    } catch (const std::system_error&) {  // no thread to be had
        forked.cancel();
        return false;
    }
    return true;
}

CheckpointKeeper::Outcome CheckpointKeeper::write(SweepCheckpoint checkpoint) {
    const Clock::time_point start = Clock::now();
    Outcome outcome;
    // The writer hands every completed line to the system at once; this makes them durable.
    if (!context.output->syncLinesWritten()) {
        outcome.error = errorText(errno);
    } else if (!prefix->extendTo(checkpoint.header.line)) {
        outcome.error = "the image file cannot be read back";
    } else {
        checkpoint.header.prefixHash = prefix->value();
        outcome.ok = saveSweepCheckpoint(checkpointFile, checkpoint, outcome.error);
        outcome.bytes = static_cast<double>(checkpoint.header.cellCount * sizeof(float));
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return outcome;
}

CheckpointKeeper::Outcome CheckpointKeeper::writeForked(int line, double bytes) {
    const Clock::time_point start = Clock::now();
    Outcome outcome;
    outcome.bytes = bytes;
    if (!context.output->syncLinesWritten()) {
        outcome.error = errorText(errno);
        forked.cancel();
    } else if (!prefix->extendTo(line)) {
        outcome.error = "the image file cannot be read back";
        forked.cancel();
    } else {
        outcome.ok = forked.finish(prefix->value(), outcome.error);
        outcome.cancelled = !outcome.ok && forked.interrupted();
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return outcome;
}

void CheckpointKeeper::collect(bool wait) {
    if (!inFlight.valid()) return;
    if (!wait && inFlight.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    Outcome outcome = inFlight.get();
    // The copy's time was counted when it was made.
    settle(outcome, inFlightLine);
}

void CheckpointKeeper::settle(const Outcome& outcome, int line) {
    if (outcome.cancelled) {
        // The writer ended midway: its unfinished file (as large as the cells) goes now, not
        // when the image is complete.
        AtomicReplacement::removeLeftovers(checkpointFile, AtomicReplacement::Link::replace);
        return;
    }
    if (!outcome.ok) {
        console.note(
            format("\nCannot write checkpoint '%s' (%s): a resumed render may differ "
                   "slightly from an uninterrupted one\n",
                   checkpointFile.c_str(), outcome.error.c_str()));
        active = false;
        return;
    }
    savedLine = line;
    lastSaved = Clock::now();
    lastCost = outcome.seconds;
    lastBytes = outcome.bytes;
    ++written;
}

}  // namespace zantir
