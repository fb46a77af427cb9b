// Lays finished frames of this program side by side into one PNG, `columns` to a row, at their
// full size: contact_sheet <out.png> <columns> <frame.tga>... (make gallery, for the
// animations, which picks its own frames). The frames must share one size; a last row that is
// not full stays black. `zantir animate ... --contact-sheet` makes the sheet of a sequence.
#include "video/contact_sheet.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/png_writer.h"
#include "platform/file_handle.h"
#include "video/frame_pixels.h"

int main(int argc, char** argv) {
    int columns = argc > 3 ? std::atoi(argv[2]) : 0;
    if (argc < 4 || columns < 1) {
        std::fprintf(stderr, "Usage: contact_sheet <pngfile> <columns> <tgafile>...\n");
        return 1;
    }
    std::vector<zantir::FramePixels> frames(static_cast<std::size_t>(argc - 3));
    for (int i = 3; i < argc; ++i) {
        zantir::FramePixels& f = frames[static_cast<std::size_t>(i - 3)];
        std::string problem;
        if (!zantir::readFramePixels(argv[i], f, problem) || f.width != frames[0].width ||
            f.height != frames[0].height) {
            std::fprintf(stderr,
                         "contact_sheet: %s is not a complete frame of the first one's size\n",
                         argv[i]);
            return 1;
        }
    }
    const zantir::FramePixels sheet = zantir::layContactSheet(frames, columns, 1);
    std::string png;
    zantir::AtomicReplacement out(argv[1], zantir::AtomicReplacement::Link::writeThrough);
    if (!zantir::encodePng(sheet.bgr, sheet.width, sheet.height, png) || !out.isOk() ||
        std::fwrite(png.data(), 1, png.size(), out.stream()) != png.size() || !out.commit()) {
        std::fprintf(stderr, "contact_sheet: cannot write %s %s\n", argv[1], out.error().c_str());
        return 1;
    }
    return 0;
}
