#pragma once
// The lines this program sent that nobody has confirmed yet.
//
// A line written as the connection drops can go to a socket that has just
// died: the write succeeds, the kernel takes the bytes, and the service never
// gets them. Nothing on the wire tells the sender, except that no
// confirmation ("netvela:confirm:message" with the line's seq_id, from the
// service or from the receiving client) ever comes back. So every line is
// kept here from the moment the user's line is handed over (handedOver, with
// the request that sends it; the proxy does so once the line's journal holds
// it, right before it issues the request) or it is handed to the stream (sent: a message with
// a seq_id and a body, a copy of the stanza) until its confirmation arrives.
// When the connection is lost, the lines that may not have arrived wait for
// the next connection of the same account (connected): a line that reached
// a socket is sent again as that stanza, one that never did is sent from the
// start through its request; each keeps its seq_id. Receivers drop a seq_id
// they have already delivered, so a line that did arrive and whose
// confirmation was what got lost is not shown twice. A line goes to each
// connection once: a second copy handed to the same connection (a request
// issued again while its first task still waited) is not sent.
//
// Whether the service confirms is learnt: once the service's own
// confirmation came for the account (on any of its connections in this
// process; a receiving client's receipt does not count), or the service
// answered one of the organisation's own queries (serviceConfirms: only the
// organisation's service, which confirms every line it passes on, speaks
// them), every line waits for its own, however long. Before that, a line
// that reached a socket is taken as delivered once the server has answered
// a request sent after it on the same stream: a stream is read and answered
// in order, so the server has then taken every line written before the
// request. The proxy sends such a request (a ping to the server) after lines
// went (askAnswer) and says which one was answered (answered). Whether the
// service confirms is asked when the answer comes, not when the request
// goes: the organisation's queries go first on every stream, and its
// service answers them before anything sent after them, so by then it is
// known to confirm and its answer takes no line off. A line whose
// stream ended before such an answer waits for the account's next
// connection and is sent again there, once; a line that never reached a
// socket waits for it in any case.
//
// Shown as not yet sent (pending): a line that has waited kPendingAfter
// without reaching a socket of the current connection, and one that has
// waited kPendingAfter after it was sent while nothing at all has been read
// from the stream since it went (a silent service, whether or not it is
// known to confirm). With a service that confirms, every line unconfirmed
// kPendingAfter after it went is marked, however much the stream answers
// (a service that drops lines still answers pings), and stays marked until
// its confirmation; with one not known to confirm, the mark goes as soon as
// the stream is heard from. A plain server never confirms, but it answers
// the request that follows a line (and the keep-alive ping that a line with
// nothing read after it brings, waitingSentBefore), so a line to a live
// plain server is never marked.
//
// Whoever keeps the user's lines (the application's history) hears of each
// line that went from here as arrived (setArrivals): confirmed, or answered
// by a plain server; not of one dropped for room or for another account,
// which stays unconfirmed there.
//
// The durable half is a LineJournal (useJournal): the caller writes each
// line to it before it hands the line over (a line it cannot write is not
// sent at all); this list tells it when a line of its account is
// confirmed or given up, and takeIn() reads in what a journal held at
// sign-in.
//
// With an application whose history keeps the user's own lines
// (awaitStorage), a line leaves the journal only once it is both confirmed
// (or given up) and held by that history (stored): a line the history has
// not committed yet when the process ends is taken in, sent again and
// stored by the next sign-in, instead of being in neither. A line stored
// before its confirmation leaves the journal at the confirmation. Without
// such an application (the default) a line leaves the journal as it goes
// from this list; one of a history that never holds it stays in the journal
// until the next sign-in of its account takes it in.
//
// The history's word on what a journal gives back: lines taken in at
// sign-in may be held (takeIn) until whoever keeps the history has looked
// them up. A held line goes to no connection and is not shown as pending;
// release() lets it go, settledByHistory() drops it unsent (the history
// holds it as confirmed: an older copy of the journal, put back, gave it
// back), erased from the journal.
//
// Threads: any; one lock guards the list.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/handlers/linejournal.h"
#include "platform/clock.h"

namespace xmpp {
class Tag;
}

// What the application says of the lines handed over for sending, by
// seq_id: its history holds them durably (a line it held already counts).
class SentLineStorage {
public:
    virtual ~SentLineStorage() = default;
    virtual void sentLinesStored(const std::vector<std::string>& seqIds) = 0;
};

// Told of the user's lines, by seq_id, that arrived: the service or the
// receiver confirmed them (or a plain server took them). Called on the
// thread the confirmation was read on; it must not call back into the list.
class SentLineArrivals {
public:
    virtual ~SentLineArrivals() = default;
    virtual void sentLinesArrived(const std::vector<std::string>& seqIds) = 0;
};

// A line an earlier run left unconfirmed, as whoever keeps the user's
// history gives it back at the start (XmppProxy::sendLinesLeft).
struct LineLeft {
    SentLine line;
    // The history holds its row.
    bool stored = false;
};

// What became of the lines given back at the start.
struct LinesLeftSent {
    // Issued, in the order given: to the stream, or kept for the next
    // connection when it was down (streamUp).
    std::vector<SentLine> sent;
    bool streamUp = false;
    // Of those, the lines no journal holds (it could not be opened or
    // written: why), which only the history keeps.
    std::vector<SentLine> notKept;
    JournalWrite why;
    // Confirmed in the history: not sent, erased from the journal.
    std::vector<std::string> settled;
};

class UnconfirmedLines {
public:
    using TimePoint = platform::Clock::time_point;

    // The oldest line goes when a further one comes.
    static constexpr std::size_t kMaxLines = 2000;
    // A line waiting this long is shown as not yet sent: a confirming
    // service answers within a second, and a person who looks at a line ten
    // seconds later still sees it marked before they move on.
    static constexpr std::chrono::seconds kPendingAfter{10};

    UnconfirmedLines();
    ~UnconfirmedLines();
    UnconfirmedLines(const UnconfirmedLines&) = delete;
    UnconfirmedLines& operator=(const UnconfirmedLines&) = delete;

    // A message with a seq_id and a non-empty body: a line that wants a
    // confirmation. Receipts (no body) and stanzas of other kinds are not.
    static bool isLine(const xmpp::Tag& stanza);

    // From now on, lines of the journal's account that go are erased from
    // it (null: none). Lines kept in memory stay.
    void useJournal(std::shared_ptr<LineJournal> journal);
    std::shared_ptr<LineJournal> journal() const;
    // On: a line leaves the journal only once it is also stored (see
    // above). Off (the default, and after clear()): as it goes.
    void awaitStorage(bool on);
    bool awaitsStorage() const;
    // The application's history holds these lines: a line still kept is
    // marked, and leaves the journal when it goes; one that went already
    // leaves it now. Nothing while storage is not awaited.
    void stored(const std::vector<std::string>& seqIds);
    // The user handed a line over: kept, with its request, as not yet sent.
    // A line already kept under its seq_id is left as it is.
    void handedOver(const SentLine& line, TimePoint now);
    // Lines a journal held at sign-in: kept as not yet sent and shown as
    // pending at once (they waited across a restart); `held`: they wait for
    // release() or settledByHistory() before anything of the above.
    void takeIn(const std::vector<SentLine>& lines, TimePoint now, bool held = false);
    // A held line goes now: its request, to be issued by the caller (from
    // then on it is kept as any line is; `stored`: the history holds it).
    // Nullopt when no line is held under the seq_id.
    std::optional<SentLine> release(const std::string& seqId, bool stored);
    // The history holds the line as confirmed: forgotten unsent (arrived
    // long ago), and erased from the journal whether or not it is kept.
    void settledByHistory(const std::string& seqId);

    // The stanza goes to the stream for `account` (the own bare JID): a copy
    // is kept when it is a line. False when this line already went to the
    // current connection: the copy is not to be sent.
    bool sent(const std::string& account, const xmpp::Tag& stanza, TimePoint now);
    // The line with this seq_id arrived: forgotten. `byService`: the
    // service itself confirmed (not a receiving client), which shows that
    // it confirms lines, also for an unknown id.
    void confirmed(const std::string& seqId, bool byService = true);
    // The connection was lost at `now`: what may not have arrived waits for
    // the next connection. Lines sent while it stays lost are all kept.
    void lost(TimePoint now);

    // What a new connection sends again, in the order kept: the stanza of a
    // line that reached a socket, else the request of one that never did.
    // Held lines stay kept and are not in it.
    struct Again {
        std::unique_ptr<xmpp::Tag> stanza;
        std::optional<SentLine> request;
    };
    // Connected as `account`: what to send again. Lines of another account
    // are dropped. The lines stay kept until they are confirmed.
    std::vector<Again> connected(const std::string& account);
    // The stream was heard from (data read) at `when`.
    void heard(TimePoint when);
    // With a service not known to confirm and the connection up: the mark
    // of a request for an answer sent now, which covers every line sent on
    // the current connection so far; 0 when no line sent since the last
    // request waits for one (with `again`: when no line of the connection
    // waits at all, asked for or not). The lines covered count as asked for.
    std::uint64_t askAnswer(bool again = false);
    // The current connection, whose requests carry marks (0: none yet).
    std::uint64_t connection() const;
    // The server answered, on `connection`, the request sent with `mark`:
    // every line sent on it before the request arrived, unless the service
    // is known to confirm (its lines wait for their own confirmation) or
    // the connection is no longer the current one.
    void answered(std::uint64_t connection, std::uint64_t mark);

    // The seq_ids shown as not yet sent at `now`, in the order kept.
    std::vector<std::string> pending(TimePoint now) const;
    // The pending set when it differs from the one this last returned (the
    // first call returns it when it is not empty).
    std::optional<std::vector<std::string>> pendingChange(TimePoint now);
    // Whether pendingChange may find something new at `now`.
    bool changeDue(TimePoint now) const;
    // The requests kept for `account` (lines handed over and not yet
    // confirmed), in the order kept.
    std::vector<SentLine> requests(const std::string& account) const;
    // Whether a confirmation has come for the account, or it is known to
    // confirm (serviceConfirms).
    bool confirms() const;
    // The current account's service is one that confirms lines (it answered
    // the organisation's own queries); forgotten with the account.
    void serviceConfirms();
    // Where the lines that arrived are told (not owned; null: nowhere).
    void setArrivals(SentLineArrivals* arrivals);

    // Everything forgotten, as after construction (the journal too).
    void clear();

    std::size_t size() const;
    bool contains(const std::string& seqId) const;
    // Whether a line sent before `since` on the current connection waits for
    // the stream to show it is alive (the keep-alive pings earlier then):
    // with a service that confirms, one not yet confirmed; otherwise, one
    // after which nothing at all has been read.
    bool waitingSentBefore(TimePoint since) const;

private:
    struct Line {
        std::string seqId;
        std::string account;
        std::optional<SentLine> request;
        std::unique_ptr<xmpp::Tag> stanza;  // as last handed to a socket
        TimePoint since;                    // handed over, or last sent
        std::uint64_t sentOn = 0;           // the connection it was last sent on (0: none)
        std::uint64_t order = 0;            // its place among the lines sent (0: never sent)
        bool stored = false;                // the application's history holds it
        bool held = false;                  // taken in, waiting for the history's word
    };

    bool isPending(const Line& line, TimePoint now) const;
    // Whether the line went on the current connection, which is up.
    bool leftOnThisConnection(const Line& line) const;
    // Whether anything was read from the stream after the line went.
    bool heardSince(const Line& line) const;
    // Drops the line, erasing it from the journal when it is its account's
    // (and, with storage awaited, stored).
    // `arrived`: confirmed or answered (told to the arrivals).
    void forget(std::deque<Line>::iterator line, bool arrived = false);
    // Erases the line from the journal when it is its account's and, with
    // storage awaited, stored (else the journal keeps it until then).
    void leaveJournal(const Line& line);
    void noteChange();

    mutable std::mutex m_mutex;
    std::deque<Line> m_lines;     // in sending order
    bool m_down = false;          // lost, and not connected since
    bool m_confirms = false;      // a confirmation came for m_account
    bool m_awaitStorage = false;  // a line leaves the journal once also stored
    std::string m_account;        // of the last connection
    std::uint64_t m_connection = 0;
    std::uint64_t m_sentOrder = 0;  // the order of the last line sent
    std::uint64_t m_askedUpTo = 0;  // the lines up to this order were asked an answer for
    std::shared_ptr<LineJournal> m_journal;
    std::atomic<SentLineArrivals*> m_arrivals{nullptr};
    std::optional<std::vector<std::string>> m_announced;
    // The list changed since pendingChange last looked.
    std::atomic<bool> m_changed{false};
    // A line pendingChange found marked only because the stream has been
    // silent since it went: the next read changes the set.
    std::atomic<bool> m_markedForSilence{false};
    // The earliest time a line may become pending (ticks of the platform
    // clock; max: none).
    std::atomic<TimePoint::rep> m_nextDue{TimePoint::max().time_since_epoch().count()};
    std::atomic<TimePoint::rep> m_heard{TimePoint::min().time_since_epoch().count()};
};
