// Writes the marble texture of examples/marble.par: make_texture <out.tga>.
//
// Only additions, multiplications and divisions of doubles, and integer hashing, go into a
// texel, so the file comes out byte for byte the same on every machine; a test compares it
// with the copy kept in examples/.
#include <cstdint>
#include <cstdio>

#include "geometry/color.h"
#include "image/tga_writer.h"
#include "platform/terminal_console.h"

namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 128;

// A value in [0, 1) for each lattice point.
double latticeValue(int x, int y) {
    std::uint32_t h =
        static_cast<std::uint32_t>(x) * 0x8da6b343u ^ static_cast<std::uint32_t>(y) * 0xd8163841u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<double>(h & 0xffffu) / 65536.0;
}

double smooth(double t) {
    return t * t * (3 - 2 * t);
}

// Value noise: the lattice values blended smoothly across each cell.
double noise(double x, double y) {
    const int ix = static_cast<int>(x);  // x and y are never negative here
    const int iy = static_cast<int>(y);
    const double fx = smooth(x - ix);
    const double fy = smooth(y - iy);
    const double top =
        latticeValue(ix, iy) + (latticeValue(ix + 1, iy) - latticeValue(ix, iy)) * fx;
    const double bottom =
        latticeValue(ix, iy + 1) + (latticeValue(ix + 1, iy + 1) - latticeValue(ix, iy + 1)) * fx;
    return top + (bottom - top) * fy;
}

// Noise of several octaves, each of half the size and weight of the one before.
double turbulence(double x, double y) {
    double sum = 0;
    double scale = 1;
    for (int octave = 0; octave < 5; ++octave) {
        sum += noise(x * scale, y * scale) / scale;
        scale *= 2;
    }
    return sum / 2;  // about 0 to 1
}

// 0 in the middle of a band, 1 on a vein, repeating with period 1.
double veins(double t) {
    const double f = t - static_cast<int>(t);
    const double edge = f < 0.5 ? 1 - 2 * f : 2 * f - 1;  // triangle wave
    const double e2 = edge * edge;
    return e2 * e2 * e2 * e2;  // narrow veins
}

zantir::Color mix(const zantir::Color& a, const zantir::Color& b, double t) {
    const float w = static_cast<float>(t);
    return zantir::Color{a.r + (b.r - a.r) * w, a.g + (b.g - a.g) * w, a.b + (b.b - a.b) * w};
}

// The spherical map blends four texels with weights that add up to 2, so a texel of about
// half the wanted colour gives the full colour on a lit surface.
zantir::Color marble(int column, int row) {
    const zantir::Color stone{0.09f, 0.24f, 0.30f};
    const zantir::Color cloud{0.46f, 0.52f, 0.50f};
    const zantir::Color vein{0.62f, 0.47f, 0.20f};
    const double u = column / 32.0;
    const double v = row / 32.0;
    const double t = turbulence(u + 3, v + 5);
    const zantir::Color base = mix(stone, cloud, smooth(t));
    return mix(base, vein, veins(u / 2 + v / 3 + 2.5 * t));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: make_texture <tgafile>\n");
        return 1;
    }
    zantir::TerminalConsole console;
    zantir::TgaWriter texture(argv[1], kWidth, kHeight, false, console);
    if (!texture.isOk()) return 1;
    for (int row = 0; row < kHeight; ++row) {
        for (int column = 0; column < kWidth; ++column) texture.putPixel(marble(column, row));
    }
    return texture.close() ? 0 : 1;
}
