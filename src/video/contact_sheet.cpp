/*
 * Reduces a finished frame sequence to one PNG of thumbnails. writeContactSheet drives the work:
 * sheetFrames picks frame numbers, readFramePixels loads those files, layContactSheet averages
 * them into one picture, and the encoded result goes out through an AtomicReplacement.
 * layContactSheet reads each frame with the size of the first, so the caller must make sure they
 * match. It answers unusable input with an empty picture, which writeContactSheet turns into an
 * error.
 */
#include "video/contact_sheet.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "image/png_writer.h"
#include "platform/file_handle.h"

namespace zantir {

FramePixels layContactSheet(const std::vector<FramePixels>& frames, int columns, int shrink) {
    FramePixels sheet;
    if (frames.empty() || columns < 1 || shrink < 1) return sheet;
    const int count = static_cast<int>(frames.size());
    // Fewer frames than columns narrow the sheet: 3 frames at 4 columns make it 3 wide.
    columns = std::min(columns, count);
    // Rounded up to hold a part row: 10 frames in 4 columns give 13 / 4 = 3 rows.
    const int rows = (count + columns - 1) / columns;
    const int w = frames[0].width / shrink, h = frames[0].height / shrink;
    if (w < 1 || h < 1) return sheet;
    sheet.width = w * columns;
    sheet.height = h * rows;
    const std::size_t sheetLine = static_cast<std::size_t>(sheet.width) * 3;
    sheet.bgr.assign(sheetLine * static_cast<std::size_t>(sheet.height), 0);
    const std::size_t frameLine = static_cast<std::size_t>(frames[0].width) * 3;
    const int area = shrink * shrink;
    for (int i = 0; i < count; ++i) {
        const int across = i % columns, down = i / columns;
        const std::uint8_t* from = frames[static_cast<std::size_t>(i)].bgr.data();
        for (int y = 0; y < h; ++y) {
            std::uint8_t* to = sheet.bgr.data() +
                               (static_cast<std::size_t>(down) * h + y) * sheetLine +
                               static_cast<std::size_t>(across) * w * 3;
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 3; ++c) {
                    int sum = 0;
                    for (int dy = 0; dy < shrink; ++dy) {
                        const std::uint8_t* line =
                            from + static_cast<std::size_t>(y * shrink + dy) * frameLine;
                        for (int dx = 0; dx < shrink; ++dx) {
                            sum += line[static_cast<std::size_t>(x * shrink + dx) * 3 + c];
                        }
                    }
                    // Adding half the area rounds to nearest: with a shrink of 2, a sum of 11
                    // gives 13 / 4 = 3, where plain division gives 2.
                    to[static_cast<std::size_t>(x) * 3 + c] =
                        static_cast<std::uint8_t>((sum + area / 2) / area);
                }
            }
        }
    }
    return sheet;
}

std::vector<int> sheetFrames(int count, int most) {
    std::vector<int> chosen;
    if (count <= most) {
        for (int k = 0; k < count; ++k) chosen.push_back(k);
        return chosen;
    }
    for (int i = 0; i < most; ++i) {
        // For 100 frames and a most of 16 this picks 0, 6, 13 and so on up to 99. As count exceeds
        // most, the step is at least 1 and no frame comes twice. The product is taken in 64 bits
        // so that it cannot overflow.
        chosen.push_back(static_cast<int>(static_cast<long long>(i) * (count - 1) / (most - 1)));
    }
    return chosen;
}

bool writeContactSheet(const std::vector<std::string>& frameFiles, const std::string& sheetFile,
                       int columns, Console& console) {
    auto fail = [&](const std::string& why) {
        console.print(format("\nError: the contact sheet '%s' was not written: %s",
                             sheetFile.c_str(), why.c_str()));
        return false;
    };
    std::vector<FramePixels> frames;
    std::string problem;
    for (int k : sheetFrames(static_cast<int>(frameFiles.size()), kSheetFrames)) {
        FramePixels frame;
        if (!readFramePixels(frameFiles[static_cast<std::size_t>(k)], frame, problem)) {
            return fail(problem);
        }
        if (!frames.empty() &&
            (frame.width != frames[0].width || frame.height != frames[0].height)) {
            return fail("'" + frameFiles[static_cast<std::size_t>(k)] +
                        "' differs in size from the first frame");
        }
        frames.push_back(std::move(frame));
    }
    if (frames.empty()) return fail("there are no frames");
    // Rounded up so that a thumbnail never exceeds the limit: a width of 1000 gives a shrink of 4
    // and 250 pixels across.
    const int shrink = (frames[0].width + kSheetThumbWidth - 1) / kSheetThumbWidth;
    const FramePixels sheet = layContactSheet(frames, columns > 0 ? columns : 4, shrink);
    std::string png;
    // The sheet is empty when a frame has fewer lines than the shrink factor.
    if (sheet.width < 1 || !encodePng(sheet.bgr, sheet.width, sheet.height, png)) {
        return fail("the frames make no image");
    }
    AtomicReplacement out(sheetFile, AtomicReplacement::Link::writeThrough);
    if (!out.isOk()) return fail(out.error());
    if (std::fwrite(png.data(), 1, png.size(), out.stream()) != png.size() || !out.commit()) {
        // A short write may leave no text in the replacement, so the system's error stands in.
        return fail(out.error().empty() ? errorText(errno) : out.error());
    }
    console.print(format("\nContact sheet '%s' written: %d frames", sheetFile.c_str(),
                         static_cast<int>(frames.size())));
    return true;
}

}  // namespace zantir
