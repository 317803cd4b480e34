#pragma once
// The message handler of one client: sends chats, discussion and group
// messages, offline-file messages and received-file notices, and takes the
// stream's new message sessions. This is the shell the proxy drives; the
// message layer proper (sessions, receipts, pictures, dispatch) fills it in.
#include <memory>
#include <string>
#include <vector>

#include "core/bridge/proxytasklists.h"
#include "xmpp/im/messagesessionhandler.h"

class XmppClient;

class im_message : public xmpp::MessageSessionHandler {
public:
    explicit im_message(std::weak_ptr<XmppClient> client);
    ~im_message() override;
    im_message(const im_message&) = delete;
    im_message& operator=(const im_message&) = delete;

    std::shared_ptr<XmppClient> client() const { return m_client.lock(); }

    // Called on every tick while the client exists; nothing to do.
    void onHeartBeat() {}

    void sendChatMessage(const std::string& id, const std::string& target, const std::string& body,
                         const std::string& text1, const std::string& text2, const std::string& text3,
                         const std::string& text4, const std::string& text5, const std::vector<std::string>& pictures);
    void sendReceiveOverNotice(const std::string& id, const std::string& peer, const std::string& fileName);
    void sendChatFileMessage(const TFileMessage& message);
    void sendDiscussFileMessage(const TFileMessage& message);
    void sendGroupFileMessage(const TFileMessage& message);
    void sendDiscussMessage(const std::string& id, const std::string& discussId, const std::string& body,
                            const std::string& text1, const std::string& text2, const std::string& text3,
                            const std::string& text4, const std::string& text5,
                            const std::vector<std::string>& pictures);
    void sendGroupMessage(const std::string& id, const std::string& groupId, const std::string& body,
                          const std::string& text1, const std::string& text2, const std::string& text3,
                          const std::string& text4, const std::string& text5, const std::vector<std::string>& pictures);
    void replayDiscussMessages(const std::string& discussId);
    void replayGroupMessages(const std::string& groupId);

    // xmpp::MessageSessionHandler: the stream keeps the session.
    void handleMessageSession(xmpp::MessageSession* session) override;

private:
    std::weak_ptr<XmppClient> m_client;
};
