/*
 * Weighs a loaded checkpoint against the current run and settles on one of three plans: continue
 * from the checkpoint, go on at the first missing line, or refuse. The checks run in a fixed order
 * and the first that fails decides. Differing parameters refuse the run, while damage, another
 * program or an image file that does not match only sets the checkpoint aside.
 */
#include "resume/resume_decision.h"

#include "platform/console.h"

namespace zantir {

namespace {

// Leaves the action at its default, firstMissingLine, so only the reason is filled in.
ResumePlan plain(std::string reason) {
    ResumePlan plan;
    plan.reason = std::move(reason);
    return plan;
}

ResumePlan refuse(std::string reason) {
    ResumePlan plan;
    plan.action = ResumePlan::Action::refuse;
    plan.reason = std::move(reason);
    return plan;
}

// The separator is left out while the text is still empty: "A" and "B" give "A, B".
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : ", ") + w;
    return text;
}

}  // namespace

ResumePlan decideResume(const CheckpointLoad& load, const ResumeRun& run,
                        const PrefixHashAt& prefixHashAt) {
    if (load.status == CheckpointLoad::Status::missing) return plain({});
    // A damaged checkpoint proves nothing: the image goes on as if there were none.
    if (load.status == CheckpointLoad::Status::damaged) return plain(load.problem);

    const CheckpointHeader& h = load.checkpoint.header;
    // Has to precede the fingerprint test: a changed keyword alters the fingerprint too, and would
    // there be taken for a change of program and ignored instead of refused.
    const std::vector<std::string> changed = changedKeywords(h.keywords, run.keywords);
    if (!changed.empty()) {
        return refuse("the parameters differ from the ones it was made with (" + joined(changed) +
                      ")");
    }
    if (h.imageWidth != run.imageWidth || h.imageHeight != run.imageHeight ||
        h.antialias != run.antialias) {
        return refuse(
            format("the parameters differ from the ones it was made with (a %dx%d image with "
                   "antialias %d, this run renders %dx%d with antialias %d)",
                   h.imageWidth, h.imageHeight, h.antialias, run.imageWidth, run.imageHeight,
                   run.antialias));
    }
    // Left unread only for another image, refused above.
    if (!load.cellsRead) return plain("its cells were not read");
    // Every keyword agrees: what differs is the program, whose arithmetic may have changed.
    if (h.fingerprint != run.fingerprint || h.initialDepth != run.initialDepth) {
        return plain("it was made by another version of zantir");
    }
    if (h.line > run.fileLines) {
        return plain(format("it belongs to line %d, the image file holds only %d whole lines",
                            h.line, run.fileLines));
    }
    const std::optional<std::uint64_t> prefix = prefixHashAt(h.line);
    if (!prefix) return plain("the image file cannot be read back");
    if (*prefix != h.prefixHash) {
        return plain(
            format("the image file's first %d lines are not the ones it was made with", h.line));
    }
    ResumePlan plan;
    plan.action = ResumePlan::Action::fromCheckpoint;
    plan.line = h.line;
    // The band size comes from the checkpoint because restoreSweep returns false for a sweep of
    // any other.
    plan.bandRows = h.bandRowCount;
    return plan;
}

}  // namespace zantir
