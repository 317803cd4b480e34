#pragma once
// The end of the process: every request to quit (menu, closing the login
// window before a login, SIGTERM, SIGINT, a change of account) comes to
// terminate(), which asks applicationShouldTerminate(). With a transfer
// running (status 2) the quit sheet decides; otherwise, while signed in, the
// stream is ended first (the core sends the unavailable presence and the
// stream's end, and the lines that still arrive are read and stored until
// the service closes the connection, a few seconds at most; from its start
// KXQuitUnderWay tells the rooms that the process is on its way out, and a
// quit given up says it no longer is); then the data
// is saved, writes the stores could not commit bring up their sheet, the
// user defaults are synchronised, the roster cache is written, the reopen
// socket is closed, a new instance is started when one is wanted, and the
// event loop ends. The application delegate owns one and forwards its quit
// methods here.
//
// A quit by a signal (SIGTERM, SIGINT: a session's logout, a service
// manager) asks nobody, since nobody may be there to answer, and it always
// ends the process: running transfers are stopped as the quit sheet's
// "True" does, the writes the stores could not save are logged with where
// they are kept (a journal) or that they are lost, and a question already
// up (the transfers' sheet, the unsaved writes' Retry / Quit Anyway) is
// taken back and answered as its quit.
//
// Main thread only.
#include <cstdint>
#include <functional>
#include <memory>

class KXAppAvailabilityCore;
class KXRelauncher;
class KXServiceCenter;
class KXShellAlerts;

namespace platform {
class UserDefaults;
}  // namespace platform

class KXAppQuitSequence {
public:
    enum TerminateReply { TerminateCancel = 0, TerminateNow = 1, TerminateLater = 2 };

    // What the quit works with. Every pointer is not owned and outlives the
    // sequence; null ones fall back to the process's own (standard user
    // defaults, the service centre, the core's proxy) or to nothing (no
    // sheet, no relaunch); empty functions do nothing.
    struct Environment {
        platform::UserDefaults* defaults = nullptr;
        KXServiceCenter* serviceCenter = nullptr;
        KXShellAlerts* alerts = nullptr;
        KXRelauncher* relauncher = nullptr;
        // The connection state, and the stream's end.
        KXAppAvailabilityCore* availabilityCore = nullptr;
        // Ends the event loop (after everything else of the end has run).
        std::function<void()> quitApplication;
        // Closes the single-instance socket before a new instance starts.
        std::function<void()> releaseSingleInstance;
        // Once the stores are flushed: true when their sheet about writes
        // still unsaved is queued (its answer replies to the quit); with
        // false (a quit by a signal) it only logs them, and answers false.
        std::function<bool(bool mayAsk)> askAboutUnstoredWrites;
        // The last steps before the end (the input monitors go, the roster
        // cache is written).
        std::function<void()> applicationWillTerminate;
        // Takes the sheet about unsaved writes back when it is asked or
        // shown (true), logging what it was about.
        std::function<bool()> withdrawUnstoredWritesQuestion;
    };

    explicit KXAppQuitSequence(Environment environment);
    KXAppQuitSequence(const KXAppQuitSequence&) = delete;
    KXAppQuitSequence& operator=(const KXAppQuitSequence&) = delete;

    // The one way to ask the process to end.
    void terminate();
    // The way a quit signal asks it: the same end, asking nobody (above).
    void terminateBySignal();
    bool bySignal() const { return m_bySignal; }
    TerminateReply applicationShouldTerminate();
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    // The transfers stopped after the quit sheet's "True".
    void handlerCancelAllFileTransferFinished();
    // A new instance starts once this one has ended.
    void switchAccount();
    // Writes the roster cache on the core's default queue while the main
    // thread waits (when the core has a roster to write).
    void writeRosterCache();

    bool terminationPending() const { return m_terminationPending; }
    bool restart() const { return m_restart; }
    void setRestart(bool restart) { m_restart = restart; }

private:
    platform::UserDefaults& defaults() const;
    KXServiceCenter& serviceCenter() const;
    KXAppAvailabilityCore& availabilityCore() const;
    bool askAboutUnstoredWrites();
    void showQuitSheet();
    void finishTermination();
    // Ends the stream (the core keeps reading until the service closes
    // it), then saves and ends the application.
    void endStreamThenTerminate();

    Environment m_env;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_restart = false;
    bool m_terminationPending = false;
    bool m_terminated = false;
    bool m_bySignal = false;
    // The transfers' quit sheet while it is up (its ticket; asked: queued).
    bool m_quitSheetAsked = false;
    std::uint64_t m_quitSheetTicket = 0;
};
