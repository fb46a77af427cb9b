/*
 * Encodes through a table of C functions in a shared library, loaded when video is first asked
 * about. open() creates the replacement file and gives its stream to the module, add() hands over
 * one frame at a time, and finish() ends the stream and then commits the file to its target name.
 * State owns both the file and the module's handle, so destroying the encoder releases them at
 * whatever point it stopped. A failing call returns false and leaves its reason in `problem`.
 */
#include "video/video_encoder.h"

#include "platform/file_handle.h"
#include "video/video_module.h"

namespace zantir {

namespace {

#if ZANTIR_HAVE_FFMPEG
// FFmpeg's part of the encoder, loaded on the first use.
const LoadedModule& videoModule() {
    // A static local loads the module once, even with several threads asking; a failed load is
    // remembered as well and not tried again.
    static const LoadedModule module = loadProgramModule(
        {"libzantir_video.so", "zantirVideoModule", kVideoModuleInterface, sizeof(VideoModule)});
    return module;
}
#endif

std::string problemText(const VideoModuleProblem& problem) {
    std::string text = problem.text;
    // The module gives only the error number; its wording is appended here, and 0 adds nothing.
    if (problem.systemError != 0) text += errorText(problem.systemError);
    return text;
}

}  // namespace

struct VideoEncoder::State {
    // Set last in open(), so null means that no video is open, even when a State exists.
    const VideoModule* module = nullptr;
    std::unique_ptr<AtomicReplacement> file;
    VideoEncoding* video = nullptr;  // the module's; closed by the module
    Settings settings;
    std::vector<std::uint8_t> indices;  // a GIF frame as palette indices

    ~State() {
        // This body runs before `file` is destroyed, so the module lets go of its state while the
        // stream it was given still exists.
        if (module != nullptr) module->close(video);
    }
};

std::string videoProblem() {
#if ZANTIR_HAVE_FFMPEG
    return videoModule().problem;
#else
    return "this zantir was built without FFmpeg's libraries (Debian: libavcodec-dev, "
           "libavformat-dev, libswscale-dev) and writes no video";
#endif
}

bool videoSupported() {
    return videoProblem().empty();
}

// Defined here and not in the header because the unique_ptr can only destroy State where the type
// is complete.
VideoEncoder::VideoEncoder() = default;
VideoEncoder::~VideoEncoder() = default;

bool VideoEncoder::open(const std::string& target, const Settings& settings) {
    // Also clears the text of an earlier failure when video is available.
    problem = videoProblem();
    if (!problem.empty()) return false;
#if ZANTIR_HAVE_FFMPEG
    state = std::make_unique<State>();
    State& s = *state;
    s.settings = settings;
    s.file = std::make_unique<AtomicReplacement>(target, AtomicReplacement::Link::writeThrough);
    if (!s.file->isOk()) {
        problem = s.file->error();
        return false;
    }
    VideoModuleSettings moduleSettings;
    // The plain cast relies on VideoFormat and the module's kVideo constants keeping the same
    // order, 0 for MP4 to 3 for GIF.
    moduleSettings.format = static_cast<int>(settings.format);
    moduleSettings.width = settings.width;
    moduleSettings.height = settings.height;
    moduleSettings.fps = settings.fps;
    moduleSettings.quality = settings.quality;
    moduleSettings.file = s.file->stream();
    char codecName[64] = {};
    VideoModuleProblem failure = {};
    const auto* module = static_cast<const VideoModule*>(videoModule().description);
    s.video = module->open(&moduleSettings, codecName, sizeof codecName, &failure);
    codec = codecName;
    if (s.video == nullptr) {
        problem = problemText(failure);
        return false;
    }
    // From here on add() and finish() accept calls, and ~State() has something to close.
    s.module = module;
    return true;
#else
    (void)target;
    (void)settings;
    return false;
#endif
}

bool VideoEncoder::add(const FramePixels& pixels) {
    if (!state || state->module == nullptr) {
        problem = "the video is not open";
        return false;
    }
    State& s = *state;
    // The module takes width and height from the opening, so a smaller frame would be read past
    // its end.
    if (pixels.width != s.settings.width || pixels.height != s.settings.height) {
        problem = "a frame is " + std::to_string(pixels.width) + "x" +
                  std::to_string(pixels.height) + ", not " + std::to_string(s.settings.width) +
                  "x" + std::to_string(s.settings.height) + " as the first";
        return false;
    }
    const std::uint8_t* data = pixels.bgr.data();
    const std::uint32_t* palette = nullptr;
    if (s.settings.format == VideoFormat::Gif) {
        const GifPalette& colours = *s.settings.palette;
        const std::size_t count =
            static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height);
        // All frames have the size opened, so this allocates for the first one only.
        s.indices.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Three bytes a pixel, blue first: pixel 2 is read from bytes 6, 7 and 8.
            s.indices[i] = colours.indexOf(data[i * 3], data[i * 3 + 1], data[i * 3 + 2]);
        }
        data = s.indices.data();
        palette = colours.colours().data();
    }
    VideoModuleProblem failure = {};
    if (s.module->add(s.video, data, palette, &failure) != 0) {
        problem = problemText(failure);
        return false;
    }
    return true;
}

bool VideoEncoder::finish() {
    if (!state || state->module == nullptr) {
        problem = "the video is not open";
        return false;
    }
    State& s = *state;
    VideoModuleProblem failure = {};
    if (s.module->finish(s.video, &failure) != 0) {
        problem = problemText(failure);
        return false;
    }
    // Only after the module has written its last bytes to the stream; committed earlier, the file
    // would take its name incomplete.
    if (!s.file->commit()) {
        problem = s.file->error();
        return false;
    }
    return true;
}

}  // namespace zantir
