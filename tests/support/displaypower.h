#pragma once
// A display whose power can be switched, for the tests of display sleep and
// wake. Xvfb has no power management extension (DPMS): the X server offers
// it only where a screen can power down, and a virtual frame buffer's cannot
// (`xset q` there says "Server does not have the DPMS Extension", with or
// without +extension DPMS). DisplayPower runs testing/displaypower.py in
// front of a running XvfbDisplay: a display of its own (an abstract socket,
// no file) that passes every client through to the Xvfb and answers the DPMS
// extension itself, one power state for all its clients, so that
// `xset dpms force off` against it (xset()) is read back by every client of
// it. A client to be watched is given environment() instead of the Xvfb's;
// xdotool and screenshots may keep using the Xvfb directly (the same
// server, the same windows).
//
//     kxtest::XvfbDisplay xvfb;
//     ASSERT_TRUE(xvfb.start()) << xvfb.error();
//     kxtest::DisplayPower power(xvfb);
//     ASSERT_TRUE(power.start()) << power.error();
//     ... a client on power.environment() ...
//     ASSERT_TRUE(power.xset({"dpms", "force", "off"})) << power.error();
//
// The program ends with the object (SIGTERM by its pid), or with the test
// program. No GoogleTest and no Qt here.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/peerprocess.h"

namespace kxtest {

class XvfbDisplay;

class DisplayPower {
public:
    // `display` must be running and outlive this object.
    explicit DisplayPower(const XvfbDisplay& display);
    ~DisplayPower();
    DisplayPower(const DisplayPower&) = delete;
    DisplayPower& operator=(const DisplayPower&) = delete;

    // Starts the program and waits until it listens; false with the reason
    // in error() otherwise.
    bool start(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // ":N"; empty when not running.
    const std::string& display() const { return m_display; }
    // DISPLAY (this display) and XAUTHORITY (the Xvfb's authority file,
    // whose entry serves every display number).
    std::vector<std::pair<std::string, std::string>> environment() const;
    // Runs xset with `arguments` against this display; true when it ended
    // with 0. Its output goes to `output` when given; a failure's reason
    // and output to error().
    bool xset(const std::vector<std::string>& arguments, std::string* output = nullptr);

    const std::string& error() const { return m_error; }

private:
    const XvfbDisplay& m_xvfb;
    PeerProcess m_program;
    std::string m_display;
    std::string m_error;
};

}  // namespace kxtest
