#pragma once
// The window manager's ping of kx's main window, timed from outside
// (kx_window_ping, KX_WINDOW_PING): started for a span, read when it ends.
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "tests/app/run/kxrunfixture.h"
#include "tests/support/peerprocess.h"
#include "tests/support/xvfbdisplay.h"

namespace kxruntest {

struct WindowPingAnswers {
    long sent = 0;
    long answered = 0;
    double longest = -1;  // ms, an unanswered ping counted to the span's end
    double median = -1;
};

// Pings `window` every `interval` for `span` from now on.
class WindowPings {
public:
    WindowPings(const kxtest::XvfbDisplay& display, const std::string& window, std::chrono::milliseconds span,
                const std::string& errorFile, std::chrono::milliseconds interval = std::chrono::milliseconds(10))
        : m_span(span), m_errorFile(errorFile) {
        kxtest::PeerProcess::Launch launch;
        launch.argv = {KX_WINDOW_PING, window, std::to_string(span.count()), std::to_string(interval.count()), "first"};
        launch.environment = display.environment();
        launch.captureStdout = true;
        launch.outputFile = errorFile;
        m_started = m_process.start(launch);
    }
    bool started() const { return m_started; }

    // Whether the window answered its first ping within `timeout`: from
    // then on it is being timed, and a caller can act.
    bool firstAnswered(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        if (!m_started || m_first) return m_first;
        const auto line = m_process.readLine(timeout);
        m_first = line && line->rfind("first ", 0) == 0;
        if (line && !m_first) m_line = *line;  // the span ended unanswered
        return m_first;
    }

    // The answers once the span is over; none when the pinger failed.
    std::optional<WindowPingAnswers> answers() {
        if (!m_started) return std::nullopt;
        if (m_line.empty()) {
            auto line = m_process.readLine(m_span + std::chrono::seconds(30));
            if (line && line->rfind("first ", 0) == 0) line = m_process.readLine(m_span + std::chrono::seconds(30));
            if (!line) return std::nullopt;
            m_line = *line;
        }
        WindowPingAnswers answers;
        std::istringstream fields(m_line);
        std::string word;
        fields >> word >> answers.sent >> word >> answers.answered >> word >> answers.longest >> word >> answers.median;
        return answers;
    }
    // The pinger's line ("sent .. answered .. longest .. median ..").
    const std::string& line() const { return m_line; }

private:
    std::chrono::milliseconds m_span;
    std::string m_errorFile;
    kxtest::PeerProcess m_process;
    bool m_started = false;
    bool m_first = false;
    std::string m_line;
};

// A step timed by the window manager's ping every 50 ms: `window` pinged
// for `span` from now on, having answered the first (what the pinger says
// goes to `errorFile`).
inline std::unique_ptr<WindowPings> startStepPings(const kxtest::XvfbDisplay& display, const std::string& window,
                                                   std::chrono::milliseconds span, const std::string& errorFile) {
    auto ping = std::make_unique<WindowPings>(display, window, span, errorFile, std::chrono::milliseconds(50));
    EXPECT_TRUE(ping->started());
    EXPECT_TRUE(ping->firstAnswered()) << "the window did not answer before the step";
    return ping;
}
// The longest a ping of the span waited, every ping answered; the pinger's
// line is printed after `what`, then `note`.
inline double longestStepPing(WindowPings& ping, const std::string& what, const std::string& errorFile,
                              const std::string& note = {}) {
    const auto answers = ping.answers();
    EXPECT_TRUE(answers) << readWholeFile(errorFile);
    if (!answers) return 1e9;
    std::cout << what << ": window ping " << ping.line() << note << std::endl;
    EXPECT_EQ(answers->answered, answers->sent) << what;
    return answers->longest;
}

// A journey that times its steps by the window manager's ping every 50 ms
// (what the pinger says goes to windowping.err in the test's folder).
class KXRunPingTest : public KXRunTest {
protected:
    // The window pinged for `span` from now on, having answered the first.
    std::unique_ptr<WindowPings> startPing(std::chrono::milliseconds span) {
        return startStepPings(m_display, mainWindow(), span, testFolder() + "/windowping.err");
    }
    // The longest a ping of the span waited, every ping answered; the
    // pinger's line is printed after `what`, then pingNote().
    double longestPing(WindowPings& ping, const std::string& what) {
        return longestStepPing(ping, what, testFolder() + "/windowping.err", pingNote());
    }
    // Printed after a step's pings, once they are over.
    virtual std::string pingNote() { return std::string(); }
};

}  // namespace kxruntest
