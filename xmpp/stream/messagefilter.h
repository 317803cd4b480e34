#pragma once

namespace xmpp {

class MessageSession;
class Stanza;
class Tag;

// Looks at every message its session receives and adds children to every
// chat message the session sends. Once attached, the filter belongs to its
// session, which deletes it.
class MessageFilter {
public:
    // Attaches to session when it is not null.
    explicit MessageFilter(MessageSession* session);
    MessageFilter(const MessageFilter&) = delete;
    MessageFilter& operator=(const MessageFilter&) = delete;
    // Leaves the session's filter list, so that a filter deleted by someone
    // other than its session leaves no dangling entry behind.
    virtual ~MessageFilter();

    // Moves the filter from its current session (if any) to session (may be
    // null). Attaching to the same session again moves it to the end.
    virtual void attachTo(MessageSession* session);
    virtual void decorate(Tag* message) = 0;
    virtual void filter(Stanza* message) = 0;

    MessageSession* session() const { return m_parent; }

protected:
    // Hands element to the session for sending; without a session the element
    // is deleted unsent.
    void send(Tag* element);

    MessageSession* m_parent = nullptr;
};

}  // namespace xmpp
