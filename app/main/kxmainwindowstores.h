#pragma once
// The stores the main window writes to and loads from: received messages
// into the history, session rows, the first load of the stored sessions.
// makeServiceStores gives the implementation on the services of the
// service centre; controller tests replace it with a recorder.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/value.h"

class KXMessageData;
class KXServiceCenter;
struct LinesLeftSent;

class KXMainWindowStores {
public:
    virtual ~KXMainWindowStores() = default;
    // Stores a received message in its conversation's history. False when
    // the history held it from an earlier run (delivered again; it was
    // shown then).
    virtual bool reviceMessage(KXMessageData& message) = 0;
    // The session row of `jid`: last text and date, one more unread; the
    // row keeps the chat type, and the name when it has none.
    virtual void updateSessionWithJID(const std::string& jid, std::uint64_t chatType, const std::string& lasMsg,
                                      platform::Date date, const std::string& name) = 0;
    // The session row of a received line the service held while kx was
    // away (KXSessionStorage::updateSessionWithHeldLine): the newest of its
    // conversation goes below the rows the stream brought live lines into;
    // one that is not only counts.
    virtual void updateSessionWithHeldLine(const std::string& jid, std::uint64_t chatType, const std::string& lasMsg,
                                           platform::Date date, const std::string& name, bool newest) {
        if (newest) updateSessionWithJID(jid, chatType, lasMsg, date, name);
    }
    // Loads the stored sessions; they arrive as a KXSessionListDidLoad.
    virtual void loadSessionList() = 0;
    // The lines earlier runs left unconfirmed are sent again, with the
    // history's word (KXMessageService::takeInUnconfirmedLines); `told`
    // hears on the main loop what became of them.
    virtual void takeInUnconfirmedLines(std::function<void(const LinesLeftSent& sent)> told) { (void)told; }

    static std::unique_ptr<KXMainWindowStores> makeServiceStores(KXServiceCenter& center);
};
