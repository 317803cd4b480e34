// KXX11IdleTime: the X server's idle time through the screen saver
// extension, on an XCB connection of its own. The extension's one request is
// written here from the protocol, so that an answer can be asked for on one
// poll and read on the next without a round trip that waits.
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

}  // namespace

KXX11IdleTime::KXX11IdleTime(const std::string& displayName) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    m_connection = connection;
    if (xcb_connection_has_error(connection)) return;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &kxScreenSaverExtension);
    if (!extension || !extension->present) return;
    xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (; screen.rem && screenNumber > 0; --screenNumber) xcb_screen_next(&screen);
    if (!screen.rem) return;
    m_root = screen.data->root;
    m_available = true;
}

KXX11IdleTime::~KXX11IdleTime() {
    // An answer still owed is dropped with the connection.
    if (m_connection) xcb_disconnect(static_cast<xcb_connection_t*>(m_connection));
}

unsigned int KXX11IdleTime::ask() const {
    auto* connection = static_cast<xcb_connection_t*>(m_connection);
    xcb_protocol_request_t request{2, &kxScreenSaverExtension, kxScreenSaverQueryInfo, 0};
    KXScreenSaverQueryInfoRequest out{};
    out.drawable = m_root;
    // XCB writes its own header into the two parts before the ones given.
    iovec parts[4] = {};
    parts[2].iov_base = &out;
    parts[2].iov_len = sizeof out;
    const unsigned int sequence = xcb_send_request(connection, XCB_REQUEST_CHECKED, parts + 2, &request);
    xcb_flush(connection);
    return sequence;
}

std::optional<std::uint64_t> KXX11IdleTime::answer(unsigned int sequence) const {
    auto* connection = static_cast<xcb_connection_t*>(m_connection);
    xcb_generic_error_t* error = nullptr;
    void* reply = xcb_wait_for_reply(connection, sequence, &error);
    std::free(error);
    if (!reply) return std::nullopt;
    const std::uint64_t idle = static_cast<const KXScreenSaverQueryInfoReply*>(reply)->msSinceUserInput;
    std::free(reply);
    return idle;
}

std::optional<std::uint64_t> KXX11IdleTime::idleMilliseconds() const {
    if (!m_available) return std::nullopt;
    if (m_asked) {
        // The answer owed is not needed: XCB drops it when it comes.
        xcb_discard_reply(static_cast<xcb_connection_t*>(m_connection), *m_asked);
        m_asked.reset();
    }
    return answer(ask());
}

std::optional<std::uint64_t> KXX11IdleTime::idleMillisecondsAsked() {
    if (!m_available) return std::nullopt;
    // The answer to the last call's question came long ago when calls are
    // a poll apart; only the first call waits for one.
    const std::optional<std::uint64_t> idle = answer(m_asked ? *m_asked : ask());
    m_asked = ask();
    return idle;
}
