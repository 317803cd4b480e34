#pragma once
// The About window of the application menu: one window for the process,
// made on the first showing, shown again as it is after being closed. Its
// version line is "For Linux %s (build %ld)" (localized) with the core's
// client version and build number as they were when the window was made;
// below it the company line.
//
// The window comes from the window maker that the widget layer installs;
// without one (controller tests) the controller works on a window given
// with setWindow(). Main thread only.
#include <functional>
#include <memory>
#include <string>

class KXMenuAboutWindow;

class KXMenuAboutWindowController {
public:
    using WindowMaker = std::function<std::unique_ptr<KXMenuAboutWindow>(KXMenuAboutWindowController&)>;

    KXMenuAboutWindowController() = default;
    ~KXMenuAboutWindowController();
    KXMenuAboutWindowController(const KXMenuAboutWindowController&) = delete;
    KXMenuAboutWindowController& operator=(const KXMenuAboutWindowController&) = delete;

    static KXMenuAboutWindowController& shareInstance();
    static void setWindowMaker(WindowMaker maker);
    static bool hasWindowMaker();

    // A window made elsewhere (not owned); it is set up at once.
    void setWindow(KXMenuAboutWindow* window);
    KXMenuAboutWindow* window() const { return m_window; }

    // Makes and sets up the window on the first call, then shows it.
    void showWindow();
    // The close button.
    void performClose();

    static std::string versionText();

private:
    void windowDidLoad();

    std::unique_ptr<KXMenuAboutWindow> m_ownedWindow;
    KXMenuAboutWindow* m_window = nullptr;
};
