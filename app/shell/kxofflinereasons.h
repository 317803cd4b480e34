#pragma once
// The offline reasons the core hands on with a disconnection (0 unspecified
// stream error, 1 network, 3 wrong password, 4 no such account, 7 the
// person's own sign-out, 8 signed in elsewhere, 11 and 12 the organisation's
// refusals of the binding, 14 to 20 the service's refusals, any other library
// reason plus 100): the text each is told with, and how the application
// answers it.
//
// Two kinds besides the person's own sign-out: the service's word about this
// account or its sign-in (a refusal, another sign-in of the account), which
// stands until the person acts; and a fault of the stream (the network, a
// stream error that is not about the account, data that could not be read, a
// compression that failed, a server asking for a later sign-in, any reason
// not known here), which kx answers by connecting again by itself.
#include <chrono>
#include <cstdint>
#include <string>

class KXOfflineReasons {
public:
    // The person signed out (or kx did so quietly): nothing is said.
    static constexpr int kOwnSignOut = 7;
    // The network connection failed.
    static constexpr int kNetwork = 1;
    // The server asked for a later sign-in (an error of type "wait", SASL's
    // temporary-auth-failure).
    static constexpr int kSignInLater = 134;

    // The text of a reason (the own sign-out: empty).
    static std::string description(int code);
    // The service's word about the account or its sign-in.
    static bool isAboutTheAccount(int code);
    // A fault of the stream: tried again by kx itself.
    static bool isStreamFault(int code) { return code != kOwnSignOut && !isAboutTheAccount(code); }
    // What is shown while kx connects again after a fault: the reason's text
    // and that kx is connecting again.
    static std::string reconnectingText(int code);

    // How long kx waits before it connects again after a fault that is not
    // the network's: 2 s, doubled for each such fault before it in a row, up
    // to kLongestWait. A row is broken by a connection that stays up
    // kSteadyConnection, so a server that ends every stream the same way (or
    // keeps asking for a later sign-in) is not asked again every two
    // seconds. After the network's failure kx waits kFirstWait.
    static std::chrono::milliseconds waitBeforeConnecting(std::uint32_t faultsBefore);
    static constexpr std::chrono::milliseconds kFirstWait{2000};
    static constexpr std::chrono::milliseconds kLongestWait{60000};
    static constexpr std::chrono::seconds kSteadyConnection{60};
};
