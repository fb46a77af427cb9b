#include "platform/system_free_memory.h"

#include <unistd.h>

#include <cstdio>
#include <limits>
#include <string>

#include "platform/file_handle.h"

namespace zantir {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > kMax / a) return kMax;
    return a * b;
}

std::optional<std::uint64_t> readMemAvailable() {
    FileHandle file = FileHandle::open("/proc/meminfo", "r");
    if (!file) return std::nullopt;
    std::string text;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) text.append(chunk, got);
    return parseMemAvailable(text);
}

}  // namespace

std::optional<std::uint64_t> parseMemAvailable(std::string_view meminfo) {
    constexpr std::string_view kKey = "MemAvailable:";
    std::size_t at = 0;
    // Only a key at the start of a line counts.
    while (true) {
        at = meminfo.find(kKey, at);
        if (at == std::string_view::npos) return std::nullopt;
        if (at == 0 || meminfo[at - 1] == '\n') break;
        at += kKey.size();
    }
    std::size_t pos = at + kKey.size();
    while (pos < meminfo.size() && (meminfo[pos] == ' ' || meminfo[pos] == '\t')) ++pos;
    if (pos >= meminfo.size() || meminfo[pos] < '0' || meminfo[pos] > '9') return std::nullopt;
    std::uint64_t kilobytes = 0;
    for (; pos < meminfo.size() && meminfo[pos] >= '0' && meminfo[pos] <= '9'; ++pos) {
        auto digit = static_cast<std::uint64_t>(meminfo[pos] - '0');
        kilobytes = kilobytes > (kMax - digit) / 10 ? kMax : kilobytes * 10 + digit;
    }
    // The kernel writes the figure in kB, meaning KiB.
    return saturatingProduct(kilobytes, 1024);
}

std::uint64_t SystemFreeMemory::bytes() const {
    if (auto available = readMemAvailable()) return *available;
    long pages = sysconf(_SC_AVPHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return saturatingProduct(static_cast<std::uint64_t>(pages),
                             static_cast<std::uint64_t>(pageSize));
}

}  // namespace zantir
