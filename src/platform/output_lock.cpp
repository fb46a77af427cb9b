#include "platform/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zantir {

OutputLock::~OutputLock() {
    release();
}

bool OutputLock::acquire(const std::string& path, bool create) {
    release();
    // O_NONBLOCK: opening a FIFO must not wait for a reader.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int opened = open(path.c_str(), flags);
    if (opened < 0 && errno == ENOENT && create) {
        opened = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        created = opened >= 0;
    }
    if (opened < 0) return true;
    struct stat st;
    if (fstat(opened, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(opened);
        created = false;
        return true;
    }
    fd = opened;
    file = path;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    const bool held = errno == EWOULDBLOCK;
    release();
    return !held;
}

void OutputLock::release() {
    if (fd < 0) return;
    if (created) {
        struct stat st;
        // Only the empty file this lock made; never one a writer has since filled.
        if (fstat(fd, &st) == 0 && st.st_size == 0) unlink(file.c_str());
    }
    close(fd);
    fd = -1;
    created = false;
    file.clear();
}

}  // namespace zantir
