// The self-pipe of SIGTERM and SIGINT.
#include "app/shell/kxquitsignals.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

namespace {
int gKXQuitSignalFds[2] = {-1, -1};
struct sigaction gKXQuitOldTerm {};
struct sigaction gKXQuitOldInt {};

extern "C" void kxQuitSignalHandler(int) {
    const char byte = 1;
    const ssize_t written = ::write(gKXQuitSignalFds[0], &byte, 1);
    (void)written;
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
    struct sigaction action {};
    action.sa_handler = kxQuitSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &gKXQuitOldTerm);
    ::sigaction(SIGINT, &action, &gKXQuitOldInt);
}

KXQuitSignals::~KXQuitSignals() {
    if (gKXQuitSignalFds[0] < 0) return;
    ::sigaction(SIGTERM, &gKXQuitOldTerm, nullptr);
    ::sigaction(SIGINT, &gKXQuitOldInt, nullptr);
    m_notifier.reset();
    ::close(gKXQuitSignalFds[0]);
    ::close(gKXQuitSignalFds[1]);
    gKXQuitSignalFds[0] = gKXQuitSignalFds[1] = -1;
}
