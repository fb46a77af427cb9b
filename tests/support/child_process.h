#pragma once

// The zantir binary run as a real process: started with posix_spawn (safe in a test binary
// that already has threads), its output kept in files, watched and signalled from the test.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace zantir {

// How a child process ended.
struct ProcessEnd {
    bool exited = false;  // ended by exit: `code` is its status
    int code = -1;
    int signal = 0;         // the signal that ended it, when not exited
    bool timedOut = false;  // still running at the deadline, then killed
    std::string out;        // standard output
    std::string err;        // standard error

    std::string describe() const {
        std::string how = timedOut ? "timed out"
                          : exited ? "exit " + std::to_string(code)
                                   : "signal " + std::to_string(signal);
        return how + "\n--- stdout:\n" + out + "\n--- stderr:\n" + err;
    }
};

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Length of a file, or -1 when it does not exist.
inline long long fileLength(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// How a child is started beyond its arguments.
struct ChildSetup {
    int threads = 0;  // OMP_NUM_THREADS when above 0
    // Environment entries: "NAME=value" sets NAME, a bare "NAME" removes it.
    std::vector<std::string> environment;
    // Applied after the defaults (standard input from /dev/null, output and error to the
    // log files), so that it can close or replace any of them.
    std::function<void(posix_spawn_file_actions_t&)> descriptors;
    // Signals the child starts with blocked (its signal mask), as a parent may pass them on.
    std::vector<int> blockedSignals;
};

class ChildProcess {
  public:
    // Runs `args` (args[0] the program) with the environment of the test plus `threads` as
    // OMP_NUM_THREADS (when above 0); standard output and error go to `logStem`.out and .err.
    ChildProcess(const std::vector<std::string>& args, int threads, const std::string& logStem)
        : ChildProcess(args, ChildSetup{threads, {}, {}, {}}, logStem) {}

    ChildProcess(const std::vector<std::string>& args, const ChildSetup& setup,
                 const std::string& logStem)
        : outPath(logStem + ".out"), errPath(logStem + ".err") {
        std::vector<std::string> changes = setup.environment;
        // The test's own thread count never leaks into the child.
        changes.push_back(setup.threads > 0 ? "OMP_NUM_THREADS=" + std::to_string(setup.threads)
                                            : "OMP_NUM_THREADS");
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            bool changed = false;
            for (const std::string& c : changes) changed |= c.substr(0, c.find('=')) == name;
            if (!changed) env.push_back(entry);
        }
        for (const std::string& c : changes) {
            if (c.find('=') != std::string::npos) env.push_back(c);
        }
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (setup.descriptors) setup.descriptors(actions);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (!setup.blockedSignals.empty()) {
            sigset_t blocked;
            sigemptyset(&blocked);
            for (int sig : setup.blockedSignals) sigaddset(&blocked, sig);
            posix_spawnattr_setsigmask(&attributes, &blocked);
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        }
        if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) {
            pid = -1;
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess() {
        if (running()) {
            ::kill(pid, SIGKILL);
            reap(true);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid > 0; }
    pid_t id() const { return pid; }
    // Seconds since the start.
    double age() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    }
    bool running() { return started() && !reap(false); }
    void signal(int sig) {
        if (running()) ::kill(pid, sig);
    }

    // Waits up to `seconds` for the end; past that the process is killed and reported as
    // timed out.
    ProcessEnd wait(double seconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        bool timedOut = false;
        while (running()) {
            if (std::chrono::steady_clock::now() > deadline) {
                timedOut = true;
                ::kill(pid, SIGKILL);
                reap(true);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        ProcessEnd end;
        end.timedOut = timedOut;
        if (!timedOut && started()) {
            end.exited = WIFEXITED(status);
            end.code = end.exited ? WEXITSTATUS(status) : -1;
            end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
        end.out = readText(outPath);
        end.err = readText(errPath);
        return end;
    }

    // Polls until `condition()` holds or the process ends; true when the condition held while
    // it still ran. Gives up after `seconds`.
    template <class Condition>
    bool waitUntil(Condition condition, double seconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) return running();
            if (!running()) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

  private:
    // True once the process has ended (and was reaped).
    bool reap(bool block) {
        if (reaped) return true;
        if (::waitpid(pid, &status, block ? 0 : WNOHANG) == pid) reaped = true;
        return reaped;
    }

    std::string outPath;
    std::string errPath;
    pid_t pid = -1;
    std::chrono::steady_clock::time_point startTime = std::chrono::steady_clock::now();
    int status = 0;
    bool reaped = false;
};

// Runs the zantir binary to its end (at most `seconds`) with the given arguments.
inline ProcessEnd runZantir(const std::vector<std::string>& args, int threads,
                            const std::string& logStem, double seconds = 120) {
    std::vector<std::string> all{ZANTIR_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    ChildProcess child(all, threads, logStem);
    return child.wait(seconds);
}

}  // namespace zantir
