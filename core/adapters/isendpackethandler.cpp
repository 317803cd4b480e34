/*
 * Both packet callbacks have empty bodies; neither pointer is read, kept or freed.
 */
#include "core/adapters/isendpackethandler.h"

ISendPacketHandler::~ISendPacketHandler() = default;
void ISendPacketHandler::handleSendPacket(const xmpp::Tag*, const void*) {}
void ISendPacketHandler::handleSendPacketResult(const xmpp::Tag*, const void*) {}
