// A module for the loader's tests, built once for each way a module is right or wrong
// (FAKE_RIGHT, FAKE_OTHER_INTERFACE, FAKE_OTHER_BUILD, FAKE_BAD_MAGIC, FAKE_NO_ENTRY).

#include "fake_module.h"

namespace {

int answer() {
    return 42;
}

#if defined(FAKE_OTHER_INTERFACE)
constexpr std::uint32_t kInterface = kFakeModuleInterface + 1;
#else
constexpr std::uint32_t kInterface = kFakeModuleInterface;
#endif
#if defined(FAKE_BAD_MAGIC)
constexpr std::uint32_t kMagic = 0x7f454c46;
#else
constexpr std::uint32_t kMagic = zantir::kModuleMagic;
#endif
#if defined(FAKE_OTHER_BUILD)
constexpr const char* kBuild = "0.9";
#else
constexpr const char* kBuild = ZANTIR_VERSION;
#endif

const FakeModule kModule = {{kMagic, kInterface, sizeof(FakeModule), kBuild}, answer};

}  // namespace

#if !defined(FAKE_NO_ENTRY)
extern "C" __attribute__((visibility("default"))) const void* zantirFakeModule() {
    return &kModule;
}
#else
extern "C" __attribute__((visibility("default"))) const void* somethingElse() {
    return &kModule;
}
#endif
