#pragma once

#include <map>
#include <string>
#include <utility>

#include "xmpp/xml/loghandler.h"

namespace xmpp {

// Distributes log lines to the handlers that asked for their level and area.
// Handlers are not owned and must outlive the sink's use. There is no lock:
// handlers are registered before the stream runs.
class LogSink {
public:
    LogSink() = default;
    virtual ~LogSink();

    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    // Registers the handler, or replaces the level and mask it was registered with.
    void addLogHandler(int level, int areaMask, LogHandler* handler);

    void log(int level, int area, const std::string& message) const;

    // Whether any handler is selected for the level and area and takes the
    // lines now; an element is written out for the log only then.
    bool wants(int level, int area) const;

    // Like log(), for an incoming element: passes its kind and name through.
    void logStanza(int level, int area, const std::string& message, int stanzaKind, const std::string& name) const;

private:
    std::map<LogHandler*, std::pair<int, int>> m_logHandlers;
};

}  // namespace xmpp
