// zantir as a whole process, from exec to exit, on the julia scene of render_scaling (c = -0.2 +
// 0.8i, 30 iterations, a 4.2666667 x 2.4 window) at width x height:
// - the time from exec to the first ray: bench/first_ray_probe.cpp, preloaded, notes when the
//   first ray is traced (the first parallel region, or the render's threads taking their
//   floating-point environment), against the clock read just before the
//   spawn; the median and the best of `runs`, the output file absent before each run;
// - the wall and processor time of the whole render on every thread and on one, the best and
//   the median of `runs`;
// - the parallel efficiency as processes: as many single-thread renders at once as there are
//   threads, each to its own file, against one alone (what the machine allows a render on
//   every thread), and the speed-up of the render on every thread as a share of that.
// The program's idle threads sleep, as always; the machine's load is printed with the figures.
//
//   process_time [width height [runs]]     (default 1920 1080, 15 runs)

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "example_scene.h"
#include "platform/program_module.h"
#include "scene/parameter_writer.h"

extern char** environ;

using namespace zantir;

namespace {

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Run {
    double started = 0;    // the clock just before the spawn
    double wall = 0;       // seconds from the spawn to the exit
    double cpu = 0;        // user and system seconds of the process
    double firstRay = -1;  // seconds from the spawn to the first ray; -1: none seen
};

pid_t spawn(const std::string& program, const std::string& scene, int threads,
            const std::string& firstRayFile, const std::string& probe) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("OMP_NUM_THREADS=", 0) == 0 || entry.rfind("LD_PRELOAD=", 0) == 0) continue;
        env.push_back(entry);
    }
    env.push_back("ZANTIR_NO_TONE=1");
    if (threads > 0) env.push_back("OMP_NUM_THREADS=" + std::to_string(threads));
    if (!firstRayFile.empty()) {
        env.push_back("LD_PRELOAD=" + probe);
        env.push_back("ZANTIR_BENCH_FIRST_RAY=" + firstRayFile);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = program, arg1 = scene;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

double cpuOf(const rusage& usage) {
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void waitFor(pid_t pid, Run& run) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "zantir failed (status %d)\n", status);
        std::exit(1);
    }
    run.wall = now() - run.started;
    run.cpu = cpuOf(usage);
}

Run renderOnce(const std::string& program, const SceneParams& params, const std::string& scene,
               int threads, const std::string& probe, const std::string& firstRayFile) {
    std::filesystem::remove(params.outputFile);
    std::filesystem::remove(firstRayFile);
    Run run;
    run.started = now();
    waitFor(spawn(program, scene, threads, firstRayFile, probe), run);
    std::ifstream in(firstRayFile);
    long long ns = 0;
    if (in >> ns) run.firstRay = static_cast<double>(ns) * 1e-9 - run.started;
    return run;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double best(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

}  // namespace

int main(int argc, char** argv) {
    const int width = argc > 2 ? std::atoi(argv[1]) : 1920;
    const int height = argc > 2 ? std::atoi(argv[2]) : 1080;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 15;
    const std::string bin = programDirectory();
    const std::string program = bin + "/zantir";
    const std::string probe = bin + "/libfirst_ray_probe.so";
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    goToSourceTree();
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("zantir_process_time_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    SceneParams params = exampleScene("julia", dir, width, height);
    params.maxIterations = 30;
    params.realWidth = 4.2666667;
    params.realHeight = 2.4;
    const std::string scene = (dir / "julia30.par").string();
    const std::string firstRayFile = (dir / "first_ray").string();
    if (!writeParameterFile(scene, params)) {
        std::fprintf(stderr, "cannot write %s\n", scene.c_str());
        return 1;
    }
    std::printf("julia30 %dx%d, %d runs, %d threads, load %s at the start\n", width, height, runs,
                threads, loadAverage().c_str());

    // Every thread and one thread take turns, so that a change in the load falls on both.
    std::vector<double> firstRay, wallAll, cpuAll, wallOne, cpuOne;
    for (int i = 0; i < runs; ++i) {
        const Run all = renderOnce(program, params, scene, 0, probe, firstRayFile);
        if (all.firstRay >= 0) firstRay.push_back(all.firstRay);
        wallAll.push_back(all.wall);
        cpuAll.push_back(all.cpu);
        if (i < std::max(1, runs / 5)) {
            const Run one = renderOnce(program, params, scene, 1, probe, firstRayFile);
            wallOne.push_back(one.wall);
            cpuOne.push_back(one.cpu);
        }
    }
    std::printf("time to the first ray: median %.1f ms, best %.1f ms\n", median(firstRay) * 1e3,
                best(firstRay) * 1e3);
    std::printf("every thread: wall median %.3f s, best %.3f s; processor %.3f s (median)\n",
                median(wallAll), best(wallAll), median(cpuAll));
    std::printf("one thread:   wall median %.3f s, best %.3f s; processor %.3f s (median)\n",
                median(wallOne), best(wallOne), median(cpuOne));

    // What the machine allows: `threads` single-thread renders at once against one alone.
    std::vector<SceneParams> each(threads, params);
    std::vector<std::string> scenes;
    for (int k = 0; k < threads; ++k) {
        each[k].outputFile = (dir / ("copy" + std::to_string(k) + ".tga")).string();
        scenes.push_back((dir / ("copy" + std::to_string(k) + ".par")).string());
        writeParameterFile(scenes.back(), each[k]);
    }
    std::vector<double> together;
    for (int i = 0; i < std::max(1, runs / 5); ++i) {
        std::vector<Run> started(threads);
        std::vector<pid_t> pids(threads);
        const double start = now();
        for (int k = 0; k < threads; ++k) {
            started[k].started = start;
            pids[k] = spawn(program, scenes[k], 1, "", probe);
        }
        double slowest = 0;
        for (int k = 0; k < threads; ++k) {
            waitFor(pids[k], started[k]);
            slowest = std::max(slowest, started[k].wall);
        }
        together.push_back(slowest);
    }
    const double allowed = threads * best(wallOne) / best(together);
    const double speedUp = best(wallOne) / best(wallAll);
    std::printf(
        "%d single-thread renders at once: %.3f s (one alone %.3f s): the machine allows "
        "a speed-up of %.1f\n",
        threads, best(together), best(wallOne), allowed);
    std::printf("every thread against one: speed-up %.1f, %.0f %% of what the machine allows\n",
                speedUp, 100 * speedUp / allowed);
    std::printf("load %s at the end\n", loadAverage().c_str());
    std::filesystem::remove_all(dir);
    return 0;
}
