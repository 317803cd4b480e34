// The earlier message handler's receivers and readers on any bytes: every
// message element of the input (parsed as the stream parses it) goes to the
// one-to-one, receive-over, discussion and group receivers (group
// notifications included), on a toolkit of its own with no client, whose
// writes are dropped; the whole input is also read as a FontMarkup body and
// scanned for picture ids, and written as FontMarkup and read back.
//
// The cache holds group "g1" with two members and discussion "d1" with one,
// and "d0" without members, so lines are held, replayed and delivered.
// Message elements lose their picserver attribute (a picture line would
// queue a download to that server); picture ids are read into a record
// directly instead.
//
// Whatever the bytes: no chat, discussion or group line is delivered twice
// under one non-empty seq_id, and FontMarkup written from a text without
// markers reads back as that text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/legacy/xmppmessage.h"
#include "core/model/chatmessage.h"
#include "core/model/discussmember.h"
#include "core/model/discussnode.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "platform/testmainloop.h"
#include "xmpp/xml/parser.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/taghandler.h"

namespace {

constexpr int kLegacyReadersMaxStanzas = 64;

void legacyReadersCheck(bool condition) {
    if (!condition) std::abort();
}

class LegacyReadersCollector : public xmpp::TagHandler {
public:
    void handleTag(xmpp::Tag* tag) override {
        if (tag && tags.size() < kLegacyReadersMaxStanzas) tags.emplace_back(tag->deepCopy());
    }
    std::vector<std::unique_ptr<xmpp::Tag>> tags;
};

class LegacyReadersEvents : public RVMessageProtocol, public RVGroupProtocol {
public:
    void OnMessageRecved(const std::shared_ptr<ChatMessage>& m) override { record("c", m); }
    void OnDiscussMsgRecved(const std::shared_ptr<ChatMessage>& m) override { record("d", m); }
    void OnGroupMsgRecved(const std::shared_ptr<ChatMessage>& m) override { record("g", m); }
    void OnOfflinefileRecved(const OptionalText&, const OptionalText&) override {}
    void OnNewMember(const std::shared_ptr<GroupNode>&, const std::shared_ptr<GroupMember>&) override {}
    void OnMemberExit(const std::shared_ptr<GroupNode>&, const std::shared_ptr<GroupMember>&) override {}
    void OnGroupNameModify(const std::shared_ptr<GroupNode>&) override {}
    void OnGroupPublicModify(const std::shared_ptr<GroupNode>&) override {}
    void OnGroupDroped(const std::shared_ptr<GroupNode>&) override {}
    void OnNickModify(const OptionalText&, const OptionalText&, const OptionalText&, const OptionalText&) override {}
    void OnRecvSetModify(const OptionalText&, const OptionalText&, const OptionalText&, const OptionalText&) override {}
    void OnRoleModify(const OptionalText&, const OptionalText&, const OptionalText&, const OptionalText&,
                      const OptionalText&, const OptionalText&, const OptionalText&) override {}

    void record(const char* kind, const std::shared_ptr<ChatMessage>& m) {
        const std::string id = m->guid().value_or(std::string());
        if (id.empty()) return;
        // One received-id set serves every kind.
        legacyReadersCheck(delivered.insert(id).second);
        (void)kind;
    }
    std::set<std::string> delivered;
};

std::shared_ptr<XmppToolkit> legacyReadersToolkit() {
    XmppToolkit::Bridge bridge;
    bridge.sendTag = [](xmpp::Tag* tag) { delete tag; };
    auto toolkit = XmppToolkit::init(std::move(bridge));
    auto group = GroupNode::init();
    group->setGroupid("g1");
    group->setGroupname("G");
    for (const char* user : {"admin", "bob"}) {
        const std::string jid = std::string(user) + "@" + xmpp::SERVICE_DOMAIN;
        auto member = GroupMember::init();
        member->setJid(jid);
        member->setNick(user);
        member->setRole("member");
        group->addMember(jid, member);
    }
    toolkit->addGroup(group);
    for (const char* id : {"d0", "d1"}) {
        auto node = DiscussNode::init();
        node->setDiscussid(id);
        if (std::string(id) == "d1") {
            auto member = DiscussMember::init();
            member->setJid("bob@" + xmpp::SERVICE_DOMAIN);
            node->addMember("bob@" + xmpp::SERVICE_DOMAIN, member);
        }
        toolkit->addDiscussion(node);
    }
    return toolkit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    auto events = std::make_shared<LegacyReadersEvents>();
    auto* center = imXmppDelegateCenter::instance();
    center->setMessageDelegate(events);
    center->setGroupDelegate(events);
    {
        XmppMessage handler(legacyReadersToolkit());

        // The input as a body and as a text.
        std::string face, style, decoration, color, size2, text;
        XmppMessage::decodeFontMarkup(input, face, style, decoration, color, size2, text);
        std::vector<std::string> ids;
        XmppMessage::scanPictureIds(input, ids);
        for (const auto& id : ids) legacyReadersCheck(id.size() == 36);
        if (!input.empty() && input.find('<') == std::string::npos && input.find('&') == std::string::npos) {
            std::string body;
            XmppMessage::encodeFontMarkup(input, "F", "BI", "UT", "c", "9", body);
            std::string back, f, s, d, c, z;
            XmppMessage::decodeFontMarkup(body, f, s, d, c, z, back);
            legacyReadersCheck(back == input && f == "F" && c == "c" && z == "9");
        }

        LegacyReadersCollector collector;
        xmpp::Parser parser(&collector);
        parser.feed(input);
        for (const auto& tag : collector.tags) {
            if (tag->elementName() != "message") continue;
            std::erase_if(tag->attributeList(), [](const xmpp::Attribute& a) { return a.first == "picserver"; });
            xmpp::Stanza stanza(tag.get());
            auto message = ChatMessage::init();
            XmppMessage::readCommonFields(&stanza, message.get());
            XmppMessage::readBody(&stanza, message.get());
            std::vector<std::string> pictures;
            XmppMessage::scanPictureIds(message->messagebody().value_or(std::string()), pictures);
            XmppMessage::isConfirmation(&stanza);
            const std::string subject = stanza.childNamed("subject") ? stanza.childNamed("subject")->text() : "";
            if (stanza.childNamed("guid")) {
                handler.onDiscussMessage(&stanza);
            } else if (stanza.attributeValue("type") == "groupchat") {
                handler.onGroupMessage(&stanza);
            } else if (subject == XmppMessage::kReceiveOverSubject) {
                handler.handleReceiveOverNotice(&stanza);
            } else {
                handler.handleChatMessage(&stanza);
            }
        }
        handler.replayDiscussMessages("d1");
        handler.replayGroupMessages("g1");
    }
    loop.runPending();
    center->setMessageDelegate(nullptr);
    center->setGroupDelegate(nullptr);
    return 0;
}
