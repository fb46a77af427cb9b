#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/stop_request.h"
#include "scene/scene_params.h"
#include "scene/scene_problem.h"

namespace zantir {

// One image, from checked parameters to its files: lock the outputs, check them against every
// input, set up, take the checkpoint's verdict on a resume, render, stop or finish, write the
// PNG (from the 16-bit lines when asked for), report. Every front end runs this: a single
// image, each frame of a sequence (here or on an MPI rank), the explorer's full downloads.
struct ImageJob {
    SceneParams params;  // continueFlag: resume the image in the output file
    // Files beside the parameter file and the texture that the outputs must leave alone (the
    // keys of a sequence).
    std::vector<std::string> inputs;
    StopRequest stop;         // the break key unless told otherwise
    bool checkpoints = true;  // keep the sweep checkpoint beside the image, for a resume
};

// How a job ended.
enum class JobEnd {
    finished,  // the image and its PNG are complete
    stopped,   // a stop request ended it: every complete line is in the file, for a resume
    refused,   // nothing was written: an output is an input or another run's, or a resume would
               // join the lines of another image
    failed,    // setup, a write or the PNG failed; the failing part printed why
};

struct JobResult {
    JobEnd end = JobEnd::failed;
    bool rendered = false;         // setup succeeded and the render began
    bool alreadyComplete = false;  // a resume found the image complete: nothing was rendered
    int lines = 0;                 // the lines in the file when the job ended
    int height = 0;
    long long seconds = 0;  // the rendering time, by the platform's clock
    // What refused the job before a file was touched, for the front end to print: the outputs
    // against the inputs, or another run writing the image.
    std::vector<SceneProblem> problems;
    bool writtenByAnother = false;
};

// What a front end sees of a job while it runs; each front end prints its own words.
class JobObserver {
  public:
    virtual ~JobObserver() = default;
    // Setup is done: rendering begins at `firstLine` of the `width` x `height` image.
    virtual void rendering(int width, int height, int firstLine) = 0;
    // Lines before `nextLine` are in the file.
    virtual void linesDone(int nextLine) = 0;
};

// Everything that can be checked before a file is touched: the parameters, then that no output
// is the parameter file, the texture or one of the inputs (through any name or link). Empty
// when the job can run.
std::vector<SceneProblem> imageJobProblems(const ImageJob& job);

// Runs the job. Messages of setup, the writer, the checkpoint and the PNG go to the platform's
// console, the progress line of the render too; what the job itself refused comes back in the
// result, and the rest is the front end's.
JobResult runImageJob(const ImageJob& job, Platform& platform, JobObserver& observer);

}  // namespace zantir
