#pragma once
// Figures of a running program the application's benchmarks read: its
// resident size, threads, open descriptors and CPU ticks (also per thread)
// from /proc, and the private X server they start it on.
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/xvfbdisplay.h"

namespace kxbench {

// A size line of /proc/PID/status ("VmRSS:", "RssAnon:") in MiB; -1 when
// the process is gone or the line is missing.
inline double statusMiB(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;  // kB
    return -1;
}

// VmRSS in MiB; -1 when the process is gone.
inline double rssMiB(pid_t pid) { return statusMiB(pid, "VmRSS:"); }

// RssAnon in MiB: the resident pages that are the process's own data (its
// heap and stacks), without the libraries' code and read-only files, which
// VmRSS also counts and other programs share; -1 when the process is gone.
inline double anonymousMiB(pid_t pid) { return statusMiB(pid, "RssAnon:"); }

// The threads of a process (Threads in /proc/PID/status); -1 when it is gone.
inline int threadCount(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

// The open descriptors of a process (entries of /proc/PID/fd); -1 when it is
// gone or not ours to read.
inline int openDescriptors(pid_t pid) {
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
    if (error) return -1;
    int count = 0;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error) return -1;
        ++count;
    }
    return count;
}

// utime + stime in clock ticks from a stat file of /proc (a process's or a
// thread's); -1 when it is gone.
inline long long statCpuTicks(const std::string& statPath) {
    std::ifstream in(statPath);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {  // field 3 is the state
        if (i == 14) utime = std::stoll(field);
        if (i == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    return utime + stime;
}

// utime + stime of a process in clock ticks; -1 when it is gone.
inline long long cpuTicks(pid_t pid) { return statCpuTicks("/proc/" + std::to_string(pid) + "/stat"); }

// Time on a CPU in nanoseconds of each thread of a process by its name, the
// main thread as "main" (threads sharing a name are summed), from the
// scheduler's own count (schedstat): exact, where utime and stime are
// sampled at each clock tick, which at a fraction of a per cent over half a
// minute is some fifteen ticks, give or take four. A thread that ends
// within a window takes its time with it. Empty when the process is gone.
inline std::map<std::string, long long> threadCpuNanos(pid_t pid) {
    std::map<std::string, long long> nanos;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (std::filesystem::directory_iterator entry(tasks, error), end; !error && entry != end; entry.increment(error)) {
        const std::string tid = entry->path().filename().string();
        long long used = -1;
        if (!(std::ifstream(entry->path() / "schedstat") >> used)) continue;
        std::string name;
        std::getline(std::ifstream(entry->path() / "comm"), name);
        nanos[tid == std::to_string(pid) ? std::string("main") : name] += used;
    }
    return nanos;
}

// One Xvfb for the program, started on first use; a server that does not
// start ends the program.
inline kxtest::XvfbDisplay& sharedDisplay() {
    static kxtest::XvfbDisplay* display = [] {
        auto* d = new kxtest::XvfbDisplay;  // its process group goes with ours
        if (!d->start()) {
            std::cerr << "Xvfb did not start: " << d->error() << '\n';
            std::exit(1);
        }
        return d;
    }();
    return *display;
}

}  // namespace kxbench
