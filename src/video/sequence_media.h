#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zantir {

// The kinds of video "zantir animate --video" writes, told by the file's extension.
enum class VideoFormat {
    Mp4,   // .mp4: H.264, 4:2:0
    WebM,  // .webm: VP9, 4:2:0
    Mkv,   // .mkv: FFV1, lossless RGB
    Gif,   // .gif: one palette of 256 colours made for the whole sequence
};

// What a finished sequence is made into besides its frames.
struct SequenceMedia {
    std::string video;  // --video FILE; empty: none
    VideoFormat format = VideoFormat::Mp4;
    int fps = 25;                // --fps N, frames a second
    std::optional<int> quality;  // --video-quality Q; none: the format's default
    std::string contactSheet;    // --contact-sheet FILE.png; empty: none
    int sheetColumns = 0;        // --sheet-columns N; 0: about square
};

inline constexpr int kMaxFps = 240;

// The format of a video file name, by its extension (any case); none for another one.
std::optional<VideoFormat> videoFormatOf(const std::string& file);
// The format's name as the messages give it ("H.264 in MP4").
const char* videoFormatName(VideoFormat format);
// The quality --video-quality takes for `format`: a constant rate factor (lower is better) for
// H.264 and VP9, the number of colours for a GIF; none for the lossless format, which has no
// quality to choose.
struct QualityRange {
    int lowest;
    int highest;
    int standard;  // what a video without --video-quality gets
};
std::optional<QualityRange> qualityRange(VideoFormat format);

// Whether args[i] is a media option: Taken (with `i` moved past its value), Refused (with
// `error`), or NotMedia.
enum class MediaOption { NotMedia, Taken, Refused };
MediaOption takeMediaOption(const std::vector<std::string>& args, std::size_t& i,
                            SequenceMedia& media, std::string& error);

// The checks that need every media option at once: a quality for a format that takes none or
// outside its range. Empty when the options go together.
std::string mediaProblem(const SequenceMedia& media);

// The media options' part of the usage text.
const char* mediaUsage();

}  // namespace zantir
