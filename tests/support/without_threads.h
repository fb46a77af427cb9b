#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace zantir {

// For a death test: runs `check` where no thread can be made beyond the calling one (the limit
// `ulimit -u` sets, which holds a root process only under another user; `dir` is opened to
// it), and exits with 0 when no thread could be made and `check` found nothing wrong (else it
// tells what on stderr).
[[noreturn]] inline void withoutNewThreads(const std::string& dir,
                                           const std::function<std::string()>& check) {
    if (::geteuid() == 0) {
        std::filesystem::permissions(dir, std::filesystem::perms::all);
        constexpr gid_t kNobody = 65534;
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) std::_Exit(2);
    }
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) std::_Exit(3);
    try {
        std::thread([] {}).join();
        std::_Exit(4);  // a thread was made after all
    } catch (const std::system_error&) {
    }
    const std::string wrong = check();
    std::fputs(wrong.c_str(), stderr);
    std::_Exit(wrong.empty() ? 0 : 1);
}

}  // namespace zantir
