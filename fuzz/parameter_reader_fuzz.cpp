// The parameter file reader on arbitrary bytes, with the floating-point traps of a real run
// armed: values such as 1e999 or nan must be read (or refused) without a fault.

#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/fp_traps.h"
#include "scene/parameter_reader.h"
#include "scene/scene_params.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // fmemopen refuses an empty buffer; an empty file reads as one byte of nothing.
    static const std::uint8_t kNothing = ' ';
    const void* buffer = size > 0 ? static_cast<const void*>(data) : &kNothing;
    std::unique_ptr<std::FILE, FileCloser> file(
        fmemopen(const_cast<void*>(buffer), size > 0 ? size : 1, "r"));
    if (!file) return 0;

    zantir::SceneParams params;
    zantir::applyDefaults(params);
    std::fenv_t saved;
    std::fegetenv(&saved);
    zantir::enableFpTraps();
    int entry = zantir::readParameterFile(file.get(), params);
    std::fesetenv(&saved);
    // 0 is success; a failure names an entry from 1 on.
    if (entry < 0) __builtin_trap();
    return 0;
}
