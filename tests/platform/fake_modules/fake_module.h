#pragma once

#include "platform/program_module.h"

// The description of the loader's test modules.
struct FakeModule {
    zantir::ModuleHeader header;
    int (*answer)();
};

inline constexpr std::uint32_t kFakeModuleInterface = 3;
