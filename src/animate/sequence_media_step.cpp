/*
 * Checks every frame file of the sequence on disk, then encodes the video and writes the contact
 * sheet from the same list of names. The checking loop runs to its end before anything is made, so
 * a name clash or an incomplete frame leaves both outputs untouched. The video comes first, and
 * the sheet is tried only if the video was written or not asked for.
 */
#include "animate/sequence_media_step.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/file_handle.h"
#include "platform/stop_request.h"
#include "video/contact_sheet.h"
#include "video/frame_video.h"

namespace zantir {

int makeSequenceMedia(const AnimateSequence& sequence, Platform& platform) {
    const AnimateOptions& options = sequence.options;
    const SequenceMedia& media = options.media;
    if (media.video.empty() && media.contactSheet.empty()) return 0;
    Console& console = platform.console;

    // Every frame of the sequence, not only this run's range.
    const SceneParams first = sequence.path.frame(0, options.frames);
    // An 18-byte TGA header and 3 bytes a pixel: 640 by 480 needs 18 + 921600 = 921618 bytes. 3LL
    // makes the whole product long long, so large images do not overflow int.
    const long long complete = 18 + 3LL * first.width * first.height;
    std::vector<std::string> frameFiles;
    int missing = 0;
    for (int frame = 0; frame < options.frames; ++frame) {
        frameFiles.push_back(frameOutput(sequence, frame));
        struct stat st;
        // A file that is absent and one that is too short count alike; a longer one passes, since
        // only the size is looked at.
        if (::stat(frameFiles.back().c_str(), &st) != 0 || st.st_size < complete) ++missing;
        for (const std::string& made : {media.video, media.contactSheet}) {
            // Tested for incomplete frames too, as writing the output here would destroy a frame
            // it is made from. An output that was not asked for has an empty name and is skipped.
            if (!made.empty() && (made == frameFiles.back() || sameFile(made, frameFiles.back()))) {
                console.print(format("\nError: '%s' is frame %d itself\n", made.c_str(), frame));
                return 1;
            }
        }
    }
    if (missing > 0) {
        console.print(
            format("\nThe %s waits for the other frames: %d of the %d are not complete "
                   "yet (once they are, a run with -continue makes it)\n",
                   media.video.empty() ? "contact sheet" : "video", missing, options.frames));
        return 0;
    }

    if (!media.video.empty()) {
        const VideoEnd end =
            encodeFrames(frameFiles, media, console, platform.clock, StopRequest());
        if (end == VideoEnd::Stopped) {
            console.note(
                format("\nStopped while encoding '%s': the frames are whole; run again "
                       "with -continue to encode the video.\n",
                       media.video.c_str()));
        }
        // A stop arrives here as well, after its own note, and gives 1 like a failure.
        if (end != VideoEnd::Written) {
            console.print("\n");
            return 1;
        }
    }
    if (!media.contactSheet.empty() &&
        !writeContactSheet(frameFiles, media.contactSheet, media.sheetColumns, console)) {
        console.print("\n");
        return 1;
    }
    console.print("\n");
    return 0;
}

}  // namespace zantir
