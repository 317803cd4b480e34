/*
 * The presence callback is empty: the stanza is neither read, kept nor freed.
 */
#include "core/adapters/ipresencehandler.h"

IPresenceHandler::~IPresenceHandler() = default;
void IPresenceHandler::onPresence(xmpp::Stanza*) {}
