#pragma once

#include <mutex>

namespace xmpp {

// The library's lock. Not recursive: a thread must not lock it twice.
class Mutex {
public:
    Mutex() = default;
    ~Mutex() = default;

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();

private:
    std::mutex m_mutex;
};

// Holds a Mutex for the guard's scope, so every path out of it unlocks.
class MutexGuard {
public:
    explicit MutexGuard(Mutex& mutex);
    ~MutexGuard();

    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    Mutex& m_mutex;
};

}  // namespace xmpp
