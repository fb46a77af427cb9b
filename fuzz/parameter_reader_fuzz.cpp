// The parameter file reader on arbitrary bytes, with the floating-point traps of a real run
// armed: values such as 1e999 or nan must be read (or refused) without a fault.

#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/fp_traps.h"
#include "scene/parameter_reader.h"
#include "scene/scene_params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    zantir::SceneParams params;
    zantir::applyDefaults(params);
    std::fenv_t saved;
    std::fegetenv(&saved);
    zantir::enableFpTraps();
    int entry = zantir::parseParameterText(text, params);
    std::fesetenv(&saved);
    // 0 is success; a failure names an entry from 1 on.
    if (entry < 0) __builtin_trap();
    return 0;
}
