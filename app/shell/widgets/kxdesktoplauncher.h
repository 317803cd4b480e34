#pragma once
// The desktop's default programs for pages and files: xdg-open when it is on
// the PATH, else Qt's desktop services (which look for a browser of their
// own). Qt starts xdg-open and reports success whatever it answers, so a
// desktop without a browser for the page would open nothing and say nothing;
// here xdg-open is started as a child of its own and its exit status is
// read: a status other than 0 means no program took the page or file.
//
// xdg-open may wait for the program it started (a browser that was not
// running yet keeps it until the browser ends): once it has run for
// `settle`, the page counts as taken. Programs still running when the
// launcher goes keep running (in a session of their own, so the terminal's
// signals to kx do not reach them). Main thread only.
#include <QObject>

#include <chrono>
#include <string>
#include <vector>

#include "app/common/kxdesktopopener.h"

class KXDesktopProgramLauncher final : public QObject, public KXDesktopLauncher {
public:
    explicit KXDesktopProgramLauncher(std::chrono::milliseconds settle = std::chrono::seconds(10),
                                      QObject* parent = nullptr);
    ~KXDesktopProgramLauncher() override;

    void launchUrl(const std::string& url, Done done) override;
    void launchFile(const std::string& path, Done done) override;

private:
    void launch(const std::string& argument, bool isFile, Done done);
    void watch(int pid, int pidFd, Done done);

    std::chrono::milliseconds m_settle;
    // The pid descriptors of the xdg-open children still watched.
    std::vector<int> m_watched;
};
