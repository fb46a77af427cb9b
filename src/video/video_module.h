#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/program_module.h"

// The interface of the video module (libzantir_video.so), the part of the video encoder that
// uses FFmpeg's libraries: the program loads it only when a job writes a video, so that a
// render starts without them. Plain data and C functions only: the module is built with
// FFmpeg's libraries and this header alone.

namespace zantir {

inline constexpr std::uint32_t kVideoModuleInterface = 1;

// The kinds of video, as the module numbers them (VideoFormat's order).
enum : int { kVideoMp4 = 0, kVideoWebM = 1, kVideoMkv = 2, kVideoGif = 3 };

struct VideoModuleSettings {
    int format = kVideoMp4;
    int width = 0;  // pixels of every frame
    int height = 0;
    int fps = 25;               // frames a second
    int quality = 0;            // the format's --video-quality
    std::FILE* file = nullptr;  // where the video is written; the caller closes it
};

// What went wrong: a text, and the system's error number when writing the file failed (the
// caller appends its reason), else 0.
struct VideoModuleProblem {
    char text[480];
    int systemError;
};

struct VideoEncoding;  // the module's own state of one video

struct VideoModule {
    ModuleHeader header;
    // Opens the encoder and begins the file; null with `problem` on failure. `codec` receives
    // the name of the encoder chosen ("libx264"), ended by a zero within `codecSize`.
    VideoEncoding* (*open)(const VideoModuleSettings* settings, char* codec, std::size_t codecSize,
                           VideoModuleProblem* problem);
    // Encodes the next frame: width x height pixels, top line first, as blue, green and red
    // bytes; for a GIF one palette index a pixel and `palette`, 256 colours as 0xAARRGGBB.
    // 0 on success.
    int (*add)(VideoEncoding* video, const std::uint8_t* pixels, const std::uint32_t* palette,
               VideoModuleProblem* problem);
    // Drains the encoder and ends the file (the caller makes it durable). 0 on success.
    int (*finish)(VideoEncoding* video, VideoModuleProblem* problem);
    // Frees what open() made; null is allowed.
    void (*close)(VideoEncoding* video);
};

}  // namespace zantir

// The module's entry: its VideoModule, as every module's entry returns its description.
extern "C" const void* zantirVideoModule();
