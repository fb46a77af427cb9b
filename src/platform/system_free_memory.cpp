/*
 * Estimates how many bytes the process may still take, as the smallest of several limits. bytes()
 * starts from the kernel's available figure, or the free physical pages without it, and lowers
 * that to the room under the address space limit and under the cgroup limits. The helpers return
 * nothing where a limit does not exist or cannot be read, which leaves the figure alone, whereas a
 * zero means that no room is left. Arithmetic on figures read from text saturates instead of
 * wrapping.
 */
#include "platform/system_free_memory.h"

#include <omp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/file_handle.h"

namespace zantir {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// A thread that allocates gets a malloc arena of its own, which reserves 64 MB of address space
// at once: the checkpoint writer's and one more (measured: a run took 220 MB beyond its
// figures under a limit without them, and then could not start its threads).
constexpr std::uint64_t kThreadArenas = 2;
constexpr std::uint64_t kArenaBytes = std::uint64_t{64} << 20;

// The division tests for overflow without causing it: a * b exceeds kMax exactly when b > kMax /
// a. The test for zero keeps the division valid.
std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > kMax / a) return kMax;
    return a * b;
}

// Reads in chunks to the end, because files under /proc report no useful size beforehand. An empty
// file gives an empty string, and only a failed open gives nothing.
std::optional<std::string> readText(const std::string& path) {
    FileHandle file = FileHandle::open(path, "r");
    if (!file) return std::nullopt;
    std::string text;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) text.append(chunk, got);
    return text;
}

std::optional<std::uint64_t> readMemAvailable() {
    const std::optional<std::string> text = readText("/proc/meminfo");
    return text ? parseMemAvailable(*text) : std::nullopt;
}

// A decimal number at the start of `text` (after blanks); nothing when there is none.
std::optional<std::uint64_t> leadingNumber(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return std::nullopt;
    std::uint64_t value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        auto digit = static_cast<std::uint64_t>(text[pos] - '0');
        // Tests before multiplying, so the value sticks at kMax: once there, any further digit
        // leaves it there.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

// The number after `key` at the start of a line of `text`.
std::optional<std::uint64_t> keyedNumber(std::string_view text, std::string_view key) {
    std::size_t at = 0;
    while ((at = text.find(key, at)) != std::string_view::npos) {
        // The first key at a line start decides, even when no number follows it. A match inside a
        // longer name, as in "total_inactive_file ", is passed over.
        if (at == 0 || text[at - 1] == '\n') return leadingNumber(text.substr(at + key.size()));
        at += key.size();
    }
    return std::nullopt;
}

}  // namespace

// For example, a line "MemAvailable: 2048 kB" gives 2048 * 1024 = 2097152 bytes.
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

std::optional<std::uint64_t> addressSpaceRoom() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    const long pageSize = sysconf(_SC_PAGESIZE);
    const std::optional<std::string> statm = readText("/proc/self/statm");
    const std::optional<std::uint64_t> pages = statm ? leadingNumber(*statm) : std::nullopt;
    if (!pages || pageSize <= 0) return 0;  // limited, by an unknown amount in use
    // 8 MiB stands in when the default thread attributes cannot be read.
    std::uint64_t stack = 8u << 20;
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) == 0) {
        std::size_t size = 0;
        if (pthread_attr_getstacksize(&attributes, &size) == 0 && size > 0) stack = size;
        pthread_attr_destroy(&attributes);
    }
    // The first field of statm is the whole address space in pages. With 50000 pages of 4 KiB, 8
    // threads and 8 MiB stacks, this is about 195 + 64 + 128 = 387 MiB, so a limit of 1024 MiB
    // leaves about 637.
    const std::uint64_t used =
        saturatingProduct(*pages, static_cast<std::uint64_t>(pageSize)) +
        saturatingProduct(static_cast<std::uint64_t>(omp_get_max_threads()), stack) +
        kThreadArenas * kArenaBytes;
    const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
    return cap > used ? cap - used : 0;
}

std::optional<std::uint64_t> cgroupMemoryRoom(const std::string& cgroupRoot,
                                              std::string_view procSelfCgroup) {
    // The v2 entry is the line "0::<path>".
    std::size_t at = 0;
    // `at` stands at the start of a line on each pass. Text with only v1 entries runs out of lines
    // and gives nothing.
    while (at < procSelfCgroup.size() && procSelfCgroup.compare(at, 3, "0::") != 0) {
        at = procSelfCgroup.find('\n', at);
        if (at == std::string_view::npos) return std::nullopt;
        ++at;
    }
    if (at >= procSelfCgroup.size()) return std::nullopt;
    std::string_view path = procSelfCgroup.substr(at + 3);
    path = path.substr(0, path.find('\n'));
    std::optional<std::uint64_t> least;
    std::string level(path);
    // Goes from the process's own group up through its parents, since a limit on any of them binds
    // it too: "/a/b", then "/a", then the empty string, which ends the loop. The root itself is
    // not read.
    while (!level.empty() && level != "/") {
        const std::string dir = cgroupRoot + level;
        const std::optional<std::string> max = readText(dir + "/memory.max");
        const std::optional<std::string> current = readText(dir + "/memory.current");
        // An unlimited group holds the word "max" here, which is no number, so that level is
        // skipped.
        const std::optional<std::uint64_t> maxBytes = max ? leadingNumber(*max) : std::nullopt;
        std::optional<std::uint64_t> currentBytes =
            current ? leadingNumber(*current) : std::nullopt;
        if (maxBytes && currentBytes) {
            const std::optional<std::string> stat = readText(dir + "/memory.stat");
            const std::optional<std::uint64_t> droppable =
                stat ? keyedNumber(*stat, "inactive_file ") : std::nullopt;
            std::uint64_t held = *currentBytes;
            // Capped at `held`, because the two files are read at different moments and the
            // subtraction must not wrap. With a maximum of 1000, 900 in use and 300 droppable, 600
            // are held and the room is 400.
            if (droppable) held -= std::min(held, *droppable);
            const std::uint64_t room = *maxBytes > held ? *maxBytes - held : 0;
            least = least ? std::min(*least, room) : room;
        }
        level.erase(level.rfind('/'));
    }
    return least;
}

std::uint64_t SystemFreeMemory::bytes() const {
    std::uint64_t free = 0;
    if (auto available = readMemAvailable()) {
        free = *available;
    } else {
        long pages = sysconf(_SC_AVPHYS_PAGES);
        long pageSize = sysconf(_SC_PAGESIZE);
        // With no figure at all the answer is 0, not an unlimited amount.
        if (pages <= 0 || pageSize <= 0) return 0;
        free = saturatingProduct(static_cast<std::uint64_t>(pages),
                                 static_cast<std::uint64_t>(pageSize));
    }
    if (const auto room = addressSpaceRoom()) free = std::min(free, *room);
    if (const std::optional<std::string> cgroup = readText("/proc/self/cgroup")) {
        if (const auto room = cgroupMemoryRoom("/sys/fs/cgroup", *cgroup)) {
            free = std::min(free, *room);
        }
    }
    return free;
}

}  // namespace zantir
