/*
 * The session callback drops its pointer: the session is neither kept nor deleted here.
 */
#include "core/adapters/imessagesessionhandler.h"

IMessageSessionHandler::~IMessageSessionHandler() = default;
void IMessageSessionHandler::handleMessageSession(xmpp::MessageSession*) {}
