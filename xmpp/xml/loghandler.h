#pragma once

#include <string>

namespace xmpp {

// Severity of a log line; a handler receives lines at or above its minimum.
enum LogLevel { LogDebug = 0, LogWarning = 1, LogError = 2 };

// Bits telling which part of the library wrote a line; handlers select any
// combination with their area mask.
enum LogArea {
    AreaClient = 0x4,
    AreaStream = 0x8,
    AreaTcp = 0x20,
    AreaHttpProxy = 0x40,
    AreaConnect = 0x100,
    AreaSocks5 = 0x400,
    AreaXmlIncoming = 0x2000,
    AreaXmlOutgoing = 0x4000,
    AreaAll = 0xFFFFF
};

// Receives the lines a LogSink selects for it. Calls may come from several
// threads (reading, parsing and sending run on different queues).
class LogHandler {
public:
    virtual ~LogHandler() = default;

    // stanzaKind and name describe an incoming element; they are 0 and empty
    // for every other line.
    virtual void handleLog(int level, int area, const std::string& message, int stanzaKind,
                           const std::string& name) = 0;

    // Whether lines of this level and area are wanted at the moment: a
    // handler that would drop them says so, and the sink then neither
    // delivers them nor has an incoming element written out for it.
    virtual bool takesLines(int level, int area) const {
        (void)level;
        (void)area;
        return true;
    }
};

}  // namespace xmpp
