#pragma once

#include <cstddef>
#include <string>

#include "platform/stop_request.h"

namespace zantir {

// A file opened so that reading it always ends: a FIFO without a writer does not hold up the
// opening, a read that waits for data looks at the stop request several times a second, and
// input that goes on past a limit (/dev/zero, an endless pipe) is given up.
class BoundedInput {
  public:
    BoundedInput(const std::string& path, StopRequest stop, long long maxBytes);
    ~BoundedInput();
    BoundedInput(const BoundedInput&) = delete;
    BoundedInput& operator=(const BoundedInput&) = delete;

    // False when the file could not be opened (errno then tells why).
    bool isOpen() const { return fd >= 0; }

    // Reads up to `size` bytes: the count read, 0 at the end of the file, or -1 when reading
    // ended early (stopped, too long or an error; errno is set and the flags below tell).
    long long read(void* buffer, std::size_t size);

    // The length of a regular file, or -1 for anything else (a pipe, a device).
    long long regularFileLength() const;

    // The limit, which may be lowered once the input's own header tells its size.
    long long maxBytes() const { return limit; }
    void setMaxBytes(long long bytes) { limit = bytes; }

    bool stopped() const { return wasStopped; }  // reading ended because a stop was requested
    bool tooLong() const { return wasTooLong; }  // reading ended past maxBytes()
    int error() const { return readError; }      // the errno of a failed read, or 0

  private:
    int fd = -1;
    StopRequest stop;
    long long limit;
    long long total = 0;
    bool wasStopped = false;
    bool wasTooLong = false;
    int readError = 0;
};

}  // namespace zantir
