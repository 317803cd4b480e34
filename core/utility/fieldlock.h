#pragma once
// The lock of a record's fields: each field is read as a copy and written
// whole under it, one lock per accessor.
#include <utility>

#include "core/utility/std_mutex.h"

class FieldLock {
public:
    FieldLock() = default;
    FieldLock(const FieldLock&) = delete;
    FieldLock& operator=(const FieldLock&) = delete;

    template <class T>
    T read(const T& field) const {
        std_lock_guard<std_mutex> guard(m_mutex);
        return field;
    }

    // The replaced value ends up in the parameter, which outlives the guard,
    // so no destructor runs under the lock.
    template <class T>
    void write(T& field, T value) {
        std_lock_guard<std_mutex> guard(m_mutex);
        std::swap(field, value);
    }

    template <class F>
    decltype(auto) locked(F&& f) const {
        std_lock_guard<std_mutex> guard(m_mutex);
        return std::forward<F>(f)();
    }

private:
    mutable std_mutex m_mutex;
};
