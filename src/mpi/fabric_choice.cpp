/*
 * Presets Open MPI's messaging layer through the environment, after looking at two variables and,
 * if neither is set, at two directory listings. A directory that cannot be read counts as one
 * without a device.
 */
#include "mpi/fabric_choice.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace zantir::mpi {

namespace {

// Device nodes of fabrics that Open MPI reaches through its "cm" layer or UCX.
constexpr const char* kFabricDevices[] = {"hfi1", "ipath", "cxi", "kgni"};

bool hasEntry(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    return !error && entries != std::filesystem::directory_iterator();
}

}  // namespace

bool hasFastFabric(const char* infinibandDirectory, const char* deviceDirectory) {
    if (hasEntry(infinibandDirectory)) return true;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(deviceDirectory, error), end;
         !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        for (const char* prefix : kFabricDevices) {
            // Matches at position 0 only, so "hfi1_0" counts and "myhfi1" does not.
            if (name.rfind(prefix, 0) == 0) return true;
        }
    }
    return false;
}

void chooseFabric() {
    if (std::getenv("OMPI_MCA_pml") != nullptr || std::getenv("OMPI_MCA_mtl") != nullptr) return;
    if (hasFastFabric()) return;
    // The last argument 0 keeps a value that is already set.
    setenv("OMPI_MCA_pml", "ob1", 0);
}

}  // namespace zantir::mpi
