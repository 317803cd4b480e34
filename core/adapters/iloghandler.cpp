/*
 * The empty body lets a subclass override the three-argument call only when it wants the message.
 */
#include "core/adapters/iloghandler.h"

ILogHandler::~ILogHandler() = default;
void ILogHandler::handleLog(int, int, const std::string&) {}
