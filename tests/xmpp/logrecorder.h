#pragma once
// A log handler that keeps every line it is given, for tests that look at
// what the library logged. Not locked: for single-threaded tests.
#include <string>
#include <vector>

#include "xmpp/xml/loghandler.h"

struct LogLine {
    int level;
    int area;
    std::string message;
    int stanzaKind;
    std::string name;
};

class LogRecorder : public xmpp::LogHandler {
public:
    void handleLog(int level, int area, const std::string& message, int stanzaKind, const std::string& name) override {
        lines.push_back({level, area, message, stanzaKind, name});
    }
    std::vector<LogLine> lines;
};
