#pragma once
// The offline file-transfer window as the main window uses it: its lists are
// loaded when the main window controller is made, and it is shown on
// request. Until the window comes, both only count.
class KXFiletransferWindowController {
public:
    virtual ~KXFiletransferWindowController() = default;
    virtual void loadData() { ++m_loads; }
    virtual void showWindow() { ++m_shown; }
    int timesLoaded() const { return m_loads; }
    int timesShown() const { return m_shown; }

private:
    int m_loads = 0;
    int m_shown = 0;
};
