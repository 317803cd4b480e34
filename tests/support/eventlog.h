#pragma once
// A thread-safe list of events as short texts, in delivery order, for the
// recorders that tests hand to callbacks from other threads.
#include <mutex>
#include <string>
#include <vector>

namespace kxtest {

class EventLog {
public:
    std::vector<std::string> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }

protected:
    void add(std::string event) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

}  // namespace kxtest
