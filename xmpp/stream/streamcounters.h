#pragma once

#include "xmpp/stream/connectionerror.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace xmpp {

class StatisticsHandler;

// The statistics of one stream and their observer. ClientBase owns one,
// counts every element it sends and receives into it, and forwards
// getStatistics and the handler's registration to it.
//
// Threads: any thread; the counters are kept under a lock.
class StreamCounters {
public:
    StreamCounters() = default;
    StreamCounters(const StreamCounters&) = delete;
    StreamCounters& operator=(const StreamCounters&) = delete;

    // Every counter and flag back to zero.
    void reset();
    // One element sent: its kind's counter (iq, message, subscription,
    // presence; other kinds none) and the total.
    void countSent(int kind);
    void increment(int32_t StreamStatistics::*counter);
    void setEncryption(bool encryption);
    StreamStatistics snapshot() const;

    // A null handler is ignored.
    void setHandler(StatisticsHandler* handler);
    void clearHandler();
    // Hands the handler, when there is one, a copy of the statistics.
    void report();

private:
    mutable std::mutex m_mutex;
    StreamStatistics m_stats;
    std::atomic<StatisticsHandler*> m_handler{nullptr};
};

}  // namespace xmpp
