/*
 * Reads and checks the options that turn a sequence into a video or a contact sheet.
 * takeMediaOption() consumes one option with its value and judges that value by itself.
 * mediaProblem() needs the complete set, because the limits on quality and frame rate depend on a
 * format that a later --video can still change; it also looks at the target folders and the video
 * module. The format and quality lookups serve both these checks and the encoding.
 */
#include "video/sequence_media.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "video/video_encoder.h"

namespace zantir {

namespace {

// A dot before the last slash belongs to a folder: "a.b/clip" has no extension, "clip.MP4" gives
// "mp4", and "clip." gives an empty text like a name without a dot.
std::string lowerExtension(const std::string& file) {
    const std::size_t slash = file.find_last_of('/');
    const std::size_t dot = file.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = file.substr(dot + 1);
    // The unsigned parameter matters: std::tolower is undefined for negative values, which a plain
    // char above 127 can have.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// A whole decimal number from `lowest` to `highest`, nothing else.
std::optional<int> number(const std::string& text, int lowest, int highest) {
    // At most six characters keep atoi within an int. Signs and blanks are refused, leading zeros
    // are not: "0025" is 25, "+5" is nothing.
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != text.npos) {
        return std::nullopt;
    }
    const int value = std::atoi(text.c_str());
    if (value < lowest || value > highest) return std::nullopt;
    return value;
}

// Why `file` cannot be written at the end of the sequence: its folder is missing, or it is
// there and no regular file. Found before the frames are rendered, not after.
std::string targetProblem(const std::string& option, const std::string& file) {
    // An empty name means that the option was not given.
    if (file.empty()) return {};
    std::error_code err;
    const std::filesystem::path path(file);
    // A bare file name has no parent path and is looked for in the current folder.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    if (!std::filesystem::is_directory(folder, err)) {
        return option + " '" + file + "': the folder '" + folder.string() + "' does not exist";
    }
    // Follows symbolic links, so a link to a regular file passes. A file that does not exist yet
    // is no problem either.
    const std::filesystem::file_status status = std::filesystem::status(path, err);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        return option + " '" + file + "' exists and is not a regular file";
    }
    return {};
}

}  // namespace

std::optional<VideoFormat> videoFormatOf(const std::string& file) {
    const std::string ext = lowerExtension(file);
    if (ext == "mp4") return VideoFormat::Mp4;
    if (ext == "webm") return VideoFormat::WebM;
    if (ext == "mkv") return VideoFormat::Mkv;
    if (ext == "gif") return VideoFormat::Gif;
    return std::nullopt;
}

const char* videoFormatName(VideoFormat format) {
    switch (format) {
        case VideoFormat::Mp4:
            return "H.264 in MP4";
        case VideoFormat::WebM:
            return "VP9 in WebM";
        case VideoFormat::Mkv:
            return "lossless FFV1 in Matroska";
        case VideoFormat::Gif:
            return "GIF";
    }
    return "";
}

std::optional<QualityRange> qualityRange(VideoFormat format) {
    switch (format) {
        // 18: hard to tell from the frames at normal viewing; every 6 halves or doubles the size.
        case VideoFormat::Mp4:
            return QualityRange{0, 51, 18};
        case VideoFormat::WebM:
            return QualityRange{0, 63, 24};
        case VideoFormat::Gif:
            // Here the number is a count of colours, so higher is better, the reverse of the two
            // above. The limits match those GifPalette::build() clamps to.
            return QualityRange{2, 256, 256};
        case VideoFormat::Mkv:
            return std::nullopt;
    }
    return std::nullopt;
}

// With NotMedia nothing is changed. After a refused value `i` already stands on that value, not on
// the option.
MediaOption takeMediaOption(const std::vector<std::string>& args, std::size_t& i,
                            SequenceMedia& media, std::string& error) {
    const std::string& arg = args[i];
    // Names every option handled below, which is what lets the last branch stand for
    // --sheet-columns without a test. A new option needs an entry here and a branch of its own
    // before that one.
    if (arg != "--video" && arg != "--fps" && arg != "--video-quality" &&
        arg != "--contact-sheet" && arg != "--sheet-columns") {
        return MediaOption::NotMedia;
    }
    if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return MediaOption::Refused;
    }
    // The next argument is the value whatever it looks like: in "--video --fps" the text "--fps"
    // is refused as a file name. `arg` still refers to the option after `i` moves.
    const std::string& value = args[++i];
    if (arg == "--video") {
        const std::optional<VideoFormat> format = videoFormatOf(value);
        if (!format) {
            error = "--video takes a file ending in .mp4, .webm, .mkv or .gif, not '" + value + "'";
            return MediaOption::Refused;
        }
        // The name and its format are set together; a repeated --video replaces both.
        media.video = value;
        media.format = *format;
    } else if (arg == "--fps") {
        const std::optional<int> fps = number(value, 1, kMaxFps);
        if (!fps) {
            error = "--fps takes a number of frames a second from 1 to 240, not '" + value + "'";
            return MediaOption::Refused;
        }
        media.fps = *fps;
    } else if (arg == "--video-quality") {
        // Only a rough bound, since the format may not be known yet: "--video-quality 200 --video
        // a.gif" is in order, and mediaProblem() applies the real range.
        media.quality = number(value, 0, 100000);
        if (!media.quality) {
            error = "--video-quality takes a whole number, not '" + value + "'";
            return MediaOption::Refused;
        }
    } else if (arg == "--contact-sheet") {
        // Without a slash, npos + 1 wraps to 0 and the whole value is the name. A name of four
        // characters or fewer is the bare ".png" and is refused, with a folder before it or not.
        const std::size_t slash = value.find_last_of('/');
        if (lowerExtension(value) != "png" || value.substr(slash + 1).size() <= 4) {
            error = "--contact-sheet takes a file ending in .png, not '" + value + "'";
            return MediaOption::Refused;
        }
        media.contactSheet = value;
    } else {
        const std::optional<int> columns = number(value, 1, 1000);
        if (!columns) {
            error = "--sheet-columns takes a number from 1 to 1000, not '" + value + "'";
            return MediaOption::Refused;
        }
        media.sheetColumns = *columns;
    }
    return MediaOption::Taken;
}

std::string mediaProblem(const SequenceMedia& media) {
    // Only the first problem found is reported, the video's before the contact sheet's.
    std::string problem = targetProblem("--video", media.video);
    if (problem.empty()) problem = targetProblem("--contact-sheet", media.contactSheet);
    if (!problem.empty()) return problem;
    // The shortest step allowed is two hundredths of a second, which is 50 frames a second.
    if (!media.video.empty() && media.format == VideoFormat::Gif && media.fps > 50) {
        return "a GIF shows at most 50 frames a second (it counts in hundredths of a second)";
    }
    // The video module is loaded here, before any frame is rendered, so that one that is
    // missing or refused stops the run at its start.
    if (!media.video.empty()) {
        if (std::string why = videoProblem(); !why.empty()) return "--video: " + why;
    }
    // Without a chosen quality the format's standard applies, which lies within its range.
    if (!media.quality) return {};
    if (media.video.empty()) return "--video-quality needs --video";
    const std::optional<QualityRange> range = qualityRange(media.format);
    if (!range) return "a lossless .mkv video takes no --video-quality";
    // The same number can pass or fail by format: 60 is allowed for WebM, which ends at 63, and
    // refused for MP4, which ends at 51.
    if (*media.quality < range->lowest || *media.quality > range->highest) {
        return "--video-quality for " + std::string(videoFormatName(media.format)) + " goes from " +
               std::to_string(range->lowest) + " to " + std::to_string(range->highest);
    }
    return {};
}

const char* mediaUsage() {
    return "                      [--video FILE.mp4|.webm|.mkv|.gif [--fps N] [--video-quality "
           "Q]]\n"
           "                      [--contact-sheet FILE.png [--sheet-columns N]]";
}

}  // namespace zantir
