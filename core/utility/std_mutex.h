#pragma once
// The core's own lock classes: a plain (non-recursive) mutex and a scoped
// lock over it. Model objects hold their mutexes by value; every lock is
// taken through a guard for exactly one accessor.
#include <pthread.h>

class std_mutex {
public:
    std_mutex() { pthread_mutex_init(&m_mutex, nullptr); }
    virtual ~std_mutex() { pthread_mutex_destroy(&m_mutex); }
    std_mutex(const std_mutex&) = delete;
    std_mutex& operator=(const std_mutex&) = delete;

    void lock() { pthread_mutex_lock(&m_mutex); }
    void unlock() { pthread_mutex_unlock(&m_mutex); }

private:
    pthread_mutex_t m_mutex;
};

template <class Mutex>
class std_lock_guard {
public:
    explicit std_lock_guard(Mutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    virtual ~std_lock_guard() { m_mutex.unlock(); }
    std_lock_guard(const std_lock_guard&) = delete;
    std_lock_guard& operator=(const std_lock_guard&) = delete;

private:
    Mutex& m_mutex;
};
