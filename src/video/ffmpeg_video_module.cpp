// The video module, libzantir_video.so: frames encoded with FFmpeg's libraries. Built apart
// from the layer of src/video/ and loaded by video_encoder.cpp when a job writes a video.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "video/video_module.h"

namespace {

using zantir::VideoModuleProblem;
using zantir::VideoModuleSettings;

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The text, and the system's error when the file failed (the caller names it) or else
// FFmpeg's reason for `code`.
void report(VideoModuleProblem* problem, const std::string& text, int systemError = 0,
            int code = 0) {
    std::string whole = text;
    if (systemError == 0 && code != 0) whole += avError(code);
    std::snprintf(problem->text, sizeof problem->text, "%s", whole.c_str());
    problem->systemError = systemError;
}

struct FormatDeleter {
    void operator()(AVFormatContext* f) const { avformat_free_context(f); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct IoDeleter {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

// What the muxer writes goes to the caller's stream; the first failure is kept.
struct FileSink {
    std::FILE* file = nullptr;
    int err = 0;
};

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int writeToFile(void* opaque, const std::uint8_t* data, int size) {
#else
int writeToFile(void* opaque, std::uint8_t* data, int size) {
#endif
    auto* sink = static_cast<FileSink*>(opaque);
    if (std::fwrite(data, 1, static_cast<std::size_t>(size), sink->file) !=
        static_cast<std::size_t>(size)) {
        if (sink->err == 0) sink->err = errno != 0 ? errno : EIO;
        return AVERROR(EIO);
    }
    return size;
}

std::int64_t seekInFile(void* opaque, std::int64_t offset, int whence) {
    auto* sink = static_cast<FileSink*>(opaque);
    if (whence == AVSEEK_SIZE) {
        const off_t at = ftello(sink->file);
        if (at < 0 || fseeko(sink->file, 0, SEEK_END) != 0) return AVERROR(errno);
        const off_t size = ftello(sink->file);
        if (fseeko(sink->file, at, SEEK_SET) != 0) return AVERROR(errno);
        return size;
    }
    if (fseeko(sink->file, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE) != 0) {
        return AVERROR(errno);
    }
    return ftello(sink->file);
}

struct CodecChoice {
    const char* muxer;
    const char* encoder;
    AVPixelFormat pixels;
};

CodecChoice choiceOf(int format) {
    switch (format) {
        case zantir::kVideoWebM:
            return {"webm", "libvpx-vp9", AV_PIX_FMT_YUV420P};
        case zantir::kVideoMkv:
            return {"matroska", "ffv1", AV_PIX_FMT_BGR0};
        case zantir::kVideoGif:
            return {"gif", "gif", AV_PIX_FMT_PAL8};
        default:
            return {"mp4", "libx264", AV_PIX_FMT_YUV420P};
    }
}

}  // namespace

namespace zantir {

struct VideoEncoding {
    FileSink sink;
    std::unique_ptr<AVFormatContext, FormatDeleter> format;
    std::unique_ptr<AVIOContext, IoDeleter> io;
    std::unique_ptr<AVCodecContext, CodecDeleter> codec;
    std::unique_ptr<SwsContext, ScaleDeleter> scale;
    std::unique_ptr<AVFrame, FrameDeleter> frame;
    std::unique_ptr<AVPacket, PacketDeleter> packet;
    AVStream* stream = nullptr;  // owned by `format`
    VideoModuleSettings settings;
    std::vector<std::uint8_t> padded;  // a frame with its odd last column and line repeated
    std::int64_t next = 0;             // the number of the next frame
};

}  // namespace zantir

namespace {

using zantir::VideoEncoding;

bool openInto(VideoEncoding& s, const VideoModuleSettings& settings, char* codecName,
              std::size_t codecSize, VideoModuleProblem* problem) {
    s.settings = settings;
    s.sink.file = settings.file;
    const CodecChoice choice = choiceOf(settings.format);
    const AVCodec* encoder = avcodec_find_encoder_by_name(choice.encoder);
    if (encoder == nullptr) {
        report(problem, std::string("this machine's FFmpeg has no ") + choice.encoder + " encoder");
        return false;
    }
    std::snprintf(codecName, codecSize, "%s", choice.encoder);
    const bool halves = choice.pixels == AV_PIX_FMT_YUV420P;
    const int width = halves ? (settings.width + 1) / 2 * 2 : settings.width;
    const int height = halves ? (settings.height + 1) / 2 * 2 : settings.height;

    AVFormatContext* format = nullptr;
    int code = avformat_alloc_output_context2(&format, nullptr, choice.muxer, nullptr);
    s.format.reset(format);
    if (code < 0 || format == nullptr) {
        report(problem, std::string("no ") + choice.muxer + " writer: ", 0, code);
        return false;
    }
    constexpr int kIoBytes = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBytes));
    AVIOContext* io =
        buffer ? avio_alloc_context(buffer, kIoBytes, 1, &s.sink, nullptr, writeToFile, seekInFile)
               : nullptr;
    if (io == nullptr) {
        av_free(buffer);
        report(problem, "not enough memory for the video");
        return false;
    }
    s.io.reset(io);
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;

    s.stream = avformat_new_stream(format, nullptr);
    s.codec.reset(avcodec_alloc_context3(encoder));
    s.frame.reset(av_frame_alloc());
    s.packet.reset(av_packet_alloc());
    if (s.stream == nullptr || !s.codec || !s.frame || !s.packet) {
        report(problem, "not enough memory for the video");
        return false;
    }
    AVCodecContext& c = *s.codec;
    c.width = width;
    c.height = height;
    c.pix_fmt = choice.pixels;
    c.time_base = AVRational{1, settings.fps};
    c.framerate = AVRational{settings.fps, 1};
    c.thread_count = 0;  // as many as the machine has
    if (format->oformat->flags & AVFMT_GLOBALHEADER) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    const std::string quality = std::to_string(settings.quality);
    if (halves) {
        // BT.709, limited range, as players expect of high-definition video; swscale is set to
        // the same matrix below.
        c.colorspace = AVCOL_SPC_BT709;
        c.color_primaries = AVCOL_PRI_BT709;
        c.color_trc = AVCOL_TRC_BT709;
        c.color_range = AVCOL_RANGE_MPEG;
        c.gop_size = settings.fps * 10;
        av_dict_set(&options, "crf", quality.c_str(), 0);
    }
    if (settings.format == zantir::kVideoMp4) {
        av_dict_set(&options, "preset", "medium", 0);
    } else if (settings.format == zantir::kVideoWebM) {
        c.bit_rate = 0;  // constant quality
        av_dict_set(&options, "deadline", "good", 0);
        av_dict_set(&options, "cpu-used", "4", 0);
        av_dict_set(&options, "row-mt", "1", 0);
    } else if (settings.format == zantir::kVideoMkv) {
        c.gop_size = 1;
        // Version 3 codes slices in parallel, each with its checksum; on a frame under 16 pixels
        // a side this FFmpeg (5.1) decodes version 3 to other pixels, and version 1 is exact.
        if (width >= 16 && height >= 16) {
            av_dict_set(&options, "level", "3", 0);
            av_dict_set(&options, "slices", "16", 0);
            av_dict_set(&options, "slicecrc", "1", 0);
        } else {
            av_dict_set(&options, "level", "1", 0);
        }
    }
    code = avcodec_open2(&c, encoder, &options);
    av_dict_free(&options);
    if (code < 0) {
        report(problem, std::string(choice.encoder) + " refused the video: ", 0, code);
        return false;
    }
    code = avcodec_parameters_from_context(s.stream->codecpar, &c);
    if (code < 0) {
        report(problem, "cannot describe the video stream: ", 0, code);
        return false;
    }
    s.stream->time_base = c.time_base;
    s.stream->avg_frame_rate = c.framerate;
    s.stream->r_frame_rate = c.framerate;

    s.frame->format = c.pix_fmt;
    s.frame->width = width;
    s.frame->height = height;
    code = av_frame_get_buffer(s.frame.get(), 0);
    if (code < 0) {
        report(problem, "not enough memory for a frame: ", 0, code);
        return false;
    }
    if (halves) {
        s.scale.reset(sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, c.pix_fmt,
                                     SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr,
                                     nullptr, nullptr));
        if (!s.scale) {
            report(problem, "swscale cannot convert the frames");
            return false;
        }
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(s.scale.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    code = avformat_write_header(format, nullptr);
    if (code < 0) {
        report(problem, "cannot begin the video file: ", s.sink.err, code);
        return false;
    }
    return true;
}

VideoEncoding* openVideo(const VideoModuleSettings* settings, char* codecName,
                         std::size_t codecSize, VideoModuleProblem* problem) {
    // The libraries' own messages (the encoder's settings, its statistics) are not for the user;
    // a failure is reported by its code.
    av_log_set_level(AV_LOG_QUIET);
    std::unique_ptr<VideoEncoding> video(new (std::nothrow) VideoEncoding);
    if (!video) {
        report(problem, "not enough memory for the video");
        return nullptr;
    }
    if (!openInto(*video, *settings, codecName, codecSize, problem)) return nullptr;
    return video.release();
}

// Sends `frame` (null: the end) to the encoder and writes every packet it gives back.
int encode(AVCodecContext& codec, AVFormatContext& format, AVStream& stream, AVFrame* frame,
           AVPacket& packet) {
    int code = avcodec_send_frame(&codec, frame);
    if (code < 0) return code;
    for (;;) {
        code = avcodec_receive_packet(&codec, &packet);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return 0;
        if (code < 0) return code;
        av_packet_rescale_ts(&packet, codec.time_base, stream.time_base);
        packet.stream_index = stream.index;
        code = av_interleaved_write_frame(&format, &packet);
        if (code < 0) return code;
    }
}

int addFrame(VideoEncoding* video, const std::uint8_t* pixels, const std::uint32_t* palette,
             VideoModuleProblem* problem) {
    VideoEncoding& s = *video;
    int code = av_frame_make_writable(s.frame.get());
    if (code < 0) {
        report(problem, "not enough memory for a frame: ", 0, code);
        return -1;
    }
    AVFrame& frame = *s.frame;
    const int width = frame.width, height = frame.height;
    const int frameWidth = s.settings.width, frameHeight = s.settings.height;
    const std::size_t lineBytes = static_cast<std::size_t>(frameWidth) * 3;
    if (s.settings.format == zantir::kVideoGif) {
        for (int y = 0; y < height; ++y) {
            std::memcpy(frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0],
                        pixels + static_cast<std::size_t>(frameWidth) * static_cast<std::size_t>(y),
                        static_cast<std::size_t>(width));
        }
        std::memcpy(frame.data[1], palette, 256 * 4);
    } else if (s.settings.format == zantir::kVideoMkv) {
        // The lossless video takes the pixels as they are, a fourth byte beside each.
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* from = pixels + lineBytes * static_cast<std::size_t>(y);
            std::uint8_t* to = frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0];
            for (int x = 0; x < width; ++x, from += 3, to += 4) {
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
                to[3] = 0;
            }
        }
    } else {
        const std::uint8_t* source = pixels;
        if (width != frameWidth || height != frameHeight) {
            // The odd last column and line repeated, so that nothing is cut off.
            const std::size_t paddedLine = static_cast<std::size_t>(width) * 3;
            s.padded.resize(paddedLine * static_cast<std::size_t>(height));
            for (int y = 0; y < height; ++y) {
                const std::uint8_t* from =
                    pixels + lineBytes * static_cast<std::size_t>(std::min(y, frameHeight - 1));
                std::uint8_t* to = s.padded.data() + paddedLine * static_cast<std::size_t>(y);
                std::memcpy(to, from, lineBytes);
                if (width != frameWidth) std::memcpy(to + lineBytes, to + lineBytes - 3, 3);
            }
            source = s.padded.data();
        }
        const std::uint8_t* planes[1] = {source};
        const int strides[1] = {width * 3};
        sws_scale(s.scale.get(), planes, strides, 0, height, frame.data, frame.linesize);
    }
    frame.pts = s.next++;
    code = encode(*s.codec, *s.format, *s.stream, &frame, *s.packet);
    if (code < 0) {
        report(problem, "cannot encode frame " + std::to_string(frame.pts) + ": ", s.sink.err,
               code);
        return -1;
    }
    return 0;
}

int finishVideo(VideoEncoding* video, VideoModuleProblem* problem) {
    VideoEncoding& s = *video;
    int code = encode(*s.codec, *s.format, *s.stream, nullptr, *s.packet);
    if (code >= 0) code = av_write_trailer(s.format.get());
    if (code >= 0) {
        avio_flush(s.io.get());
        code = s.io->error;
    }
    if (code < 0 || s.sink.err != 0) {
        report(problem, "cannot end the video file: ", s.sink.err, code);
        return -1;
    }
    return 0;
}

void closeVideo(VideoEncoding* video) {
    delete video;
}

const zantir::VideoModule kModule = {
    {zantir::kModuleMagic, zantir::kVideoModuleInterface, sizeof(zantir::VideoModule),
     ZANTIR_VERSION},
    openVideo,
    addFrame,
    finishVideo,
    closeVideo,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* zantirVideoModule() {
    return &kModule;
}
