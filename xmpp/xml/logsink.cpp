/*
 * Offers each log line to the registered handlers and delivers it to those whose level, area mask
 * and present willingness match. log() is logStanza() without element details, and wants() applies
 * the same test without delivering anything.
 */
#include "xmpp/xml/logsink.h"

namespace xmpp {

namespace {

// The handler is asked last, once the null, level and area checks have passed. A mask of 0x28
// accepts area 0x8 but not 0x4.
bool selects(const LogHandler* handler, const std::pair<int, int>& selection, int level, int area) {
    return handler && selection.first <= level && (selection.second & area) != 0 && handler->takesLines(level, area);
}

}  // namespace

LogSink::~LogSink() { m_logHandlers.clear(); }

void LogSink::addLogHandler(int level, int areaMask, LogHandler* handler) {
    // Keyed by the pointer, so a handler registered twice still gets each line at most once.
    m_logHandlers[handler] = std::make_pair(level, areaMask);
}

void LogSink::log(int level, int area, const std::string& message) const {
    logStanza(level, area, message, 0, std::string());
}

void LogSink::logStanza(int level, int area, const std::string& message, int stanzaKind,
                        const std::string& name) const {
    for (const auto& [handler, selection] : m_logHandlers) {
        if (selects(handler, selection, level, area)) handler->handleLog(level, area, message, stanzaKind, name);
    }
}

bool LogSink::wants(int level, int area) const {
    for (const auto& [handler, selection] : m_logHandlers) {
        if (selects(handler, selection, level, area)) return true;
    }
    return false;
}

}  // namespace xmpp
