// Converts a finished output image of this program to a PNG: tga_to_png <in.tga> <out.png>.
#include <cstdio>

#include "image/png_writer.h"
#include "platform/terminal_console.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage: tga_to_png <tgafile> <pngfile>\n");
        return 1;
    }
    zantir::TerminalConsole console;
    return zantir::writePngFromTga(argv[1], argv[2], console) ? 0 : 1;
}
