#include "core/handlers/im_message.h"

im_message::im_message(std::weak_ptr<XmppClient> client) : m_client(std::move(client)) {}

im_message::~im_message() = default;

void im_message::sendChatMessage(const std::string&, const std::string&, const std::string&, const std::string&,
                                 const std::string&, const std::string&, const std::string&, const std::string&,
                                 const std::vector<std::string>&) {}

void im_message::sendReceiveOverNotice(const std::string&, const std::string&, const std::string&) {}

void im_message::sendChatFileMessage(const TFileMessage&) {}

void im_message::sendDiscussFileMessage(const TFileMessage&) {}

void im_message::sendGroupFileMessage(const TFileMessage&) {}

void im_message::sendDiscussMessage(const std::string&, const std::string&, const std::string&, const std::string&,
                                    const std::string&, const std::string&, const std::string&, const std::string&,
                                    const std::vector<std::string>&) {}

void im_message::sendGroupMessage(const std::string&, const std::string&, const std::string&, const std::string&,
                                  const std::string&, const std::string&, const std::string&, const std::string&,
                                  const std::vector<std::string>&) {}

void im_message::replayDiscussMessages(const std::string&) {}

void im_message::replayGroupMessages(const std::string&) {}

void im_message::handleMessageSession(xmpp::MessageSession*) {}
