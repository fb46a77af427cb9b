// The whole command-line entry on an arbitrary parameter file: setup and the renderer on
// hostile values, with the floating-point traps of a real run armed, then a resume of the
// image cut short. Inputs whose render would be long are skipped (the point is the values, not
// long renders), a render that still runs long (a low iteration limit on a large constant puts
// every ray's start deep in a region of estimate 0, whose back-off takes up to a million
// estimates a ray by design) is stopped as the break key stops it, and so are inputs that name a
// file outside the run's own directory, and colours whose pixels end the run with "Floating point
// error" by design (NaN, infinite, or so large that a sum of them overflows): that fault is the
// program's own report, not a finding.

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

#include "app/program.h"
#include "image/tga_format.h"
#include "platform/break_key.h"
#include "platform/file_handle.h"
#include "platform/fp_traps.h"
#include "scene/parameter_reader.h"
#include "scene/scene_params.h"
#include "support/fake_platform.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMaxPixels = 32 * 32;
constexpr int kMaxIterations = 200;
constexpr int kMaxAntialias = 2;

using zantir::FileHandle;

fs::path baseDir;

// The parameters as the entry will read them, or false when the file does not read that far.
bool readParameters(const std::uint8_t* data, std::size_t size, zantir::SceneParams& params) {
    if (size == 0) return false;
    FileHandle file(fmemopen(const_cast<std::uint8_t*>(data), size, "r"));
    if (!file) return false;
    zantir::applyDefaults(params);
    zantir::readParameterFile(file.get(), params);
    return true;
}

bool staysInDirectory(const std::string& name) {
    return name.find('/') == std::string::npos;
}

// Plain colours far below the float range: their sums and products in shading stay finite.
bool tameColor(const zantir::Color& c) {
    for (float v : {c.r, c.g, c.b})
        if (!std::isless(std::fabs(v), 1e30f)) return false;
    return true;
}

bool worthRunning(const zantir::SceneParams& p) {
    if (!tameColor(p.ambient) || !tameColor(p.diffuse) || !tameColor(p.backgroundTop) ||
        !tameColor(p.backgroundBottom)) {
        return false;
    }
    if (!staysInDirectory(p.outputFile) || !staysInDirectory(p.textureFile) ||
        !staysInDirectory(p.pngFile)) {
        return false;
    }
    long long pixels = static_cast<long long>(p.width) * p.height;
    return pixels <= kMaxPixels && p.maxIterations <= kMaxIterations &&
           p.antialias <= kMaxAntialias;
}

void writeFile(const fs::path& path, const void* data, std::size_t size) {
    FileHandle f = FileHandle::open(path.string(), "wb");
    if (!f || (size > 0 && std::fwrite(data, 1, size, f.get()) != size)) std::abort();
}

// A 4 x 4 texture that SPHERICAL_TGAMAP can name as "tex.tga".
void writeTexture(const fs::path& path) {
    auto header = zantir::buildTgaHeader(4, 4);
    std::array<std::uint8_t, zantir::kTgaHeaderBytes + 4 * 4 * 3> bytes{};
    std::copy(header.begin(), header.end(), bytes.begin());
    for (std::size_t i = zantir::kTgaHeaderBytes; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 37);
    writeFile(path, bytes.data(), bytes.size());
}

// Presses the break key once the run has taken kRunLimit, well within libFuzzer's timeout.
class Watchdog {
  public:
    Watchdog()
        : thread([](std::stop_token stop) {
              std::mutex lock;
              std::condition_variable_any woken;
              std::unique_lock held(lock);
              if (!woken.wait_for(held, stop, kRunLimit, [] { return false; }))
                  if (!stop.stop_requested()) zantir::requestBreak();
          }) {}

  private:
    static constexpr std::chrono::seconds kRunLimit{5};
    std::jthread thread;
};

int runEntry(bool resume) {
    zantir::FakePlatform fake;
    zantir::Platform platform = fake.platform();
    const char* argv[] = {"zantir", "scene.par", "-continue"};
    zantir::clearBreak();
    std::fenv_t saved;
    std::fegetenv(&saved);
    zantir::enableFpTraps();
    int code = 0;
    {
        Watchdog watchdog;
        code = zantir::runProgram(resume ? 3 : 2, argv, platform);
    }
    std::fesetenv(&saved);
    zantir::clearBreak();
    if (code != 0 && code != 1) __builtin_trap();
    // A failure is never reported as success, nor a success as a failure.
    bool saidDone = fake.console.out.find("\nDone, image saved as") != std::string::npos;
    if (saidDone != (code == 0)) __builtin_trap();
    return code;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One thread: the traps are armed in the calling thread, and runs stay reproducible.
    setenv("OMP_NUM_THREADS", "1", 1);
    std::string pattern = (fs::temp_directory_path() / "zantir_program_fuzz_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    baseDir = pattern;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(baseDir, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zantir::SceneParams params;
    if (!readParameters(data, size, params) || !worthRunning(params)) return 0;

    // A fresh directory per input, so that no run sees the files of another.
    std::string pattern = (baseDir / "run_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    const fs::path dir = pattern;
    writeFile(dir / "scene.par", data, size);
    writeTexture(dir / "tex.tga");
    const fs::path home = fs::current_path();
    fs::current_path(dir);

    int code = runEntry(false);
    // Cut the image anywhere past its header, even inside a pixel, and finish it.
    std::error_code error;
    const std::uintmax_t length =
        params.outputFile.empty() ? 0 : fs::file_size(params.outputFile, error);
    if (code == 0 && !error && length > 18 && fs::is_regular_file(params.outputFile, error)) {
        const std::uintmax_t cut = 18 + (length - 18) * (data[size / 2] % 16) / 16;
        fs::resize_file(params.outputFile, cut, error);
        if (!error && runEntry(true) == 0 && fs::file_size(params.outputFile, error) != length) {
            __builtin_trap();  // a finished resume has exactly the complete length
        }
    }

    fs::current_path(home);
    fs::remove_all(dir, error);
    return 0;
}
