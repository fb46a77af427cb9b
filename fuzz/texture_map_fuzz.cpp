// The texture reader on arbitrary files: each is refused with a message or sampled safely,
// never read out of bounds and never with a floating-point fault.

#include <unistd.h>

#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "image/spherical_map.h"
#include "platform/fp_traps.h"
#include "support/fake_platform.h"

namespace {

std::string texturePath;

void checkColour(const zantir::Color& c) {
    // Four weights of at most 1 that add up to 2, over texels from 0 to 1.
    for (float v : {c.r, c.g, c.b}) {
        if (!(v >= 0.0f && v <= 2.0001f)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zantir_texture_fuzz_XXXXXX").string();
    int fd = mkstemp(pattern.data());
    if (fd < 0) std::abort();
    close(fd);
    texturePath = pattern;
    std::atexit([] { unlink(texturePath.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(texturePath.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);

    zantir::RecordingConsole console;
    zantir::SphericalMap map(texturePath, console);
    if (!map.isOk()) {
        if (console.out.empty() && console.notes.empty())
            __builtin_trap();  // a refusal always says why
        return 0;
    }

    std::fenv_t saved;
    std::fegetenv(&saved);
    zantir::enableFpTraps();
    // Directions all round the sphere, the axes and the origin, at the magnitudes a surface
    // point of an accepted scene can have.
    for (double scale : {1.0, 1e-300, 1e30}) {
        for (int i = -4; i <= 4; ++i) {
            for (int j = -4; j <= 4; ++j) {
                for (int k = -4; k <= 4; ++k) {
                    checkColour(
                        map.lookup(zantir::Vec3{i * scale / 4, j * scale / 4, k * scale / 4}));
                }
            }
        }
    }
    // The borders and just inside them, and coordinates the wrap brings back.
    const double coordinates[] = {0.0, 1.0, 0.5, std::nextafter(1.0, 0.0), 1e-17, -0.25, 2.5, -1.0};
    for (double u : coordinates) {
        for (double v : coordinates) checkColour(map.sample(u, v));
    }
    std::fesetenv(&saved);
    return 0;
}
