#pragma once

#include <memory>
#include <string>

#include "video/frame_pixels.h"
#include "video/gif_palette.h"
#include "video/sequence_media.h"

namespace zantir {

// Whether video can be written: this build has FFmpeg's libraries and its video module
// (libzantir_video.so, beside the program) loads. The first call loads it.
bool videoSupported();
// Why not, when videoSupported() is false; empty when it is true.
std::string videoProblem();

// Encodes frames into a video file with FFmpeg's libraries, through the video module. The file is
// written under a temporary name beside the target and takes the target's name only when finish()
// succeeds: a video stopped or failed midway leaves nothing under the name (and no temporary file).
// The 4:2:0 formats need even sides: an odd last column or line is repeated once.
class VideoEncoder {
  public:
    struct Settings {
        VideoFormat format = VideoFormat::Mp4;
        int width = 0;  // pixels of every frame
        int height = 0;
        int fps = 25;                         // frames a second
        int quality = 0;                      // the format's --video-quality
        const GifPalette* palette = nullptr;  // a GIF's colours, built; outlives the encoder
    };

    VideoEncoder();
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Opens the temporary file and the encoder. False with error() on failure.
    bool open(const std::string& target, const Settings& settings);
    // Encodes the next frame, which must have the size opened. False with error() on failure.
    bool add(const FramePixels& frame);
    // Drains the encoder, ends the file, makes it durable and renames it into place.
    bool finish();

    const std::string& error() const { return problem; }
    // The codec actually used ("libx264"), once open.
    const std::string& codecName() const { return codec; }

  private:
    struct State;
    std::unique_ptr<State> state;
    std::string problem;
    std::string codec;
};

}  // namespace zantir
