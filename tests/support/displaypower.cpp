/*
 * Runs the display power program as a child process in front of a running Xvfb, and runs xset
 * against the display it offers. start() has to succeed first, since it learns the display number
 * from the program's first output line and environment() hands that number to clients, xset()
 * among them. Failures come back as false, with the reason in m_error, which start() and xset()
 * clear on entry.
 */
#include "tests/support/displaypower.h"

#include "tests/support/temphome.h"
#include "tests/support/xvfbdisplay.h"

namespace kxtest {

DisplayPower::DisplayPower(const XvfbDisplay& display) : m_xvfb(display) {}

DisplayPower::~DisplayPower() {
    if (m_program.started()) m_program.stop(std::chrono::seconds(3));
}

bool DisplayPower::start(std::chrono::milliseconds timeout) {
    m_error.clear();
    if (!m_xvfb.running()) {
        m_error = "the X display is not running";
        return false;
    }
    PeerProcess::Launch launch;
    launch.argv = {KX_PYTHON, "-B", KX_DISPLAYPOWER, "--display", m_xvfb.display()};
    launch.captureStdout = true;
    if (!m_program.start(launch)) {
        m_error = "cannot start " + std::string(KX_DISPLAYPOWER) + ": " + m_program.error();
        return false;
    }
    const auto line = m_program.readLine(timeout);
    // Only a line made wholly of digits is accepted: "99" becomes ":99", while a timeout, an empty
    // line or a Python error message is refused. The program may still be running at this point,
    // so it is stopped before returning.
    if (!line || line->empty() || line->find_first_not_of("0123456789") != std::string::npos) {
        m_error = "the display power program reported no display: \"" + line.value_or("") + "\"";
        m_program.stop(std::chrono::seconds(3));
        return false;
    }
    m_display = ":" + *line;
    return true;
}

std::vector<std::pair<std::string, std::string>> DisplayPower::environment() const {
    return {{"DISPLAY", m_display}, {"XAUTHORITY", m_xvfb.xauthority()}};
}

bool DisplayPower::xset(const std::vector<std::string>& arguments, std::string* output) {
    m_error.clear();
    TempFolder folder("kx-xset");
    PeerProcess xset;
    PeerProcess::Launch launch;
    launch.argv = {"xset"};
    launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
    launch.environment = environment();
    // The output goes to a file in a temporary folder that lives until this method returns, so it
    // has to be read before then.
    launch.outputFile = folder.path() + "/xset.out";
    if (!xset.start(launch)) {
        m_error = "cannot start xset: " + xset.error();
        return false;
    }
    const auto status = xset.wait(std::chrono::seconds(20));
    // Read before the status is looked at, so that a run that timed out or failed can still quote
    // what xset said.
    const std::string said = readWholeFile(launch.outputFile);
    if (output) *output = said;
    if (!status) {
        xset.stop(std::chrono::seconds(2));
        m_error = "xset did not end; it said: " + said;
        return false;
    }
    if (PeerProcess::exitCode(*status) != 0) {
        m_error = "xset ended with " + std::to_string(PeerProcess::exitCode(*status)) + "; it said: " + said;
        return false;
    }
    return true;
}

}  // namespace kxtest
