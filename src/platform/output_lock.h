#pragma once

#include <string>

namespace zantir {

// An exclusive lock on an output file for the whole run, so that two runs never write the
// same image: the second one is refused at once. The lock is taken on the file itself (by
// device and inode, whatever path names it), so it needs the file to exist: a new image is
// created empty, and removed again by release() when the run ends before writing to it.
// Files that are not regular files (devices, pipes) are not locked.
class OutputLock {
  public:
    OutputLock() = default;
    ~OutputLock();
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

    // Takes the lock on `path`; `create` makes the file when it does not exist. False only
    // when another process holds the lock; any other failure is left to the writer to report.
    bool acquire(const std::string& path, bool create);
    // Ends the lock; a file that acquire created and that is still empty is removed.
    void release();

  private:
    int fd = -1;
    std::string file;
    bool created = false;
};

}  // namespace zantir
