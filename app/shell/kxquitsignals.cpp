// The self-pipe of SIGTERM and SIGINT.
#include "app/shell/kxquitsignals.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

namespace {
int gKXQuitSignalFds[2] = {-1, -1};

extern "C" void kxQuitSignalHandler(int) {
    const char byte = 1;
    const ssize_t written = ::write(gKXQuitSignalFds[0], &byte, 1);
    (void)written;
}

// Once the main loop has ended, the quit is under way: a repeated signal
// (a service manager or a shell sends several) must not cut short what is
// still being written. A caught signal goes back to its default at exec, so
// a relaunched program starts with the usual dispositions.
extern "C" void kxQuitUnderWayHandler(int) {}

// TERM and INT both to `handler`, restarting interrupted calls.
void kxCatchQuitSignals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}
}  // namespace

KXQuitSignals::KXQuitSignals(std::function<void()> onQuit, QObject* parent)
    : QObject(parent), m_onQuit(std::move(onQuit)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gKXQuitSignalFds) != 0) return;
    m_notifier = std::make_unique<QSocketNotifier>(gKXQuitSignalFds[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (::read(gKXQuitSignalFds[1], buffer, sizeof buffer) > 0) {
        }
        if (m_onQuit) m_onQuit();
    });
    kxCatchQuitSignals(kxQuitSignalHandler);
}

KXQuitSignals::~KXQuitSignals() {
    if (gKXQuitSignalFds[0] < 0) return;
    kxCatchQuitSignals(kxQuitUnderWayHandler);
    m_notifier.reset();
    ::close(gKXQuitSignalFds[0]);
    ::close(gKXQuitSignalFds[1]);
    gKXQuitSignalFds[0] = gKXQuitSignalFds[1] = -1;
}
