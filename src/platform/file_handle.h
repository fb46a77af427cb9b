#pragma once

#include <cstdio>
#include <string>

namespace zantir {

// The system's reason for the error number `err`; a failure that left errno at 0 is
// reported as an input/output error.
std::string errorText(int err);

// Makes what was written to `fd` durable. Files that cannot be synchronised (pipes, devices,
// some file systems) report EINVAL; they have nothing to lose, and that counts as success.
// False with errno set otherwise.
bool syncToDisk(int fd);

// Whether the two paths name the same existing file (device and inode), through any path or
// link. False when either does not exist.
bool sameFile(const std::string& a, const std::string& b);

// The path that writing to `path` reaches: `path` itself, or the file a symbolic link (or a
// chain of them) points to, which need not exist yet.
std::string linkTarget(const std::string& path);

// One open stdio stream, closed when the handle goes.
class FileHandle {
  public:
    FileHandle() = default;
    explicit FileHandle(std::FILE* file) : file(file) {}
    // fopen(path, mode); an empty handle with errno set when that fails.
    static FileHandle open(const std::string& path, const char* mode);
    // The same for a file of the run's own ("rb", "rb+" or "wb"), which must be a regular file:
    // the open never waits (a FIFO at the name would hold it up where no signal ends it), and
    // anything else (a FIFO, a device, a directory) fails with EINVAL, left as it was. With
    // `followLinks` false a symbolic link at the name fails with ELOOP.
    static FileHandle openRegular(const std::string& path, const char* mode,
                                  bool followLinks = true);
    ~FileHandle() { reset(); }
    FileHandle(FileHandle&& other) noexcept : file(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    std::FILE* get() const { return file; }
    explicit operator bool() const { return file != nullptr; }
    std::FILE* release();
    void reset(std::FILE* replacement = nullptr);

    // Flushes the stream and makes its bytes durable; false with errno set on failure.
    bool sync();
    // Closes the stream; false with errno set when the close reports a failure.
    bool close();

  private:
    std::FILE* file = nullptr;
};

// Replaces a file as a whole or not at all: the new bytes go to a temporary file created
// exclusively, under a unique name, in the target's directory (so a link planted there is never
// followed), and locked (flock) while it is written; commit() makes them durable and renames the
// file over the target. Unless committed the temporary file is removed.
class AtomicReplacement {
  public:
    // What a target that is a symbolic link means.
    enum class Link {
        writeThrough,  // a file the user named: the file the link points to is replaced
        replace,       // a name of the program's own: the link itself is replaced
    };
    AtomicReplacement(const std::string& target, Link link);
    ~AtomicReplacement();
    AtomicReplacement(const AtomicReplacement&) = delete;
    AtomicReplacement& operator=(const AtomicReplacement&) = delete;

    // Whether the temporary file is open; error() says why not.
    bool isOk() const { return static_cast<bool>(file); }
    std::FILE* stream() const { return file.get(); }
    const std::string& temporaryPath() const { return temporary; }
    // The reason of the last failure, as "<what>: <system reason>".
    const std::string& error() const { return problem; }

    // Flushes, synchronises and closes the temporary file, renames it over the target and
    // synchronises the directory. False (the temporary file removed) on failure.
    bool commit();

    // The pattern of the temporary names made for `target`: the target's path followed by
    // ".tmp." and six characters.
    static std::string temporaryPrefix(const std::string& target);
    // Removes the temporary files that a process killed in the middle of a replacement of
    // `target` left behind; one that a replacement still writes is locked and stays.
    static void removeLeftovers(const std::string& target, Link link);

  private:
    bool fail(const std::string& what, int err);

    std::string destination;
    std::string temporary;
    std::string problem;
    FileHandle file;
    bool created = false;
};

}  // namespace zantir
