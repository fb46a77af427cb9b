/*
 * Runs one image job and turns its result into messages and an exit code. The checks go from the
 * earliest failure to success: not rendered, stopped, any other unfinished end, finished. Only the
 * last returns 0 and may sound the tone, so a new outcome has to be placed before the closing
 * messages.
 */
#include "app/run_sequence.h"

#include <cmath>
#include <cstdlib>

#include "job/image_job.h"

namespace zantir {

namespace {

constexpr int kToneHighest = 2500;  // hertz
constexpr int kToneLowest = 500;
constexpr int kToneStep = 100;
constexpr int kToneMilliseconds = 20;

// Both ends are included: (2500 - 500) / 100 + 1 = 21 tones of 20 ms, about 0.42 s in all. The
// stop after the loop is needed because start() is not paired with a stop for each tone.
void fallingTone(Tone& tone) {
    for (int hertz = kToneHighest; hertz >= kToneLowest; hertz -= kToneStep) {
        tone.start(hertz);
        tone.wait(kToneMilliseconds);
    }
    tone.stop();
}

// Any value but an empty one turns the final tone off.
bool toneWanted() {
    const char* off = std::getenv(kNoToneVariable);
    // Unset and set to nothing mean the same; a value of 0 is not empty and turns the tone off
    // too.
    return off == nullptr || off[0] == '\0';
}

// What a single image shows while it renders: the size, then the renderer's progress line.
class ImageObserver : public JobObserver {
  public:
    explicit ImageObserver(Console& console) : console(console) {}
    void rendering(int width, int height, int) override {
        // Printed when the job calls back, not before it starts, so the size appears only once the
        // job reports that it is rendering.
        console.print("\n");
        console.print(format("\nGenerating %dx%d image", width, height));
        console.print("\n");
    }
    void linesDone(int) override {}

  private:
    Console& console;
};

}  // namespace

int runSequence(const SceneParams& params, Platform& platform) {
    Console& console = platform.console;
    console.print("\nSetting up resources...");
    ImageJob job;
    job.params = params;
    ImageObserver observer(console);
    const JobResult result = runImageJob(job, platform, observer);
    // Shown before the outcome is looked at, so they appear for a finished image as well as for a
    // failed one.
    for (const SceneProblem& problem : result.problems) console.note("\n" + problem.text + "\n");
    // Explains the cause but does not return; the exit code comes from the checks below.
    if (result.writtenByAnother) {
        console.note(
            format("\nCannot write '%s': another run is writing it", params.outputFile.c_str()));
    }
    if (!result.rendered) {
        console.print("\nError: resource allocation failed");
        console.print("\n");
        return 1;
    }
    // Has its own message because the lines already written can be continued; the code is 1 all
    // the same, as the image is not finished.
    if (result.end == JobEnd::stopped) {
        console.note(
            format("\nStopped: %d of %d lines are in '%s'; run again with -continue to "
                   "finish it.\n",
                   result.lines, result.height, params.outputFile.c_str()));
        return 1;
    }
    // A failed write or PNG printed its own message.
    if (result.end != JobEnd::finished) return 1;

    // Split by taking off whole hours, then whole minutes: 3725 s gives 1 hour, leaves 125, gives
    // 2 minutes, leaves 5, and prints 01:02:05. A fraction of a second is dropped.
    double elapsed = static_cast<double>(result.seconds);
    int hours = static_cast<int>(std::floor(elapsed / 3600));
    elapsed = elapsed - hours * 3600.0;
    int minutes = static_cast<int>(std::floor(elapsed / 60));
    elapsed = elapsed - minutes * 60.0;
    int seconds = static_cast<int>(std::floor(elapsed));

    console.print("\n");
    // Still a success: the usual closing lines, the tone and the 0 follow.
    if (result.alreadyComplete) {
        console.print(format("\n'%s' was already complete: nothing was left to render",
                             params.outputFile.c_str()));
    }
    console.print(format("\nDone, image saved as '%s'", params.outputFile.c_str()));
    console.print(format("\nCalculation time: %02d:%02d:%02d", hours, minutes, seconds));
    console.print("\n");
    if (toneWanted()) fallingTone(platform.tone);
    return 0;
}

}  // namespace zantir
