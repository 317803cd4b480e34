/*
 * Fixed answers for requests and replies; neither method reads its arguments.
 */
#include "core/adapters/iiqhandler.h"

IIqHandler::~IIqHandler() = default;
bool IIqHandler::onIq(xmpp::Stanza*) { return true; }
bool IIqHandler::onIqReply(xmpp::Stanza*, int) { return false; }
