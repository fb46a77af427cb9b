#pragma once

#include <cstdint>
#include <string>

namespace zantir {

// What every module of the program (a shared library it loads only when a job needs it, such
// as the video encoder) begins its description with, so that a file of another build or of
// another kind is refused before any of its functions is called.
struct ModuleHeader {
    std::uint32_t magic;      // kModuleMagic
    std::uint32_t interface;  // the version of the module's own interface
    std::uint32_t size;       // bytes of the whole description, this header included
    const char* build;        // the program version it was built with (ZANTIR_VERSION)
};

inline constexpr std::uint32_t kModuleMagic = 0x5a4d4f44;  // "ZMOD"

// A module found, loaded and checked, or the reason it is not there.
struct LoadedModule {
    const void* description = nullptr;  // the module's description, which begins with a header
    std::string problem;                // empty when loaded
};

// What the program asks of one module: its file name, the function that returns its
// description (extern "C", taking nothing), and the interface version and size it expects.
struct ModuleRequest {
    const char* fileName;  // "libzantir_video.so"
    const char* entry;     // "zantirVideoModule"
    std::uint32_t interface;
    std::uint32_t size;
};

// Loads the module from `directory` (never from the library search path, the environment or
// the current directory) and checks its header against the request and this build. A module
// stays loaded until the process ends.
LoadedModule loadModuleFrom(const std::string& directory, const ModuleRequest& request);

// The directory of the running executable (/proc/self/exe), empty when it cannot be read.
std::string programDirectory();

// The module of the program: looked for in the executable's own directory (where the build
// leaves it), then, for an installed program, in <that>/../lib/zantir. Both come from the
// executable's own path, so no outside input changes which code is loaded. The caller keeps
// the answer (a module is loaded once).
LoadedModule loadProgramModule(const ModuleRequest& request);

}  // namespace zantir
