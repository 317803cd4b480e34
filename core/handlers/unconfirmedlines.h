#pragma once
// The lines this program sent that nobody has confirmed yet.
//
// A line written as the connection drops can go to a socket that has just
// died: the write succeeds, the kernel takes the bytes, and the service never
// gets them. Nothing on the wire tells the sender, except that no
// confirmation ("netvela:confirm:message" with the line's seq_id, from the
// service or from the receiving client) ever comes back. So every message
// with a seq_id and a body is kept here from the moment it is handed to the
// stream until its confirmation arrives. When the connection is lost, the
// lines sent in the window before the loss that are still unconfirmed are
// the ones that may not have arrived; they are sent again, with their own
// seq_id, as soon as the same account is connected again. Receivers drop a
// seq_id they have already delivered, so a line that did arrive and whose
// confirmation was what got lost is not shown twice.
//
// Lines older than the window at the moment of the loss are taken as
// delivered: with a service that confirms, every delivered line is confirmed
// within a moment; with one that does not, the window bounds what is sent
// twice.
//
// Threads: any; one lock guards the list.
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace xmpp {
class Tag;
}

class UnconfirmedLines {
public:
    using TimePoint = platform::Clock::time_point;

    static constexpr std::chrono::seconds kWindow{60};
    // The oldest line goes when a further one comes.
    static constexpr std::size_t kMaxLines = 2000;

    UnconfirmedLines();
    ~UnconfirmedLines();
    UnconfirmedLines(const UnconfirmedLines&) = delete;
    UnconfirmedLines& operator=(const UnconfirmedLines&) = delete;

    // A message with a seq_id and a non-empty body: a line that wants a
    // confirmation. Receipts (no body) and stanzas of other kinds are not.
    static bool isLine(const xmpp::Tag& stanza);

    // The stanza is being sent for `account` (the own bare JID): a copy is
    // kept when it is a line. A line sent again replaces its earlier entry.
    void sent(const std::string& account, const xmpp::Tag& stanza, TimePoint now);
    // The line with this seq_id arrived: forgotten. An unknown id does nothing.
    void confirmed(const std::string& seqId);
    // The connection was lost at `now`: the lines sent before the window
    // are forgotten, and the rest wait for the next connection. Lines sent
    // while it stays lost are all kept.
    void lost(TimePoint now);
    // Connected again as `account`: the lines kept for it, oldest first, to
    // be sent again; lines of another account are dropped. The list is
    // empty afterwards (sending a line again keeps it again).
    std::vector<std::unique_ptr<xmpp::Tag>> takeForResend(const std::string& account);

    // Everything forgotten, as after construction.
    void clear();

    std::size_t size() const;
    bool contains(const std::string& seqId) const;

private:
    struct Line {
        std::string seqId;
        std::string account;
        std::unique_ptr<xmpp::Tag> stanza;
        TimePoint sentAt;
    };

    mutable std::mutex m_mutex;
    std::deque<Line> m_lines;  // in sending order
    bool m_down = false;       // lost, and not connected since
};
