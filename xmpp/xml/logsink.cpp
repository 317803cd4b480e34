#include "xmpp/xml/logsink.h"

namespace xmpp {

LogSink::~LogSink() { m_logHandlers.clear(); }

void LogSink::addLogHandler(int level, int areaMask, LogHandler* handler) {
    m_logHandlers[handler] = std::make_pair(level, areaMask);
}

void LogSink::log(int level, int area, const std::string& message) const {
    logStanza(level, area, message, 0, std::string());
}

void LogSink::logStanza(int level, int area, const std::string& message, int stanzaKind,
                        const std::string& name) const {
    for (const auto& [handler, selection] : m_logHandlers) {
        if (handler && selection.first <= level && (selection.second & area) != 0)
            handler->handleLog(level, area, message, stanzaKind, name);
    }
}

}  // namespace xmpp
