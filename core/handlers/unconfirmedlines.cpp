/*
 * Keeps a deque of sent lines, guarded by one mutex, until a confirmation, an answer or the
 * history settles each of them. Entries start without a stanza in handedOver and takeIn; sent()
 * puts in their place a copy stamped with the connection number and a rising order. Both stamps
 * decide later which lines an answer covers and which ones connected() gives back for sending
 * again. leaveJournal decides whether a line that goes also leaves the durable journal. A few
 * atomics beside the lock let heard() and changeDue() run without it, and pendingChange()
 * recomputes the shown set from them and the list.
 */
#include "core/handlers/unconfirmedlines.h"

#include <algorithm>

#include "xmpp/xml/tag.h"

// Constructor and destructor are defined here, where xmpp::Tag is a complete type: the header only
// declares it, and the unique_ptr in each Line needs the full type to delete its stanza.
UnconfirmedLines::UnconfirmedLines() = default;

UnconfirmedLines::~UnconfirmedLines() = default;

bool UnconfirmedLines::isLine(const xmpp::Tag& stanza) {
    if (stanza.elementName() != "message" || stanza.attributeValue("seq_id").empty()) return false;
    const xmpp::Tag* body = stanza.childNamed("body");
    return body && !body->text().empty();
}

void UnconfirmedLines::useJournal(std::shared_ptr<LineJournal> journal) {
    std::lock_guard lock(m_mutex);
    m_journal = std::move(journal);
}

std::shared_ptr<LineJournal> UnconfirmedLines::journal() const {
    // The caller gets its own reference, so the journal stays alive for it even if useJournal() or
    // clear() replaces it meanwhile.
    std::lock_guard lock(m_mutex);
    return m_journal;
}

void UnconfirmedLines::awaitStorage(bool on) {
    std::lock_guard lock(m_mutex);
    m_awaitStorage = on;
}

bool UnconfirmedLines::awaitsStorage() const {
    std::lock_guard lock(m_mutex);
    return m_awaitStorage;
}

void UnconfirmedLines::stored(const std::vector<std::string>& seqIds) {
    std::lock_guard lock(m_mutex);
    if (!m_awaitStorage) return;
    for (const std::string& seqId : seqIds) {
        const auto found =
            std::find_if(m_lines.begin(), m_lines.end(), [&](const Line& l) { return l.seqId == seqId; });
        if (found != m_lines.end())
            found->stored = true;
        else if (m_journal)
            // Confirmed or given up before: it waited in the journal for
            // this (an id the journal does not hold changes nothing).
            m_journal->erase(seqId);
    }
}

// Only raises a flag. The pending set itself is worked out again when pendingChange() next runs.
void UnconfirmedLines::noteChange() { m_changed.store(true); }

void UnconfirmedLines::leaveJournal(const Line& line) {
    // Not yet in the history: the journal keeps it until stored() says it
    // is, or the next sign-in takes it in.
    const bool held = !m_awaitStorage || line.stored;
    // A journal belongs to one account, so a line kept for another account erases nothing from it.
    if (m_journal && line.account == m_journal->account() && held) m_journal->erase(line.seqId);
}

// The caller holds m_mutex, so the arrivals are told under the lock. The erase comes last because
// both steps before it still read the line, and it leaves other iterators into the deque unusable.
void UnconfirmedLines::forget(std::deque<Line>::iterator line, bool arrived) {
    leaveJournal(*line);
    if (arrived)
        if (SentLineArrivals* arrivals = m_arrivals.load()) arrivals->sentLinesArrived({line->seqId});
    m_lines.erase(line);
}

void UnconfirmedLines::handedOver(const SentLine& line, TimePoint now) {
    if (line.seqId().empty()) return;
    std::lock_guard lock(m_mutex);
    const bool known =
        std::any_of(m_lines.begin(), m_lines.end(), [&](const Line& l) { return l.seqId == line.seqId(); });
    if (known) return;
    // The oldest line makes room without being reported as arrived. While storage is awaited and
    // the line is not stored, its journal copy stays.
    if (m_lines.size() >= kMaxLines) forget(m_lines.begin());
    // No stanza, and 0 for both connection and order, mark a line that never reached a socket;
    // connected() falls back to its request.
    m_lines.push_back({line.seqId(), line.account, line, nullptr, now, 0, 0, false});
    noteChange();
}

void UnconfirmedLines::takeIn(const std::vector<SentLine>& lines, TimePoint now, bool held) {
    for (const SentLine& line : lines) {
        // Dated back by the full waiting time: with now at 100 s the line counts as waiting since
        // 90 s, and isPending() accepts an age of exactly 10 s.
        handedOver(line, now - kPendingAfter);
        if (!held) continue;
        // Taken only after handedOver() has returned, since that locks the same non-recursive
        // mutex.
        std::lock_guard lock(m_mutex);
        const auto found =
            std::find_if(m_lines.begin(), m_lines.end(), [&](const Line& l) { return l.seqId == line.seqId(); });
        // A line this process handed over itself is not the journal's to hold.
        if (found != m_lines.end() && !found->stanza && found->sentOn == 0) found->held = true;
    }
}

std::optional<SentLine> UnconfirmedLines::release(const std::string& seqId, bool stored) {
    std::lock_guard lock(m_mutex);
    const auto found =
        std::find_if(m_lines.begin(), m_lines.end(), [&](const Line& l) { return l.seqId == seqId && l.held; });
    if (found == m_lines.end()) return std::nullopt;
    found->held = false;
    // Only ever raised: stored() may have marked the line while it was held, and a false from the
    // caller must not undo that.
    found->stored = found->stored || stored;
    noteChange();
    return found->request;
}

void UnconfirmedLines::settledByHistory(const std::string& seqId) {
    if (seqId.empty()) return;
    std::lock_guard lock(m_mutex);
    const auto found = std::find_if(m_lines.begin(), m_lines.end(), [&](const Line& l) { return l.seqId == seqId; });
    if (found != m_lines.end()) {
        // Set before forget(), so that leaveJournal() erases the journal copy even while storage
        // is awaited.
        found->stored = true;
        forget(found);
        noteChange();
    } else if (m_journal) {
        m_journal->erase(seqId);
    }
}

bool UnconfirmedLines::sent(const std::string& account, const xmpp::Tag& stanza, TimePoint now) {
    // Anything that is not a line may go to the stream but is not tracked.
    if (!isLine(stanza)) return true;
    std::string seqId = stanza.attributeValue("seq_id");
    // Copied before the lock is taken, which keeps the copying out of the locked section.
    std::unique_ptr<xmpp::Tag> copy(stanza.deepCopy());
    std::lock_guard lock(m_mutex);
    std::optional<SentLine> request;
    bool stored = false;
    const auto found = std::find_if(m_lines.begin(), m_lines.end(), [&](const Line& l) { return l.seqId == seqId; });
    if (found != m_lines.end()) {
        // A line sent on connection 3 is refused while 3 is up, but passes after lost() or on
        // connection 4. The test for 0 matters because a line never sent also has sentOn 0, which
        // would match before the first connection.
        if (found->sentOn == m_connection && m_connection != 0 && !m_down) return false;
        request = std::move(found->request);
        stored = found->stored;
        // Taken out and added again at the back, so the deque stays in sending order; the request
        // and the stored mark carry over to the new entry.
        m_lines.erase(found);
    }
    if (m_lines.size() >= kMaxLines) forget(m_lines.begin());
    m_lines.push_back(
        {std::move(seqId), account, std::move(request), std::move(copy), now, m_connection, ++m_sentOrder, stored});
    noteChange();
    return true;
}

void UnconfirmedLines::confirmed(const std::string& seqId, bool byService) {
    if (seqId.empty()) return;
    std::lock_guard lock(m_mutex);
    if (byService) m_confirms = true;
    const auto found = std::find_if(m_lines.begin(), m_lines.end(), [&](const Line& l) { return l.seqId == seqId; });
    if (found != m_lines.end())
        forget(found, true);
    else if (SentLineArrivals* arrivals = m_arrivals.load())
        // Sent by an earlier run and confirmed only now (a line its history
        // still holds as not yet confirmed, sent again at the start).
        arrivals->sentLinesArrived({seqId});
    // Noted for an unknown id too: m_confirms may just have turned true, and then lines that the
    // stream was heard after can become pending.
    noteChange();
}

void UnconfirmedLines::lost(TimePoint) {
    std::lock_guard lock(m_mutex);
    // A repeated loss changes nothing. The lines stay untouched: m_down alone makes
    // leftOnThisConnection() false for all of them.
    if (m_down) return;
    // What no answer covered may not have reached the server: it waits.
    m_down = true;
    noteChange();
}

void UnconfirmedLines::heard(TimePoint when) {
    // The time is stored before the mark is read, while pendingChange() stores the mark before it
    // reads the time again. Whichever runs second sees the other's write, so a read that ends a
    // silence is not missed.
    m_heard.store(when.time_since_epoch().count());
    if (m_markedForSilence.load()) m_changed.store(true);
}

std::vector<UnconfirmedLines::Again> UnconfirmedLines::connected(const std::string& account) {
    std::vector<Again> out;
    std::lock_guard lock(m_mutex);
    // What was learnt about confirming holds for one account's service only.
    if (account != m_account) m_confirms = false;
    m_account = account;
    m_down = false;
    // With a new number, the kept lines no longer match the current connection, and a late answer
    // for the old one is ignored by answered().
    ++m_connection;
    // Nothing sent on an earlier connection is asked about on this one.
    m_askedUpTo = m_sentOrder;
    for (auto it = m_lines.begin(); it != m_lines.end();) {
        if (it->account != account) {
            // Kept in that account's journal, if it has one: taken in at
            // its next sign-in.
            it = m_lines.erase(it);
            continue;
        }
        if (it->held) {
            ++it;
            continue;
        }
        Again again;
        // A copy goes out and the original stays, as the line may have to be sent again on a
        // further connection.
        if (it->stanza)
            again.stanza.reset(it->stanza->deepCopy());
        else if (it->request)
            again.request = it->request;
        if (again.stanza || again.request) out.push_back(std::move(again));
        ++it;
    }
    noteChange();
    return out;
}

std::uint64_t UnconfirmedLines::askAnswer(bool again) {
    std::lock_guard lock(m_mutex);
    if (m_confirms || m_down || m_connection == 0) return 0;
    const std::uint64_t since = again ? 0 : m_askedUpTo;
    const bool waiting = std::any_of(m_lines.begin(), m_lines.end(), [&](const Line& line) {
        return leftOnThisConnection(line) && line.order > since;
    });
    if (!waiting) return 0;
    m_askedUpTo = m_sentOrder;
    return m_sentOrder;
}

std::uint64_t UnconfirmedLines::connection() const {
    std::lock_guard lock(m_mutex);
    return m_connection;
}

void UnconfirmedLines::answered(std::uint64_t connection, std::uint64_t mark) {
    std::vector<std::string> arrived;
    {
        std::lock_guard lock(m_mutex);
        if (m_confirms || m_down || connection != m_connection) return;
        for (auto it = m_lines.begin(); it != m_lines.end();) {
            // For mark 7, the lines with orders 5 and 7 go, while 8 stays because it was sent
            // after the request.
            if (leftOnThisConnection(*it) && it->order <= mark) {
                // Has to come before the move below, since the journal entry is found by seqId.
                leaveJournal(*it);
                arrived.push_back(std::move(it->seqId));
                it = m_lines.erase(it);
            } else {
                ++it;
            }
        }
        if (arrived.empty()) return;
        noteChange();
    }
    // Told in one call for the whole batch, after the lock is released.
    if (SentLineArrivals* arrivals = m_arrivals.load()) arrivals->sentLinesArrived(arrived);
}

bool UnconfirmedLines::leftOnThisConnection(const Line& line) const {
    return line.stanza && line.sentOn == m_connection && !m_down;
}

bool UnconfirmedLines::heardSince(const Line& line) const {
    // Strictly later: a read in the same clock tick does not count. Before any read m_heard is the
    // smallest time, so the result is false.
    return line.since < TimePoint(TimePoint::duration(m_heard.load()));
}

// The caller holds m_mutex. For a line sent at 0 s with data read at 3 s, the answer at 10 s is
// false with a service not known to confirm and true with one that confirms.
bool UnconfirmedLines::isPending(const Line& line, TimePoint now) const {
    // The history decides within moments whether it goes at all.
    if (line.held || now - line.since < kPendingAfter) return false;
    // Never handed to a socket of this process (taken in after a restart,
    // or waiting for a connection), or left on a connection that was lost
    // or is not the current one.
    if (!leftOnThisConnection(line) || m_confirms) return true;
    // Left, to a service not known to confirm: as long as the stream has
    // said nothing since, nothing shows that the line got anywhere.
    return !heardSince(line);
}

std::vector<std::string> UnconfirmedLines::pending(TimePoint now) const {
    std::vector<std::string> ids;
    std::lock_guard lock(m_mutex);
    for (const Line& line : m_lines)
        if (isPending(line, now)) ids.push_back(line.seqId);
    return ids;
}

std::optional<std::vector<std::string>> UnconfirmedLines::pendingChange(TimePoint now) {
    // Lowered before the list is looked at: a change made during the look raises it again and
    // leads to another look.
    m_changed.store(false);
    std::vector<std::string> ids;
    TimePoint next = TimePoint::max();
    {
        std::lock_guard lock(m_mutex);
        const auto heardBefore = m_heard.load();
        bool forSilence = false;
        for (const Line& line : m_lines) {
            if (isPending(line, now)) {
                ids.push_back(line.seqId);
                forSilence = forSilence || (leftOnThisConnection(line) && !m_confirms);
                continue;
            }
            // When it turns pending.
            if (now - line.since < kPendingAfter) next = std::min(next, line.since + kPendingAfter);
        }
        m_nextDue.store(next.time_since_epoch().count());
        // A read between the look above and this store would find the flag
        // still down: such a read has moved m_heard on.
        m_markedForSilence.store(forSilence);
        if (forSilence && m_heard.load() != heardBefore) m_changed.store(true);
        // Before the first announcement an empty set counts as no change. The comparison includes
        // order, so the same ids in another order are announced again.
        if (m_announced ? *m_announced == ids : ids.empty()) return std::nullopt;
        m_announced = ids;
    }
    return ids;
}

bool UnconfirmedLines::changeDue(TimePoint now) const {
    return m_changed.load() || now.time_since_epoch().count() >= m_nextDue.load();
}

std::vector<SentLine> UnconfirmedLines::requests(const std::string& account) const {
    std::vector<SentLine> out;
    std::lock_guard lock(m_mutex);
    // A line that came in through sent() alone has no request and is left out.
    for (const Line& line : m_lines)
        if (line.request && line.account == account) out.push_back(*line.request);
    return out;
}

bool UnconfirmedLines::confirms() const {
    std::lock_guard lock(m_mutex);
    return m_confirms;
}

void UnconfirmedLines::serviceConfirms() {
    std::lock_guard lock(m_mutex);
    // Leaves the change flag alone when nothing new was learnt.
    if (m_confirms) return;
    m_confirms = true;
    noteChange();
}

void UnconfirmedLines::setArrivals(SentLineArrivals* arrivals) { m_arrivals.store(arrivals); }

bool UnconfirmedLines::waitingSentBefore(TimePoint since) const {
    std::lock_guard lock(m_mutex);
    return std::any_of(m_lines.begin(), m_lines.end(), [&](const Line& line) {
        return leftOnThisConnection(line) && line.since < since && (m_confirms || !heardSince(line));
    });
}

void UnconfirmedLines::clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
    m_down = false;
    m_confirms = false;
    m_awaitStorage = false;
    m_account.clear();
    // At 0, askAnswer() asks for nothing and sent() refuses no duplicate until connected() counts
    // up again. The receiver given to setArrivals() stays set.
    m_connection = 0;
    m_sentOrder = 0;
    m_askedUpTo = 0;
    m_journal.reset();
    m_announced.reset();
    m_changed.store(false);
    m_markedForSilence.store(false);
    m_nextDue.store(TimePoint::max().time_since_epoch().count());
    m_heard.store(TimePoint::min().time_since_epoch().count());
}

std::size_t UnconfirmedLines::size() const {
    std::lock_guard lock(m_mutex);
    return m_lines.size();
}

bool UnconfirmedLines::contains(const std::string& seqId) const {
    std::lock_guard lock(m_mutex);
    return std::any_of(m_lines.begin(), m_lines.end(), [&](const Line& line) { return line.seqId == seqId; });
}
