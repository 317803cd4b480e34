// KXX11IdleTime: the X server's idle time through the screen saver
// extension and the display's power state through the power management
// extension (DPMS), on an XCB connection of its own. Each extension's one
// request is written here from the protocol, so that both answers can be
// asked for on one poll and read on the next without a round trip that
// waits.
#include "app/main/widgets/kxdesktopinputevents.h"

#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>

namespace {

// The extension by its protocol name; XCB fills in its opcode.
xcb_extension_t kxScreenSaverExtension = {"MIT-SCREEN-SAVER", 0};
constexpr std::uint8_t kxScreenSaverQueryInfo = 1;

struct KXScreenSaverQueryInfoRequest {
    std::uint8_t majorOpcode;  // filled in by XCB
    std::uint8_t minorOpcode;  // filled in by XCB
    std::uint16_t length;      // filled in by XCB
    std::uint32_t drawable;
};

struct KXScreenSaverQueryInfoReply {
    std::uint8_t responseType;
    std::uint8_t state;
    std::uint16_t sequence;
    std::uint32_t length;
    std::uint32_t saverWindow;
    std::uint32_t msUntilServer;
    std::uint32_t msSinceUserInput;
    std::uint32_t eventMask;
    std::uint8_t kind;
    std::uint8_t pad[7];
};
static_assert(sizeof(KXScreenSaverQueryInfoReply) == 32);

xcb_extension_t kxDisplayPowerExtension = {"DPMS", 0};
constexpr std::uint8_t kxDisplayPowerInfo = 7;

struct KXDisplayPowerInfoRequest {
    std::uint8_t majorOpcode;  // filled in by XCB
    std::uint8_t minorOpcode;  // filled in by XCB
    std::uint16_t length;      // filled in by XCB
};

struct KXDisplayPowerInfoReply {
    std::uint8_t responseType;
    std::uint8_t pad0;
    std::uint16_t sequence;
    std::uint32_t length;
    std::uint16_t powerLevel;  // 0 on, 1 standby, 2 suspend, 3 off
    std::uint8_t state;        // enabled
    std::uint8_t pad1[21];
};
static_assert(sizeof(KXDisplayPowerInfoReply) == 32);

bool kxX11HasExtension(xcb_connection_t* connection, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension);
    return data && data->present;
}

// Sends one request of an extension with a reply; its sequence number.
template <typename Request>
unsigned int kxX11Send(xcb_connection_t* connection, xcb_extension_t* extension, std::uint8_t opcode, Request& out) {
    xcb_protocol_request_t request{2, extension, opcode, 0};
    // XCB writes its own header into the two parts before the ones given.
    iovec parts[4] = {};
    parts[2].iov_base = &out;
    parts[2].iov_len = sizeof out;
    return xcb_send_request(connection, XCB_REQUEST_CHECKED, parts + 2, &request);
}

// The reply to `sequence`, waited for; null on an error or a lost
// connection. Freed by the caller with std::free.
void* kxX11Reply(xcb_connection_t* connection, unsigned int sequence) {
    xcb_generic_error_t* error = nullptr;
    void* reply = xcb_wait_for_reply(connection, sequence, &error);
    std::free(error);
    return reply;
}

}  // namespace

KXX11IdleTime::KXX11IdleTime(const std::string& displayName) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    m_connection = connection;
    if (xcb_connection_has_error(connection)) return;
    xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (; screen.rem && screenNumber > 0; --screenNumber) xcb_screen_next(&screen);
    if (!screen.rem) return;
    m_root = screen.data->root;
    // Both questions at once: one round trip.
    xcb_prefetch_extension_data(connection, &kxScreenSaverExtension);
    xcb_prefetch_extension_data(connection, &kxDisplayPowerExtension);
    m_available = kxX11HasExtension(connection, &kxScreenSaverExtension);
    m_displayPower = kxX11HasExtension(connection, &kxDisplayPowerExtension);
}

KXX11IdleTime::~KXX11IdleTime() {
    // Answers still owed are dropped with the connection.
    if (m_connection) xcb_disconnect(static_cast<xcb_connection_t*>(m_connection));
}

KXX11IdleTime::Asked KXX11IdleTime::ask(bool idle, bool power) {
    auto* connection = static_cast<xcb_connection_t*>(m_connection);
    Asked asked;
    if (idle && m_available) {
        KXScreenSaverQueryInfoRequest out{};
        out.drawable = m_root;
        asked.idle = kxX11Send(connection, &kxScreenSaverExtension, kxScreenSaverQueryInfo, out);
    }
    if (power && m_displayPower) {
        KXDisplayPowerInfoRequest out{};
        asked.power = kxX11Send(connection, &kxDisplayPowerExtension, kxDisplayPowerInfo, out);
    }
    if (asked.idle || asked.power) xcb_flush(connection);
    return asked;
}

KXX11IdleTime::Reading KXX11IdleTime::answer(const Asked& asked) {
    auto* connection = static_cast<xcb_connection_t*>(m_connection);
    Reading reading;
    if (asked.idle) {
        if (void* reply = kxX11Reply(connection, *asked.idle)) {
            reading.idleMilliseconds = static_cast<const KXScreenSaverQueryInfoReply*>(reply)->msSinceUserInput;
            std::free(reply);
        }
    }
    if (asked.power) {
        if (void* reply = kxX11Reply(connection, *asked.power)) {
            const auto* info = static_cast<const KXDisplayPowerInfoReply*>(reply);
            // A level the protocol does not name is no reading.
            if (info->powerLevel <= static_cast<std::uint16_t>(KXDisplayPowerLevel::Off))
                reading.displayPower =
                    KXDisplayPowerState{static_cast<KXDisplayPowerLevel>(info->powerLevel), info->state != 0};
            std::free(reply);
        }
    }
    return reading;
}

void KXX11IdleTime::dropAsked() {
    if (!m_asked) return;
    // The answers owed are not needed: XCB drops them when they come.
    auto* connection = static_cast<xcb_connection_t*>(m_connection);
    for (const std::optional<unsigned int>& sequence : {m_asked->idle, m_asked->power})
        if (sequence) xcb_discard_reply(connection, *sequence);
    m_asked.reset();
}

std::optional<std::uint64_t> KXX11IdleTime::idleMilliseconds() {
    if (!m_available) return std::nullopt;
    dropAsked();
    return answer(ask(true, false)).idleMilliseconds;
}

std::optional<KXDisplayPowerState> KXX11IdleTime::displayPower() {
    if (!m_displayPower) return std::nullopt;
    dropAsked();
    return answer(ask(false, true)).displayPower;
}

KXX11IdleTime::Reading KXX11IdleTime::readAsked() {
    if (!m_available && !m_displayPower) return {};
    // The answers to the last call's questions came long ago when calls are
    // a poll apart; only the first call waits for them.
    const Reading reading = answer(m_asked ? *m_asked : ask(true, true));
    m_asked = ask(true, true);
    return reading;
}
