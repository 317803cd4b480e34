/*
 * Empty bodies for the three event callbacks, so a subclass overrides just those it needs; no
 * argument is read, kept or freed.
 */
#include "core/adapters/imessagehandler.h"

IMessageHandler::~IMessageHandler() = default;
void IMessageHandler::handleMessage(xmpp::Stanza*, xmpp::MessageSession*) {}
void IMessageHandler::handleChatState(const xmpp::JID&, xmpp::ChatState) {}
void IMessageHandler::handleMessageEvent(const xmpp::JID&, xmpp::MessageEventType) {}
