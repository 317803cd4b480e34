#pragma once
// The transfer window's controller: the current list (waiting and running
// transfers, and those that ended since the recent list was last shown) and
// the recent list (ended transfers, newest first), each a list of transfer
// rows (KXFileTransferRecord); the sessions of the current rows; the
// commands of the rows' buttons and the two context menus; and the
// notifications through which the main window learns how each transfer
// ended. No widgets: the window is a KXFiletransferWindow, the table reads
// the rows through model().
//
// The lists are the service centre's own (fileTransferList,
// fileTransferRecentList, fileTransferSessionList), changed in place; the
// centre writes them when the application quits. Row i of the current list
// belongs to session i: every change adds or removes both together.
//
// Sessions report through their "status" and "totalBytes"; the controller
// turns the reports into row changes on a later turn of the main loop, one
// step per session and turn however fast the counts come (the step takes
// the latest count; a count equal to the size still finishes the row). A
// row's first final status (2 Finished, 3 Cancelled, 5 Failed, 6 File
// missing) stands: a later one changes nothing, posts nothing, and does not
// enter the recent list again. Reports of sessions no longer listed are
// dropped, and an upload is started 0.5 s after it was listed only while
// its row is still listed and Ready.
//
// A failed download stays in the current list (also across runs) while
// its session can go on from what it received: its row says why it failed
// (the "reason"), and its action button retries it (the failure leaves the
// recent list; the row is Transferring again and may end once more). Only
// "removeAllList" or "removeFromeList" take it out. No other ended row has
// anything for the action button to do, and its line shows none
// (KXFileTransferCellView); a failed upload's line keeps the finder button,
// which shows its file.
//
// A line's action button turns from start ("download", "upload", "retry")
// to cancel under the pointer when its transfer starts: a click on it
// within the desktop's double-click interval after that cancels nothing (the
// second click of a double click on "download" cancelled the download it
// had just started, and a cancelled download offers no retry).
//
// The controller holds a session only while its row is in the current
// list: a row removed, or moved out with the ended rows, lets its session
// go (a session that ended has let go of its work already, but for a failed
// download that can go on).
//
// Notifications: observes "cancelAllFileTransfer" (KXCancelAllFileTransfers)
// from the window's first showing on (the running transfers are cancelled;
// for the quit, "stopAllTransferFinished" follows 2.0 s later whether or
// not they stopped); posts the notice of each listed transfer's end
// (kxfiletransfernotices.h) with the transfer, and a failed download's reason.
//
// Main thread only; every delay goes through platform::MainLoop.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/filetransfer/kxfiletransfernotices.h"
#include "app/storage/services/kxfiletransfer.h"
#include "platform/notificationcenter.h"
#include "platform/value.h"

class KXFileTransferListModel;
class KXServiceCenter;

// The window as its controller sees it; the widget implements it.
class KXFiletransferWindow {
public:
    enum class Menu { Session, Current };  // the recent list's, the current list's
    // A context menu to pop up where the right click was; which items are
    // enabled ("removeAllList" always is).
    struct MenuState {
        Menu menu = Menu::Current;
        bool open = false;
        bool showInFinder = false;
        bool stop = false;
        bool removeFromeList = true;
        bool removeAllList = true;
    };

    virtual ~KXFiletransferWindow() = default;
    // Brings the window to the front (loading it on the first call).
    virtual void showWindow() = 0;
    // The toolbar items' images: the current list's highlighted or the
    // recent list's.
    virtual void setToolbarImages(bool currentShown) = 0;
    virtual void setSelectedToolbarItem(const std::string& identifier) = 0;
    virtual void popUpMenu(const MenuState& menu) = 0;
};

class KXFiletransferWindowController {
public:
    static constexpr std::chrono::milliseconds kUploadStartDelay{500};
    static constexpr std::chrono::milliseconds kRemoveAllDelay{1500};
    static constexpr std::chrono::milliseconds kStopAllFinishedDelay{2000};
    static constexpr std::chrono::milliseconds kDoubleClickInterval{400};

    using Sessions = std::vector<std::shared_ptr<KXFileTransferSession>>;

    struct Environment {
        // Null: the process's.
        KXServiceCenter* serviceCenter = nullptr;
        platform::NotificationCenter* notificationCenter = nullptr;
        // A file opened with its default application; revealed in the file
        // manager. Empty: nothing happens.
        std::function<void(const std::string& path)> openFile;
        std::function<void(const std::string& path)> revealFile;
        // Whether a chosen item still exists (empty: the file system).
        std::function<bool(const std::string& path)> fileExists;
        // The trace lines; empty: standard error.
        std::function<void(const std::string& line)> trace;
        // The desktop's double-click interval; empty: kDoubleClickInterval.
        std::function<std::chrono::milliseconds()> doubleClickInterval;
    };

    // Where a stop command came from: a row's button, a menu item, or
    // anything else (which stops nothing).
    enum class Sender { RowView, MenuItem, Other };

    KXFiletransferWindowController();
    explicit KXFiletransferWindowController(Environment environment);
    ~KXFiletransferWindowController();
    KXFiletransferWindowController(const KXFiletransferWindowController&) = delete;
    KXFiletransferWindowController& operator=(const KXFiletransferWindowController&) = delete;

    // ---- what the main window calls ----
    // Takes the three lists from the service centre, drops unpaired rows,
    // observes the sessions, moves ended rows out of the current list and
    // builds the menus. Once, right after construction.
    void loadData();
    // Lists the session as a new Ready row at the top of the current list,
    // which the window shows from now on (also when the recent list was
    // shown); on a later turn shows the window, and starts an upload 0.5 s
    // after that. A download waits for the user. Null: nothing.
    void startFiletransfer(const std::shared_ptr<KXFileTransferSession>& session);
    // Loads the window on the first call, then brings it to the front.
    void showWindow();

    // ---- the window (not owned; null: none) ----
    void setWindow(KXFiletransferWindow* window);
    KXFiletransferWindow* window() const { return m_window; }
    bool isWindowLoaded() const { return m_windowLoaded; }
    void setOpenFile(std::function<void(const std::string& path)> openFile) { m_env.openFile = std::move(openFile); }
    void setRevealFile(std::function<void(const std::string& path)> reveal) { m_env.revealFile = std::move(reveal); }
    void setTrace(std::function<void(const std::string& line)> trace) { m_env.trace = std::move(trace); }
    void setDoubleClickInterval(std::function<std::chrono::milliseconds()> interval) {
        m_env.doubleClickInterval = std::move(interval);
    }
    // The rows of the shown list for the table.
    KXFileTransferListModel& model() { return *m_model; }

    // ---- commands ----
    void showCurrent();
    void showRecent();
    // A right-button release over row `row` of the shown list (-1: below
    // the rows): keeps it as the selected row and pops up that list's menu.
    void rightMouseUp(std::int64_t row);
    void openFile();
    void openWithFinder();
    // Row `row` is the sender's row for a row-view sender.
    void stopTransfer(Sender sender, std::int64_t row = -1);
    void removeFromeList();
    void removeAllList();
    // The row's action button (start, cancel, or retry a failed download)
    // and finder button (reveal, or decline an offered download); `row` in
    // the shown list, -1: none.
    void mainAction(std::int64_t row);
    void showFileInFinder(std::int64_t row);
    // Cancels every running session.
    void stopAllTransfer();
    void handlercancelAllFileTransfer(const KXCancelAllFileTransfers& notice);
    // Removes every ended row, with its session, from the current list, but
    // the failed downloads that can go on.
    void removeFinishTransfer();

    // ---- state ----
    bool isRecent() const { return m_isRecent; }
    std::int64_t selectedRow() const { return m_selectedRow; }
    const platform::Array& files() const;
    const platform::Array& recentFiles() const;
    const Sessions& sessionArray() const;
    // The rows of the shown list.
    const platform::Array& shownRows() const { return m_isRecent ? recentFiles() : files(); }
    // Whether row `row` of the shown list is a failed download whose session
    // can go on, so that its action button retries it (a row of the recent
    // list has no session).
    bool offersRetry(std::int64_t row) const;
    // The menus as built by loadData: (key, enabled) per item.
    const std::vector<std::string>& sessionMenuKeys() const { return m_sessionMenuKeys; }
    const std::vector<std::string>& currentMenuKeys() const { return m_currentMenuKeys; }

    // How often the main window loaded and showed it, and every session
    // handed over, in order, without keeping it (the main window's tests
    // read these).
    int timesLoaded() const { return m_loads; }
    int timesShown() const { return m_shown; }
    using SessionHistory = std::vector<std::weak_ptr<KXFileTransferSession>>;
    const SessionHistory& startedSessions() const { return m_started; }

private:
    void bindLists();
    KXServiceCenter& serviceCenter() const;
    platform::NotificationCenter& notificationCenter() const;
    void windowDidLoad();
    void observe(const std::shared_ptr<KXFileTransferSession>& session);
    void unobserve(const KXFileTransferSession* session);
    void onSessionReport(const std::shared_ptr<KXFileTransferSession>& session, KXFileTransferSession::Key key,
                         std::uint64_t value);
    void setCompleted(std::uint64_t completed, const std::shared_ptr<KXFileTransferSession>& session);
    void setStatus(std::int64_t status, const std::shared_ptr<KXFileTransferSession>& session);
    // Runs the posted step while this controller lives.
    void post(std::function<void()> task);
    void postAfter(std::chrono::milliseconds delay, std::function<void()> task);
    std::int64_t indexOfSession(const KXFileTransferSession* session) const;
    void trace(const std::string& line) const;
    void removeCurrentRowAt(std::size_t index);
    void removeEndedRows(bool failedDownloadsToo);
    // Whether current row `index` is a failed download that can go on; going on.
    bool canRetry(std::size_t index) const;
    void retry(std::size_t index);
    void insertRecentRow(platform::Value row);
    void rowChanged(std::size_t index);
    bool fileExists(const std::string& path) const;
    // The session's action button now cancels; whether that happened
    // within the double-click interval.
    void actionTurnedToCancel(const KXFileTransferSession* session);
    bool actionTurnedJustNow(const KXFileTransferSession* session) const;

    Environment m_env;
    KXFiletransferWindow* m_window = nullptr;
    bool m_windowLoaded = false;
    platform::Array* m_files = nullptr;
    platform::Array* m_recentFiles = nullptr;
    Sessions* m_sessionArray = nullptr;
    std::map<const KXFileTransferSession*, KXFileTransferSession::ObserverToken> m_observations;
    // The latest count of each session whose row step is queued.
    std::map<const KXFileTransferSession*, std::uint64_t> m_pendingCounts;
    // When each listed session's action button turned to cancel.
    std::map<const KXFileTransferSession*, std::chrono::steady_clock::time_point> m_turnedToCancel;
    std::unique_ptr<KXFileTransferListModel> m_model;
    std::vector<std::string> m_sessionMenuKeys;
    std::vector<std::string> m_currentMenuKeys;
    std::int64_t m_selectedRow = -1;
    bool m_isRecent = false;
    platform::NotificationCenter::ObserverToken m_cancelAllObserver = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    int m_loads = 0;
    int m_shown = 0;
    SessionHistory m_started;
};
