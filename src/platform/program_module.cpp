#include "platform/program_module.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/file_handle.h"
#include "platform/fp_trap_mask.h"

namespace zantir {

namespace {

// The module's file as a regular file, or why it is not one (a missing file is ENOENT).
int checkModuleFile(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (::access(path.c_str(), R_OK) != 0) return errno;
    return 0;
}

}  // namespace

LoadedModule loadModuleFrom(const std::string& directory, const ModuleRequest& request) {
    LoadedModule module;
    const std::string path = directory + "/" + request.fileName;
    if (const int err = checkModuleFile(path); err != 0) {
        module.problem = "cannot load " + path + ": " +
                         (err == EINVAL ? std::string("not a regular file") : errorText(err));
        return module;
    }
    void* library = nullptr;
    {
        // The libraries' initialisers are not the renderer's arithmetic: they run without the
        // floating-point traps, as their code does later.
        FpTrapMask foreignCode;
        // RTLD_NOW: a module whose libraries lack a symbol fails here, with the name, not in
        // the middle of a job. RTLD_LOCAL: its symbols stay its own.
        library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (library == nullptr) {
        const char* why = ::dlerror();
        module.problem = std::string("cannot load ") + (why ? why : path.c_str());
        return module;
    }
    using Entry = const void* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(library, request.entry));
    const auto* header = entry ? static_cast<const ModuleHeader*>(entry()) : nullptr;
    if (header == nullptr || header->magic != kModuleMagic) {
        module.problem = path + " is not a module of zantir (no " + request.entry + ")";
    } else if (header->interface != request.interface || header->size != request.size) {
        module.problem = path + " belongs to another version of zantir (interface " +
                         std::to_string(header->interface) + ", this program uses " +
                         std::to_string(request.interface) + ")";
    } else if (header->build == nullptr || std::strcmp(header->build, ZANTIR_VERSION) != 0) {
        module.problem = path + " belongs to zantir " +
                         (header->build ? header->build : "of unknown version") +
                         ", not to this " ZANTIR_VERSION;
    }
    if (!module.problem.empty()) {
        ::dlclose(library);
        return module;
    }
    // Never closed: the module's libraries may keep threads and handlers to the end.
    module.description = header;
    return module;
}

std::string programDirectory() {
    std::vector<char> path(4096);
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
    std::string program(path.data(), static_cast<std::size_t>(length));
    const std::size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

LoadedModule loadProgramModule(const ModuleRequest& request) {
    const std::string directory = programDirectory();
    if (directory.empty()) {
        return {nullptr, std::string("cannot load ") + request.fileName +
                             ": the program's own directory is unknown (/proc/self/exe)"};
    }
    LoadedModule beside = loadModuleFrom(directory, request);
    if (beside.description != nullptr) return beside;
    if (checkModuleFile(directory + "/" + request.fileName) != ENOENT) return beside;
    const std::string installed = directory + "/../lib/zantir";
    if (checkModuleFile(installed + "/" + request.fileName) == ENOENT) {
        return {nullptr, std::string("cannot load ") + request.fileName + ": it is neither in " +
                             directory + " nor in " + installed};
    }
    return loadModuleFrom(installed, request);
}

}  // namespace zantir
