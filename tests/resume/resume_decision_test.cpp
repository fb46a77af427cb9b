/*
 * Checks how a run decides between continuing from a checkpoint, falling back to the first missing
 * line and refusing to resume. The fixture holds a checkpoint and a run that agree in everything,
 * and the tests spoil one side before asking for a plan. Changed parameters refuse, while a
 * checkpoint that is missing, damaged or does not fit the image file is only set aside. The hash
 * of the image's first lines comes through a callback, which shows whether the decision got as far
 * as reading the image.
 */
#include "resume/resume_decision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace zantir {
namespace {

using Action = ResumePlan::Action;

// A valid checkpoint of line 5 of a 40 x 30 image with its band of 12 rows, and the run that
// resumes it with nothing changed: the file holds 9 whole lines whose first 5 hash to 77.
struct DecisionFixture : ::testing::Test {
    CheckpointLoad load;
    ResumeRun run;
    // One entry per call of the callback, holding the line count asked for; empty means the
    // decision was made without reading the image.
    std::vector<int> prefixAskedFor;

    DecisionFixture() {
        load.status = CheckpointLoad::Status::ok;
        load.cellsRead = true;
        CheckpointHeader& h = load.checkpoint.header;
        h.imageWidth = 40;
        h.imageHeight = 30;
        h.antialias = 1;
        h.line = 5;
        h.bandRowCount = 12;
        h.initialDepth = 2.5f;
        h.fingerprint = 1001;
        h.prefixHash = 77;
        h.keywords = {{"XWIDTH_PIXELS", 1}, {"QUAT_CONSTANT", 2}, {"MAX_ITERATIONS", 3}};
        run.imageWidth = 40;
        run.imageHeight = 30;
        run.antialias = 1;
        run.fileLines = 9;
        run.initialDepth = 2.5f;
        run.fingerprint = 1001;
        // Copied once the header's list is filled, so both sides start with equal digests.
        run.keywords = h.keywords;
    }
    // The default of 77 equals the header's prefixHash. An empty optional plays an image file that
    // cannot be read back.
    ResumePlan decide(std::optional<std::uint64_t> prefix = 77) {
        return decideResume(load, run, [&](int line) {
            prefixAskedFor.push_back(line);
            return prefix;
        });
    }
};

TEST_F(DecisionFixture, AMatchingCheckpointIsContinuedFromItsLineAndBand) {
    const ResumePlan plan = decide();
    EXPECT_EQ(plan.action, Action::fromCheckpoint);
    EXPECT_EQ(plan.line, 5);
    EXPECT_EQ(plan.bandRows, 12);
    // Asked once, for the 5 lines the checkpoint covers and not for all 9 in the file.
    EXPECT_EQ(prefixAskedFor, std::vector<int>{5});
}

// Both cases end in the same action and differ in the reason: empty when there was no checkpoint,
// the loader's problem text when it was damaged.
TEST_F(DecisionFixture, NoCheckpointOrADamagedOneIsThePlainResume) {
    load.status = CheckpointLoad::Status::missing;
    ResumePlan plan = decide();
    EXPECT_EQ(plan.action, Action::firstMissingLine);
    EXPECT_EQ(plan.reason, "");
    load.status = CheckpointLoad::Status::damaged;
    load.problem = "its data is damaged";
    plan = decide();
    EXPECT_EQ(plan.action, Action::firstMissingLine);
    EXPECT_EQ(plan.reason, "its data is damaged");
    EXPECT_TRUE(prefixAskedFor.empty()) << "a checkpoint that fails is never compared further";
}

TEST_F(DecisionFixture, ChangedParametersRefuseTheResumeNamingTheKeywords) {
    struct Case {
        const char* reason;
        void (*change)(ResumeRun&, CheckpointHeader&);
    };
    // Each row leaves the fingerprint at 1001, so the refusal has to come from comparing the
    // keywords or the image sizes and antialias.
    const Case cases[] = {
        {"the parameters differ from the ones it was made with (QUAT_CONSTANT)",
         [](ResumeRun& r, CheckpointHeader&) { r.keywords[1].digest = 9; }},
        {"the parameters differ from the ones it was made with (XWIDTH_PIXELS, MAX_ITERATIONS)",
         [](ResumeRun& r, CheckpointHeader&) {
             r.keywords[0].digest = 9;
             r.keywords[2].digest = 9;
         }},
        // A keyword this version knows and the checkpoint does not, and the other way round.
        {"the parameters differ from the ones it was made with (ANTIALIAS, QUAT_CONSTANT)",
         [](ResumeRun& r, CheckpointHeader&) {
             // The run's list becomes XWIDTH_PIXELS, MAX_ITERATIONS, ANTIALIAS. ANTIALIAS is new
             // on the run's side and is named first; QUAT_CONSTANT is left only in the checkpoint
             // and follows.
             r.keywords.push_back({"ANTIALIAS", 4});
             r.keywords.erase(r.keywords.begin() + 1);
         }},
        // Only the header can tell.
        {"the parameters differ from the ones it was made with (a 40x30 image with antialias "
         "1, this run renders 40x30 with antialias 2)",
         [](ResumeRun& r, CheckpointHeader&) { r.antialias = 2; }},
    };
    const ResumeRun unchangedRun = run;
    const CheckpointLoad unchangedLoad = load;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Both sides are restored, as a row may alter either and the changes would otherwise add
        // up.
        run = unchangedRun;
        load = unchangedLoad;
        c.change(run, load.checkpoint.header);
        const ResumePlan plan = decide();
        EXPECT_EQ(plan.action, Action::refuse);
        EXPECT_EQ(plan.reason, c.reason);
    }
    EXPECT_TRUE(prefixAskedFor.empty()) << "refused before the image is read";
}

// Values that fit are 9 lines, fingerprint 1001 and prefix 77; a row departs from them in one
// place, so its reason has one cause.
struct MisfitCase {
    const char* name;
    const char* reason;
    int fileLines;
    std::uint64_t fingerprint;
    std::optional<std::uint64_t> prefix;
};

const MisfitCase kMisfits[] = {
    {"another version", "it was made by another version of zantir", 9, 1002, 77},
    {"lines lost", "it belongs to line 5, the image file holds only 4 whole lines", 4, 1001, 77},
    {"unreadable image", "the image file cannot be read back", 9, 1001, std::nullopt},
    {"other lines", "the image file's first 5 lines are not the ones it was made with", 9, 1001,
     78},
};

class MisfitCheckpoint : public DecisionFixture,
                         public ::testing::WithParamInterface<MisfitCase> {};

TEST_P(MisfitCheckpoint, IsIgnored) {
    const MisfitCase& c = GetParam();
    run.fileLines = c.fileLines;
    // The keywords still agree here, so fingerprint 1002 against 1001 is put down to another
    // version and not to changed parameters.
    run.fingerprint = c.fingerprint;
    const ResumePlan plan = decide(c.prefix);
    EXPECT_EQ(plan.action, Action::firstMissingLine);
    EXPECT_EQ(plan.reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(ResumeDecision, MisfitCheckpoint, ::testing::ValuesIn(kMisfits),
                         NamedCase());

TEST_F(DecisionFixture, ACheckpointAtTheImageFilesLastLineFits) {
    run.fileLines = 5;  // exactly the checkpoint's line: nothing after it was lost
    EXPECT_EQ(decide().action, Action::fromCheckpoint);
}

}  // namespace
}  // namespace zantir
