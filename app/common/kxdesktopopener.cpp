/*
 * Checks a page or file, passes it to the launcher and turns a refusal into a log line and an
 * alert. Page requests from the core arrive through platform::UrlOpener and kxOpenPageOnDesktop,
 * which look up the installed opener at call time. Both outcomes of a page also end in a posted
 * notice, while a file's success is silent.
 */
#include "app/common/kxdesktopopener.h"

#include <QFileInfo>
#include <QString>
#include <QUrl>

#include <iostream>

#include "app/common/kxcommonnotices.h"
#include "app/common/kxformat.h"
#include "app/common/kxshellalerts.h"
#include "app/common/kxtext.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/urlopener.h"

namespace {

// Not owned: the opener's destructor clears the pointer, so it does not outlive the object.
KXDesktopOpener*& kxDesktopOpenerInstalled() {
    static KXDesktopOpener* opener = nullptr;
    return opener;
}

}  // namespace

KXDesktopOpener::KXDesktopOpener(KXDesktopLauncher& launcher, KXShellAlerts& alerts)
    : m_launcher(launcher), m_alerts(alerts) {}

KXDesktopOpener::~KXDesktopOpener() {
    // Another opener may have been installed since; it must stay in place when this one goes.
    if (installed() == this) install(nullptr);
}

void KXDesktopOpener::openPage(const std::string& url) {
    // Read as a browser reads a typed address (a blank in a mail id the
    // service sent is no reason to refuse), handed on as it stands.
    const QUrl parsed(QString::fromStdString(url), QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.isRelative()) {
        // A refused page is reported like a failed launch, so whoever waits for the notice still
        // gets an answer.
        pageHandled(false, url);
        return;
    }
    // The launcher may answer after this object is gone. The weak pointer expires with m_alive, so
    // the callback checks it before touching this; url is captured by value for the same reason.
    std::weak_ptr<bool> alive = m_alive;
    m_launcher.launchUrl(url, [this, alive, url](bool opened) {
        if (alive.lock()) pageHandled(opened, url);
    });
}

void KXDesktopOpener::pageHandled(bool opened, const std::string& url) {
    if (!opened) notOpened("page can not be opened %@", pageShownName(url));
    // Posted after the alert has been requested, and for success as well as failure.
    platform::post(platform::NotificationCenter::defaultCenter(), KXDesktopPageHandled{opened});
}

std::string KXDesktopOpener::pageShownName(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::TolerantMode);
    if (parsed.isValid() && !parsed.isRelative()) {
        QString name = parsed.scheme() + QLatin1Char(':');
        // A page without a host ("mailto:boss@example.com") by its path.
        name += parsed.host().isEmpty() ? parsed.path(QUrl::FullyEncoded)
                                        : QStringLiteral("//") + parsed.host(QUrl::FullyEncoded);
        return name.toStdString();
    }
    // Without "?" or "#" the search gives npos and the whole text is kept; "page?k=1" gives
    // "page".
    return url.substr(0, url.find_first_of("?#"));
}

void KXDesktopOpener::openFile(const std::string& path) {
    const QString name = QFileInfo(QString::fromStdString(path)).fileName();
    if (!QFileInfo(QString::fromStdString(path)).isAbsolute()) {
        notOpened("file can not be opened %@", name.toStdString());
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    m_launcher.launchFile(path, [this, alive, name = name.toStdString()](bool opened) {
        if (!opened && alive.lock()) notOpened("file can not be opened %@", name);
    });
}

void KXDesktopOpener::notOpened(const std::string& format, const std::string& name) {
    std::cerr << "kx: not opened (no program took it): " << name << std::endl;
    // The format is a text key looked up by kxText; the name goes in as an argument, so a "%@"
    // inside a file name is not expanded.
    m_alerts.showSheetModalForWindow(kxText("system Message"), KXFormat::format(kxText(format), {name}), std::string(),
                                     std::string(), {});
}

void KXDesktopOpener::install(KXDesktopOpener* opener) {
    kxDesktopOpenerInstalled() = opener;
    // The lambda captures no opener, so the core's hook holds no pointer that could dangle.
    if (opener)
        platform::UrlOpener::setOpener([](const std::string& url) { kxOpenPageOnDesktop(url); });
    else
        platform::UrlOpener::setOpener({});
}

KXDesktopOpener* KXDesktopOpener::installed() { return kxDesktopOpenerInstalled(); }

void kxOpenPageOnDesktop(const std::string& url) {
    if (KXDesktopOpener* opener = KXDesktopOpener::installed())
        opener->openPage(url);
    else
        std::cerr << "kx: no desktop opener; page not opened: " << KXDesktopOpener::pageShownName(url) << std::endl;
}

void kxOpenFileOnDesktop(const std::string& path) {
    if (KXDesktopOpener* opener = KXDesktopOpener::installed())
        opener->openFile(path);
    else
        std::cerr << "kx: no desktop opener; file not opened: " << path << std::endl;
}
