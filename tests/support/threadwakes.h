#pragma once
// How often threads went to sleep, read from /proc: a thread's voluntary
// context switches count its waits, so over a span they count its wake-ups.
// Tests of idle behaviour count these rather than CPU time, which a loaded
// machine blurs.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace kxtest {

// The calling thread's id as /proc names it.
inline pid_t currentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The voluntary context switches of thread `tid` of process `pid` so far;
// nothing when the thread is gone.
inline std::optional<std::uint64_t> threadWakes(pid_t pid, pid_t tid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
    return std::nullopt;
}

struct ThreadWakeCount {
    std::string name;  // the thread's name (comm)
    std::uint64_t wakes = 0;
};

// Every thread of process `pid` alive now, by thread id.
inline std::map<pid_t, ThreadWakeCount> processThreadWakes(pid_t pid) {
    std::map<pid_t, ThreadWakeCount> threads;
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        const auto tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
        const auto wakes = threadWakes(pid, tid);
        if (!wakes) continue;
        std::ifstream comm(task.path() / "comm");
        ThreadWakeCount& entry = threads[tid];
        std::getline(comm, entry.name);
        entry.wakes = *wakes;
    }
    return threads;
}

// The wake-ups between two readings, per thread alive at both, by name
// (threads of one name added up); threads without any are left out.
inline std::map<std::string, std::uint64_t> wakesBetween(const std::map<pid_t, ThreadWakeCount>& before,
                                                         const std::map<pid_t, ThreadWakeCount>& after) {
    std::map<std::string, std::uint64_t> wakes;
    for (const auto& [tid, now] : after) {
        const auto then = before.find(tid);
        if (then == before.end() || now.wakes <= then->second.wakes) continue;
        wakes[now.name] += now.wakes - then->second.wakes;
    }
    return wakes;
}

}  // namespace kxtest
