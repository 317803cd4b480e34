#pragma once
// The offline file-transfer window as the main window uses it: its lists are
// loaded when the main window controller is made, and it is shown on
// request; an upload's session is handed to it to be listed and started.
// Until the window comes, it only counts and keeps the sessions.
#include <memory>
#include <vector>

class KXFileTransferSession;

class KXFiletransferWindowController {
public:
    virtual ~KXFiletransferWindowController() = default;
    virtual void loadData() { ++m_loads; }
    virtual void showWindow() { ++m_shown; }
    // Lists the session, shows the window and starts the upload.
    virtual void startFiletransfer(const std::shared_ptr<KXFileTransferSession>& session) {
        m_started.push_back(session);
    }
    int timesLoaded() const { return m_loads; }
    int timesShown() const { return m_shown; }
    const std::vector<std::shared_ptr<KXFileTransferSession>>& startedSessions() const { return m_started; }

private:
    int m_loads = 0;
    int m_shown = 0;
    std::vector<std::shared_ptr<KXFileTransferSession>> m_started;
};
