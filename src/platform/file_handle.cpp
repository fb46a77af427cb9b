#include "platform/file_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace zantir {

namespace {

constexpr const char* kTemporaryInfix = ".tmp.";
constexpr std::size_t kUniqueChars = 6;  // the XXXXXX of mkstemp
constexpr int kMaxLinks = 40;            // as the kernel's own limit on a chain of links

std::string directoryOf(const std::string& path) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// A directory that cannot be synchronised (some file systems say EINVAL) loses nothing here.
bool syncDirectory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool good = syncToDisk(fd);
    const int err = errno;
    ::close(fd);
    errno = err;
    return good;
}

// The permissions a file created by fopen would get; the file replaced keeps its own (a link
// in its place is not looked through).
mode_t modeFor(const std::string& target) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 07777;
    // Read once, before any other thread creates files: umask can only be read by setting it.
    static const mode_t mask = [] {
        const mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
    return 0666 & ~mask;
}

}  // namespace

std::string errorText(int err) {
    return std::strerror(err != 0 ? err : EIO);
}

bool syncToDisk(int fd) {
    return ::fsync(fd) == 0 || errno == EINVAL;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string linkTarget(const std::string& path) {
    std::filesystem::path current = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        std::error_code err;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, err))) break;
        std::filesystem::path next = std::filesystem::read_symlink(current, err);
        if (err) break;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return current.string();
}

FileHandle FileHandle::open(const std::string& path, const char* mode) {
    return FileHandle(std::fopen(path.c_str(), mode));
}

FileHandle FileHandle::openRegular(const std::string& path, const char* mode, bool followLinks) {
    const std::string_view m(mode);
    int flags = O_RDONLY;
    if (m == "rb+") {
        flags = O_RDWR;
    } else if (m == "wb") {
        // Truncated only once it is known to be a regular file.
        flags = O_WRONLY | O_CREAT;
    } else if (m != "rb") {
        errno = EINVAL;
        return {};
    }
    flags |= O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (!followLinks) flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        // A FIFO without a reader, when opened to write.
        if (errno == ENXIO) errno = EINVAL;
        return {};
    }
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const int status = ::fcntl(fd, F_GETFL);
    const bool ready = regular && status >= 0 && ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0 &&
                       (m != "wb" || ::ftruncate(fd, 0) == 0);
    std::FILE* stream = ready ? ::fdopen(fd, mode) : nullptr;
    if (stream == nullptr) {
        const int err = regular ? errno : EINVAL;
        ::close(fd);
        errno = err;
        return {};
    }
    return FileHandle(stream);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

std::FILE* FileHandle::release() {
    std::FILE* f = file;
    file = nullptr;
    return f;
}

void FileHandle::reset(std::FILE* replacement) {
    if (file != nullptr) std::fclose(file);
    file = replacement;
}

bool FileHandle::sync() {
    return file != nullptr && std::fflush(file) == 0 && syncToDisk(::fileno(file));
}

bool FileHandle::close() {
    if (file == nullptr) return true;
    return std::fclose(release()) == 0;
}

AtomicReplacement::AtomicReplacement(const std::string& target, Link link)
    : destination(link == Link::writeThrough ? linkTarget(target) : target) {
    std::string pattern;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        pattern = temporaryPrefix(destination) + std::string(kUniqueChars, 'X');
        // O_CREAT | O_EXCL under a fresh name: nothing planted at that name is opened or followed.
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            fail("cannot create a temporary file in " + directoryOf(destination), errno);
            return;
        }
        // Locked while it is written, so that removeLeftovers tells it from one a killed run
        // left. A leftover removal between the creation and the lock takes the name: then again.
        // A file system without locks leaves it unlocked, and its leftovers where they are.
        const bool locked = ::flock(fd, LOCK_EX) == 0;
        struct stat opened {};
        struct stat named {};
        if (locked && (::fstat(fd, &opened) != 0 || ::lstat(pattern.c_str(), &named) != 0 ||
                       opened.st_ino != named.st_ino || opened.st_dev != named.st_dev)) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        fail("cannot create a temporary file in " + directoryOf(destination), EAGAIN);
        return;
    }
    temporary = pattern;
    created = true;
    if (::fchmod(fd, modeFor(destination)) != 0) {
        const int err = errno;
        ::close(fd);
        fail("cannot create " + temporary, err);
        return;
    }
    file.reset(::fdopen(fd, "wb"));
    if (!file) {
        const int err = errno;
        ::close(fd);
        fail("cannot create " + temporary, err);
    }
}

AtomicReplacement::~AtomicReplacement() {
    file.reset();
    if (created) ::unlink(temporary.c_str());
}

bool AtomicReplacement::fail(const std::string& what, int err) {
    problem = what + ": " + errorText(err);
    file.reset();
    if (created) ::unlink(temporary.c_str());
    created = false;
    return false;
}

bool AtomicReplacement::commit() {
    if (!file) return false;
    if (!file.sync()) return fail("cannot write " + temporary, errno);
    if (!file.close()) return fail("cannot write " + temporary, errno);
    if (std::rename(temporary.c_str(), destination.c_str()) != 0) {
        return fail("cannot rename " + temporary + " to " + destination, errno);
    }
    created = false;
    // The rename itself must survive a power cut; the old file is gone either way.
    if (!syncDirectory(directoryOf(destination))) {
        problem = "cannot synchronise the directory of " + destination + ": " + errorText(errno);
        return false;
    }
    return true;
}

std::string AtomicReplacement::temporaryPrefix(const std::string& target) {
    return target + kTemporaryInfix;
}

void AtomicReplacement::removeLeftovers(const std::string& target, Link link) {
    const std::string destination = link == Link::writeThrough ? linkTarget(target) : target;
    const std::string dir = directoryOf(destination);
    const std::string prefix =
        std::filesystem::path(temporaryPrefix(destination)).filename().string();
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) return;
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() == prefix.size() + kUniqueChars &&
            name.compare(0, prefix.size(), prefix) == 0)
            leftovers.push_back((std::filesystem::path(dir) / name).string());
    }
    ::closedir(listing);
    for (const std::string& path : leftovers) {
        // Only regular files: unlink never follows a link, but a link is not ours to remove.
        // Nor is a file that a running replacement holds locked.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
        ::close(fd);
    }
}

}  // namespace zantir
