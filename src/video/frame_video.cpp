/*
 * Turns a list of finished frame files into one video, reading them one at a time into a single
 * reused pixel buffer. A GIF takes two passes over the same files: the first feeds the pixels to a
 * GifPalette, the second encodes with the palette built from them; the other formats take the
 * second pass alone. The encoder is opened from the first frame read, because the size comes from
 * the image itself. Both passes look for a stop request before each frame, and a return from
 * within a pass ends the progress line first, so that the message after it does not land on top of
 * it.
 */
#include "video/frame_video.h"

#include <sys/stat.h>

#include "platform/file_handle.h"
#include "platform/fp_trap_mask.h"
#include "video/frame_pixels.h"
#include "video/gif_palette.h"
#include "video/video_encoder.h"

namespace zantir {

namespace {

// Drops the fraction and lets the hours grow past two digits: 3725.9 gives "01:02:05".
std::string clockTime(double seconds) {
    const long long s = static_cast<long long>(seconds);
    return format("%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
}

// The "Encoding" line: in place on a terminal, else only its start and end.
class EncodingProgress {
  public:
    EncodingProgress(Console& console, const Clock& clock, std::string what, int frames)
        : console(console),
          clock(clock),
          what(std::move(what)),
          frames(frames),
          start(clock.preciseSeconds()) {}

    // `done` counts the frames finished, so the loops pass k before they start on frame k. The
    // time left assumes that the rest go at the average pace so far: 10 of 40 frames in 30 s leave
    // 30 / 10 * 30 = 90 s, shown as 00:01:30.
    void show(int done) {
        if (!console.progressIsTerminal()) return;
        const double elapsed = clock.preciseSeconds() - start;
        std::string text = format("%s: frame %d/%d  elapsed %s", what.c_str(), done, frames,
                                  clockTime(elapsed).c_str());
        // Without a finished frame there is no pace, and the division by zero would reach
        // clockTime() as a value no integer can hold.
        if (done > 0) {
            text += ", about " + clockTime(elapsed / done * (frames - done)) + " left";
        }
        // The blanks cover the tail of a slightly longer text before; the carriage return makes
        // the next one overwrite this line.
        console.progress(text + "   \r");
    }
    void finish() {
        if (console.progressIsTerminal()) console.progress(std::string(79, ' ') + "\r");
    }
    double seconds() const { return clock.preciseSeconds() - start; }

  private:
    Console& console;
    const Clock& clock;
    std::string what;
    int frames;
    double start;
};

// Gives -1 when the file cannot be examined.
long long fileSize(const std::string& name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace

VideoEnd encodeFrames(const std::vector<std::string>& frameFiles, const SequenceMedia& media,
                      Console& console, const Clock& clock, const StopRequest& stop) {
    const int frames = static_cast<int>(frameFiles.size());
    // Prints the reason and yields the result to return, so that a failure is one `return
    // fail(...)`.
    auto fail = [&](const std::string& why) {
        console.print(format("\nError: the video '%s' was not written: %s", media.video.c_str(),
                             why.c_str()));
        return VideoEnd::Failed;
    };
    if (frames == 0) return fail("there are no frames");
    // Opening an encoder that cannot work is how the reason is fetched: open() sets its error
    // before it touches the target.
    if (!videoSupported()) {
        VideoEncoder none;
        none.open(media.video, {});
        return fail(none.error());
    }
    // The codecs' arithmetic may overflow or divide by zero on purpose: their faults are not
    // the renderer's, so the traps stay off while they run (and in the threads they start).
    FpTrapMask codecArithmetic;
    // What a run killed while encoding left.
    AtomicReplacement::removeLeftovers(media.video, AtomicReplacement::Link::writeThrough);
    FramePixels pixels;
    std::string problem;
    const std::optional<QualityRange> range = qualityRange(media.format);
    // The user's value wins, then the format's standard (256 for a GIF); the lossless format has
    // no range and gets 0.
    const int quality = media.quality.value_or(range ? range->standard : 0);
    console.print(format("\nEncoding %d frames into '%s' (%s, %d frames a second)", frames,
                         media.video.c_str(), videoFormatName(media.format), media.fps));

    // A GIF's colours come from every frame, read once before the encoding.
    GifPalette palette;
    if (media.format == VideoFormat::Gif) {
        EncodingProgress progress(console, clock, "Choosing the colours", frames);
        for (int k = 0; k < frames; ++k) {
            if (stop.raised()) {
                progress.finish();
                return VideoEnd::Stopped;
            }
            progress.show(k);
            if (!readFramePixels(frameFiles[k], pixels, problem)) {
                progress.finish();
                return fail(problem);
            }
            palette.add(pixels.bgr.data(), pixels.bgr.size() / 3);
        }
        // Has to follow the last add(): the colours and the lookup are computed here from the
        // totals of all frames.
        palette.build(quality);
        progress.finish();
    }

    EncodingProgress progress(console, clock, "Encoding " + media.video, frames);
    VideoEncoder encoder;
    for (int k = 0; k < frames; ++k) {
        if (stop.raised()) {
            progress.finish();
            return VideoEnd::Stopped;
        }
        progress.show(k);
        if (!readFramePixels(frameFiles[k], pixels, problem)) {
            progress.finish();
            return fail(problem);
        }
        // The settings carry a pointer to the palette, which is declared before the encoder and
        // therefore outlives it. It is passed for every format but read only for a GIF.
        if (k == 0) {
            VideoEncoder::Settings settings{media.format, pixels.width, pixels.height,
                                            media.fps,    quality,      &palette};
            if (!encoder.open(media.video, settings)) {
                progress.finish();
                return fail(encoder.error());
            }
        }
        if (!encoder.add(pixels)) {
            progress.finish();
            return fail("'" + frameFiles[k] + "': " + encoder.error());
        }
    }
    progress.show(frames);
    // A stop raised by now skips finish(), the call that gives the file its final name.
    const bool finished = !stop.raised() && encoder.finish();
    progress.finish();
    if (stop.raised()) return VideoEnd::Stopped;
    if (!finished) return fail(encoder.error());
    const double seconds = progress.seconds();
    console.print(format(
        "\nVideo '%s' written: %d frames, %.1f seconds at %d frames a second, "
        "%.1f MB, encoded in %.1f s (%s)",
        media.video.c_str(), frames, static_cast<double>(frames) / media.fps, media.fps,
        static_cast<double>(fileSize(media.video)) / 1e6, seconds, encoder.codecName().c_str()));
    return VideoEnd::Written;
}

}  // namespace zantir
