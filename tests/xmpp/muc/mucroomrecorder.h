/*
 * Turns room callbacks into text lines that a test can compare as plain strings. Each callback
 * formats its arguments and passes the line to add, which stores it and then calls the optional
 * onEvent hook. Some callbacks also keep raw values, such as the last occupant list, but only
 * after add returns, so a hook still sees the previous ones.
 */
#pragma once

// Handlers that write each room event as one line, shared by the room tests,
// the real-server room tests and the room fuzz target.

#include "xmpp/forms/dataform.h"
#include "xmpp/muc/mucroom.h"
#include "xmpp/muc/roomconfighandler.h"
#include "xmpp/muc/roomeventhandler.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace xmpp::test {

// The dash keeps a null JID visible in the line.
inline std::string mucJidText(const JID* jid) { return jid ? jid->full() : std::string("-"); }

// Implements both interfaces so that room and configuration events share one ordered list. The
// room pointer is not written, so lines from several rooms could not be told apart.
class RecordingRoomHandler : public RoomEventHandler, public RoomConfigHandler {
public:
    void onParticipantPresence(MUCRoom*, RoomParticipant p, PresenceShow presence) override {
        add("presence " + mucJidText(p.nick) + " aff=" + std::to_string(p.affiliation) +
            " role=" + std::to_string(p.role) + " jid=" + mucJidText(p.jid) + " flags=" + std::to_string(p.flags) +
            " reason=" + p.reason + " actor=" + mucJidText(p.actor) + " newnick=" + p.newNick + " status=" + p.status +
            " alt=" + mucJidText(p.alternate) + " show=" + std::to_string(presence));
        // A null nick adds an empty string, so there is one entry per presence; repeated nicks are
        // kept.
        participants.push_back(p.nick ? p.nick->resource() : std::string());
        lastFlags = p.flags;
    }
    void onRoomMessage(MUCRoom*, const std::string& nick, const std::string& body, const std::string& datetime,
                       bool history, const std::string& stamp, bool isPrivate, const Stanza*) override {
        add("message " + nick + ":" + body + " datetime=" + datetime + " history=" + std::to_string(history) +
            " stamp=" + stamp + " private=" + std::to_string(isPrivate));
    }
    bool onNewRoom(MUCRoom*) override {
        add("newroom");
        // Read after add, so an onEvent hook can still change the answer for this very call.
        return confirmNew;
    }
    void onSubject(MUCRoom*, const std::string& nick, const std::string& subject) override {
        add("subject " + nick + ":" + subject);
    }
    void onInviteDeclined(MUCRoom*, const JID& decliner, const std::string& reason) override {
        add("declined " + decliner.full() + ":" + reason);
    }
    void onRoomError(MUCRoom*, StanzaErrorCondition condition) override { add("error " + std::to_string(condition)); }
    void onRoomInfo(MUCRoom*, int32_t flags, const std::string& name, std::unique_ptr<DataForm> form) override {
        // The field count is taken before the form is moved away. A missing form prints a dash, an
        // empty one 0, and a missing one also clears infoForm.
        add("info flags=" + std::to_string(flags) + " name=" + name +
            " form=" + (form ? std::to_string(form->fieldList().size()) : std::string("-")));
        infoForm = std::move(form);
    }
    void onRoomItems(MUCRoom*, const RoomItemMap& items) override {
        std::string text = "items";
        for (const auto& [name, jid] : items) text += " " + name + "=" + jid;
        add(text);
    }
    void onOccupantList(MUCRoom*, const RoomListItemList& items, RoomOperation operation) override {
        std::string text = "list " + std::to_string(operation);
        for (const RoomListItem& item : items)
            text += " [" + item.jid.full() + "," + item.nick + "," + std::to_string(item.affiliation) + "," +
                    std::to_string(item.role) + "]";
        add(text);
        lastList = items;
    }
    void onConfigForm(MUCRoom*, const DataForm& form) override {
        add("configform " + std::to_string(form.fieldList().size()));
    }
    void onConfigResult(MUCRoom*, bool success, RoomOperation operation) override {
        add("result " + std::to_string(success) + " " + std::to_string(operation));
    }
    void onRequestForm(MUCRoom*, const DataForm& form) override {
        const DataFormField* role = form.findField("muc#role");
        // A dash means the form has no such field; a field with an empty value leaves nothing
        // after the space.
        add("requestform " + (role ? role->firstValue() : std::string("-")));
    }

    void add(const std::string& line) {
        events.push_back(line);
        // The line is already stored here, so if the hook triggers further events, theirs follow
        // it. An unset hook must be skipped, as calling an empty std::function throws.
        if (onEvent) onEvent(line);
    }

    bool confirmNew = false;
    std::vector<std::string> events;
    std::vector<std::string> participants;
    int32_t lastFlags = 0;
    RoomListItemList lastList;
    std::unique_ptr<DataForm> infoForm;
    std::function<void(const std::string&)> onEvent;
};

}  // namespace xmpp::test
