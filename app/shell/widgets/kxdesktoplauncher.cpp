#include "app/shell/widgets/kxdesktoplauncher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

extern char** environ;

namespace {

// xdg-open with the one argument, in a session of its own, with the signals
// a program expects (kx's mask and ignored signals are not handed on); -1
// when it could not be started.
pid_t kxLauncherSpawn(const std::string& program, const std::string& argument) {
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return -1;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGTERM, SIGQUIT}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    std::string programText = program;
    std::string argumentText = argument;
    char* argv[] = {programText.data(), argumentText.data(), nullptr};
    pid_t pid = -1;
    const int result = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    return result == 0 ? pid : -1;
}

}  // namespace

KXDesktopProgramLauncher::KXDesktopProgramLauncher(std::chrono::milliseconds settle, QObject* parent)
    : QObject(parent), m_settle(settle) {}

KXDesktopProgramLauncher::~KXDesktopProgramLauncher() {
    // The notifiers go with this object; the children go on.
    for (int fd : m_watched) ::close(fd);
}

void KXDesktopProgramLauncher::launchUrl(const std::string& url, Done done) { launch(url, false, std::move(done)); }

void KXDesktopProgramLauncher::launchFile(const std::string& path, Done done) { launch(path, true, std::move(done)); }

void KXDesktopProgramLauncher::launch(const std::string& argument, bool isFile, Done done) {
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (xdgOpen.isEmpty()) {
        const QString text = QString::fromStdString(argument);
        done(QDesktopServices::openUrl(isFile ? QUrl::fromLocalFile(text) : QUrl(text, QUrl::StrictMode)));
        return;
    }
    const pid_t pid = kxLauncherSpawn(xdgOpen.toStdString(), argument);
    if (pid <= 0) {
        done(false);
        return;
    }
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidFd < 0) {
        // A kernel without process descriptors: the child is only reaped.
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
        done(true);
        return;
    }
    watch(pid, pidFd, std::move(done));
}

void KXDesktopProgramLauncher::watch(int pid, int pidFd, Done done) {
    m_watched.push_back(pidFd);
    // Answered once: by the exit, or by the settle time, whichever is first.
    auto pending = std::make_shared<Done>(std::move(done));
    auto answer = [pending](bool opened) {
        if (!*pending) return;
        Done once = std::move(*pending);
        *pending = nullptr;
        once(opened);
    };
    auto* notifier = new QSocketNotifier(pidFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, notifier, pid, pidFd, answer] {
        int status = 0;
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == 0) return;
        // Reaped here, or (-1) already by someone else: either way it has
        // ended, and its descriptor would stay readable for good.
        notifier->setEnabled(false);
        notifier->deleteLater();
        m_watched.erase(std::remove(m_watched.begin(), m_watched.end(), pidFd), m_watched.end());
        ::close(pidFd);
        answer(reaped != pid || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    });
    QTimer::singleShot(m_settle, this, [answer] { answer(true); });
}
