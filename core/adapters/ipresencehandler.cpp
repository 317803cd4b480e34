#include "core/ipresencehandler.h"

IPresenceHandler::~IPresenceHandler() = default;
void IPresenceHandler::onPresence(xmpp::Stanza*) {}
