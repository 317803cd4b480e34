#pragma once
// Log adapter. The library's five-argument handleLog stays abstract: the
// three-argument one is a separate operation, so the class is abstract.
#include <string>

#include "core/adapters/ihandler.h"
#include "xmpp/xml/loghandler.h"

class ILogHandler : public xmpp::LogHandler, public IHandler {
public:
    ~ILogHandler() override;
    using xmpp::LogHandler::handleLog;
    virtual void handleLog(int level, int area, const std::string& message);
};
