// StreamCounters: the counters and their observer.
#include "xmpp/stream/streamcounters.h"

#include "xmpp/stream/statisticshandler.h"
#include "xmpp/xml/stanza.h"

namespace xmpp {

// Keeps one stream's statistics behind a mutex and passes copies of them to an observer. The
// sending and receiving code updates the counters, and report takes a snapshot for the handler.
// The handler pointer is atomic and separate from the mutex, so it can be changed without waiting
// for the counters.
void StreamCounters::reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stats = StreamStatistics();
}

// A kind without a counter of its own still adds to the total, so the total can exceed the sum of
// the four.
void StreamCounters::countSent(int kind) {
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (kind) {
    case StanzaKindIq: ++m_stats.iqStanzasSent; break;
    case StanzaKindMessage: ++m_stats.messageStanzasSent; break;
    case StanzaKindSubscription: ++m_stats.s10nStanzasSent; break;
    case StanzaKindPresence: ++m_stats.presenceStanzasSent; break;
    default: break;
    }
    ++m_stats.totalStanzasSent;
}

// The caller picks the counter by member pointer, for example &StreamStatistics::iqStanzasSent; it
// must not be null.
void StreamCounters::increment(int32_t StreamStatistics::*counter) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++(m_stats.*counter);
}

void StreamCounters::setEncryption(bool encryption) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stats.encryption = encryption;
}

StreamStatistics StreamCounters::snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stats;
}

void StreamCounters::setHandler(StatisticsHandler* handler) {
    if (handler) m_handler.store(handler);
}

void StreamCounters::clearHandler() { m_handler.store(nullptr); }

void StreamCounters::report() {
    // The snapshot releases the lock before the handler runs, so the handler may call back into
    // this object without a deadlock.
    if (StatisticsHandler* handler = m_handler.load()) handler->handleStatistics(snapshot());
}

}  // namespace xmpp
