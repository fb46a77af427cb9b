// Lays finished frames of this program side by side into one PNG, `columns` to a row:
// contact_sheet <out.png> <columns> <frame.tga>... (make gallery, for the animations). The
// frames must share one size; a last row that is not full stays black.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/png_writer.h"
#include "image/tga_format.h"
#include "platform/terminal_console.h"

namespace {

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;  // blue, green, red; top line first
};

bool readFrame(const char* name, Frame& frame) {
    std::ifstream in(name, std::ios::binary);
    std::vector<unsigned char> bytes(std::istreambuf_iterator<char>(in), {});
    if (bytes.size() < zantir::kTgaHeaderBytes) return false;
    const zantir::TgaHeader header = zantir::parseTgaHeader(bytes.data());
    frame.width = header.width;
    frame.height = header.height;
    const zantir::TgaHeaderBytes expected = zantir::buildTgaHeader(frame.width, frame.height);
    if (!std::equal(expected.begin(), expected.end(), bytes.begin())) return false;
    if (bytes.size() != zantir::tgaLineOffset(frame.width, frame.height)) return false;
    frame.pixels.assign(bytes.begin() + zantir::kTgaHeaderBytes, bytes.end());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int columns = argc > 3 ? std::atoi(argv[2]) : 0;
    if (argc < 4 || columns < 1) {
        std::fprintf(stderr, "Usage: contact_sheet <pngfile> <columns> <tgafile>...\n");
        return 1;
    }
    std::vector<Frame> frames(static_cast<std::size_t>(argc - 3));
    for (int i = 3; i < argc; ++i) {
        Frame& f = frames[static_cast<std::size_t>(i - 3)];
        if (!readFrame(argv[i], f) || f.width != frames[0].width || f.height != frames[0].height) {
            std::fprintf(stderr,
                         "contact_sheet: %s is not a complete frame of the first one's size\n",
                         argv[i]);
            return 1;
        }
    }
    const int count = static_cast<int>(frames.size());
    if (columns > count) columns = count;
    const int rows = (count + columns - 1) / columns;
    const int w = frames[0].width, h = frames[0].height;
    const std::size_t line = static_cast<std::size_t>(w) * columns * 3;
    std::vector<unsigned char> sheet(line * h * rows, 0);
    for (int i = 0; i < count; ++i) {
        const int across = i % columns, down = i / columns;
        for (int y = 0; y < h; ++y) {
            const unsigned char* from = frames[static_cast<std::size_t>(i)].pixels.data() +
                                        static_cast<std::size_t>(y) * w * 3;
            unsigned char* to = sheet.data() + (static_cast<std::size_t>(down) * h + y) * line +
                                static_cast<std::size_t>(across) * w * 3;
            std::copy(from, from + static_cast<std::size_t>(w) * 3, to);
        }
    }
    const std::string tga = std::string(argv[1]) + ".sheet.tga";
    {
        std::ofstream out(tga, std::ios::binary);
        const zantir::TgaHeaderBytes header = zantir::buildTgaHeader(w * columns, h * rows);
        out.write(reinterpret_cast<const char*>(header.data()), header.size());
        out.write(reinterpret_cast<const char*>(sheet.data()),
                  static_cast<std::streamsize>(sheet.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "contact_sheet: cannot write %s\n", tga.c_str());
            return 1;
        }
    }
    zantir::TerminalConsole console;
    bool ok = zantir::writePngFromTga(tga, argv[1], console);
    std::remove(tga.c_str());
    return ok ? 0 : 1;
}
