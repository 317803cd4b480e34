#pragma once
// The discussion handler, made once per process: the requests to the
// discussion service, the lookups of the cached discussions (kept by the
// toolkit) and the readers of the service's answers.
//
// Requests carry an id that nothing registers: answers are recognised by
// namespace alone. Only results are read, and only when they come from the
// service itself (no "from", or the service domain without a user part), so
// that no other user can empty or rewrite the cache. Gets, sets and errors
// in the discussion namespaces are taken and dropped without an answer, but
// for the service's refusal of a detail request.
//
// The list answer brings no members: each discussion's first message after
// login is held back by the message handler, which asks for the detail; the
// detail answer hands the held messages back, and the service's refusal
// (an error answer that names the discussion, as the service's errors carry
// the request) has them dropped.
//
// The application holds copies of the discussion list: after the list
// answer, and after every discussion the list gains or loses otherwise (a
// detail answer for a new one, the user's own quit), it is handed a fresh
// copy (OnDiscussList), raised after the event that tells of the change. A
// discussion someone else started with the user is announced by the
// service's invite answer, which names the user among the invitees; its
// detail is asked for then, so it is listed before its first message.
#include <memory>
#include <string>
#include <vector>

#include "xmpp/stream/iqhandler.h"

class DiscussNode;
class XmppToolkit;

namespace xmpp {
class Stanza;
}  // namespace xmpp

class im_discuss : public xmpp::IqHandler {
public:
    // The toolkit whose client and cache are used; null: the process's
    // toolkit at each call.
    explicit im_discuss(std::shared_ptr<XmppToolkit> toolkit = nullptr);
    ~im_discuss() override;
    im_discuss(const im_discuss&) = delete;
    im_discuss& operator=(const im_discuss&) = delete;

    // ---- requests (any thread; dropped without a current client) ----
    void requestDiscussList();
    void requestDiscussDetail(const std::string& discussId);
    void requestDiscussQuit(const std::string& discussId);
    void requestDiscussTopic(const std::string& discussId, const std::string& topic);
    void requestDiscussRecvflag(const std::string& discussId, const std::string& flag);
    // Users are sent exactly as given. A new discussion is cached under its
    // id at once (by id only, without members; the next list answer places
    // it in the list, a detail answer gives it members).
    void requestDiscussInvite(const std::string& discussId, const std::vector<std::string>& users, bool newDiscussion);

    // ---- lookups (any thread) ----
    // The cached discussion of that id; an empty id finds nothing.
    std::shared_ptr<DiscussNode> findDiscussion(const std::string& discussId) const;
    // Appends the cached discussions (each once) whose topic matches.
    void searchDiscussions(const std::string& query, std::vector<std::shared_ptr<DiscussNode>>& results,
                           bool digitsOnly) const;

    // A user name or JID as a JID: the service domain is added when the text
    // carries no "@".
    static std::string completeJid(const std::string& user);

    bool onIq(xmpp::Stanza* stanza) override;
    bool onIqReply(xmpp::Stanza* stanza, int context) override;

    // ---- readers (the proxy queue); each declines another namespace ----
    bool handleDiscussInvite(const xmpp::Stanza& stanza);
    bool handleDiscussList(const xmpp::Stanza& stanza);
    bool handleDiscussDetail(const xmpp::Stanza& stanza);
    bool handleDiscussQuit(const xmpp::Stanza& stanza);
    bool handleDiscussTopic(const xmpp::Stanza& stanza);
    // Its namespace is never registered, so onIq never reaches it.
    bool handleDiscussRecvflag(const xmpp::Stanza& stanza);
    // An error answer to a detail request that names its discussion: when
    // the service refuses the details, the lines held for the discussion
    // are dropped.
    bool handleDiscussDetailRefusal(const xmpp::Stanza& stanza);
    // Whether an error says the discussion is not the user's (unknown, gone,
    // forbidden, malformed, ...); not one that asks to wait, nor a failure
    // of the service (internal error, unavailable, a timeout, no condition),
    // after which the held lines wait out their own time.
    static bool refusesDiscussion(const xmpp::Stanza& stanza);

    // Whether an answer comes from the discussion service.
    static bool fromService(const xmpp::Stanza& stanza);

    // Hands the application a copy of the toolkit's discussion list as it
    // is now (OnDiscussList, while a discussion delegate is set). Copies are
    // taken and handed on in one step, so they arrive in the order the
    // cache changed.
    static void raiseDiscussList(const XmppToolkit& toolkit);

protected:
    // Hands the messages held back for the discussion to the message
    // handler again (through the proxy).
    virtual void replayHeldMessages(const std::string& discussId);
    // Has the message handler drop them (through the proxy).
    virtual void dropHeldMessages(const std::string& discussId);

private:
    std::shared_ptr<XmppToolkit> toolkit() const;
    // Builds the request from the own bare JID of the current client and
    // queues a copy while that client is still current.
    template <class Build>
    void sendFromCurrentClient(Build build) const;

    std::shared_ptr<XmppToolkit> m_toolkit;
};
