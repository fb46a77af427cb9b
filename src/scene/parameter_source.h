#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/stop_request.h"

namespace zantir {

// The parameter file opened so that reading it always ends: a FIFO without a writer does not
// hold up the opening, a read that waits for data looks at the stop request several times a
// second, and a file that goes on past kMaxBytes (/dev/zero, an endless pipe) is given up. The
// stream fails as at the end of the file in each case; the source tells why.
class ParameterSource {
  public:
    // Far more than any parameter file; the reader stops at END long before.
    static constexpr long long kMaxBytes = 1 << 20;

    ParameterSource(const std::string& path, StopRequest stop);
    ~ParameterSource();
    ParameterSource(const ParameterSource&) = delete;
    ParameterSource& operator=(const ParameterSource&) = delete;

    // Null when the file could not be opened (errno then tells why).
    std::FILE* stream() const { return file; }

    bool stopped() const;  // reading ended because a stop was requested
    bool tooLong() const;  // reading ended at kMaxBytes
    // Why reading ended early, in one line, or empty when the file ended by itself.
    std::string problem() const;

    struct State;

  private:
    std::unique_ptr<State> state;  // the stream's cookie: its address must not move
    std::FILE* file = nullptr;
};

}  // namespace zantir
