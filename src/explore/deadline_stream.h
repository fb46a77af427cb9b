#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>

namespace zantir {

// One connection of the explorer as the HTTP library reads and writes it, with deadlines in
// place of the library's timeouts: those restart with every byte, so a client that sends one
// byte a second held a thread (and the server's stop) for ever. Reading fails once the request's
// arrival deadline has passed, writing once the answer's; both at once when `stopping` is raised.
class DeadlineStream : public httplib::Stream {
  public:
    using Clock = std::chrono::steady_clock;

    DeadlineStream(int fd, const std::atomic<bool>& stopping);

    // A new request may arrive until `arrival`; its answer may take `answer` from its first byte.
    void startRequest(Clock::time_point arrival, Clock::duration answer);
    // Waits for the first byte of a request until `until`, or until `giveUp` says so (checked
    // every few milliseconds). False on a stop, a close by the peer or no byte in time.
    bool awaitRequest(Clock::time_point until, const std::function<bool()>& giveUp);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fd; }

  private:
    // Polls for the events until the deadline or a stop; true when they came.
    bool wait(short events, Clock::time_point deadline) const;

    int fd;
    const std::atomic<bool>& stopping;
    Clock::time_point arrival;
    Clock::duration answer{};
    Clock::time_point answerDeadline;
    bool answering = false;
    char buffer[4096];
    size_t begin = 0;
    size_t end = 0;
};

}  // namespace zantir
