#pragma once
// Web pages and files handed to the desktop: the pages the core opens
// (webmail, applications, the update download: platform::UrlOpener), the
// links and pictures of the chat log. A KXDesktopLauncher (the desktop's
// default programs, widgets/kxdesktoplauncher.h; tests use a fake) says
// whether a program took the page or file; when none did, a "system Message"
// sheet on the main window names it, since nothing else would tell the
// person why nothing opened. A page is named by its scheme and host only:
// the sign-on pages carry the session key and the user's name in their
// query, which neither the sheet nor the log shows. Each page's outcome is
// posted as a KXDesktopPageHandled (app/common/kxcommonnotices.h), so that
// what waits for the page (the mail badge) learns it.
//
// Main thread only.
#include <functional>
#include <memory>
#include <string>

class KXShellAlerts;

class KXDesktopLauncher {
public:
    // Called once, on the main thread, possibly inside the launch call.
    using Done = std::function<void(bool opened)>;
    virtual ~KXDesktopLauncher() = default;
    // An absolute URL for the desktop's default browser (or the program of
    // its scheme).
    virtual void launchUrl(const std::string& url, Done done) = 0;
    // An absolute path of a local file for its default program.
    virtual void launchFile(const std::string& path, Done done) = 0;
};

class KXDesktopOpener {
public:
    KXDesktopOpener(KXDesktopLauncher& launcher, KXShellAlerts& alerts);
    // Uninstalls itself when it is the installed one; a launch still running
    // then reports to nobody.
    ~KXDesktopOpener();
    KXDesktopOpener(const KXDesktopOpener&) = delete;
    KXDesktopOpener& operator=(const KXDesktopOpener&) = delete;

    // A page that is not an absolute URL is not handed on; like a page no
    // program took, the alert names it.
    void openPage(const std::string& url);
    // The alert names the file by its name; a relative path is not handed
    // on.
    void openFile(const std::string& path);

    // Makes this the process's opener and the core's URL opener
    // (platform::UrlOpener, which calls openPage); null removes both.
    static void install(KXDesktopOpener* opener);
    static KXDesktopOpener* installed();

    // "https://mail.example.com" for any page of that host, "mailto:a@b"
    // for a page without a host; for text that is no absolute URL, what
    // comes before its query or fragment.
    static std::string pageShownName(const std::string& url);

private:
    void notOpened(const std::string& format, const std::string& name);
    void pageHandled(bool opened, const std::string& url);

    KXDesktopLauncher& m_launcher;
    KXShellAlerts& m_alerts;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The installed opener's openPage and openFile; without one, the page or
// file is only named on standard error.
void kxOpenPageOnDesktop(const std::string& url);
void kxOpenFileOnDesktop(const std::string& path);
