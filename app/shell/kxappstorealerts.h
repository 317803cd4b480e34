#pragma once
// The stores' faults as the person meets them: each alert of the stores is a
// "System Message" naming the folder or the files (one sheet per folder while
// its stores cannot write, taken back once they write again), the main
// window's mark while messages cannot be saved, and the question at quit
// while some are still unsaved. Beside them, the core's word that chat
// pictures wait for room on the account's disk (KXPictureDiskLow): one
// sheet while they wait, taken back once they are fetched again. The
// application delegate owns one and installs it at start-up.
//
// Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/storage/kxcoredatastorage.h"

#include "app/common/kxalivetoken.h"

class KXShellAlerts;
struct KXPictureDiskLow;
class KXShellMainWindow;

namespace platform {
class UserDefaults;
}  // namespace platform

namespace storage {
struct Alert;
}  // namespace storage

class KXAppStoreAlerts {
public:
    // What the alerts work with. Every pointer is not owned and outlives
    // them; null ones fall back to the process's own (standard user
    // defaults) or to nothing (no sheets); empty functions answer no window
    // and do nothing.
    struct Environment {
        KXShellAlerts* alerts = nullptr;
        platform::UserDefaults* defaults = nullptr;
        // The main window's controller, once made: it shows the mark.
        std::function<KXShellMainWindow*()> mainWindowController;
        // The answer to the quit that waits for the unsaved writes' sheet.
        std::function<void(bool)> replyToApplicationShouldTerminate;
    };

    explicit KXAppStoreAlerts(Environment environment);
    ~KXAppStoreAlerts();
    KXAppStoreAlerts(const KXAppStoreAlerts&) = delete;
    KXAppStoreAlerts& operator=(const KXAppStoreAlerts&) = delete;

    // Makes this object the handler of the stores' alerts while it lives,
    // and the observer of the core's word on the pictures' disk.
    void installStoreAlerts();
    // Pictures wait for room on the disk (one unasked sheet while they do),
    // or are fetched again (the sheet taken back).
    void pictureDiskLow(const KXPictureDiskLow& notice);
    // A store's alert: a system alert naming the folder (the one of writes
    // that fail is taken back once they succeed), and while writes fail, or
    // a damaged file is read back, the main window's mark.
    void storeAlert(const storage::Alert& alert);
    // The main window's mark: writes that fail first, then a file read
    // back; empty while every store writes and none reads back.
    std::string storeWarning() const;
    // Gives the main window its mark.
    void showStoreWarning();
    // At quit, once the stores are flushed: when some still hold writes the
    // sheet that asks whether to retry or to quit is queued (true) and the
    // quit waits for its answer. Without `mayAsk` (a quit by a signal, which
    // nobody may be there to answer) nothing is asked: the log names what
    // is unsaved and where it is kept, or that it is lost, and the quit goes
    // on (false).
    bool askAboutUnstoredWrites(bool mayAsk = true);
    // The sheet of askAboutUnstoredWrites, if it is asked or shown, is taken
    // back (its completion never runs) and what it was about is logged as
    // at a quit that does not ask. True when there was one: the quit is the
    // caller's to go on with.
    bool withdrawUnstoredWritesQuestion();
    // The stores flushed (their journals take what they can), and what they
    // still hold named in the log: each store's writes, how many a journal
    // keeps (and where) and how many are lost. Any thread: the quit's
    // backstop runs it when the main loop no longer answers.
    static void logUnstoredWrites();

private:
    static void logUnstoredWrites(const std::vector<KXCoreDataStorage::Unstored>& unstored);
    platform::UserDefaults& defaults() const;

    Environment m_env;
    KXAliveToken m_alive;
    // The stores that cannot write, by class name: their folder and mark;
    // and the one sheet of each folder (to withdraw once all of its stores
    // write again).
    struct StoreTrouble {
        std::string folder;
        std::string mark;
    };
    std::map<std::string, StoreTrouble> m_storeTroubles;
    std::map<std::string, std::uint64_t> m_storeSheets;
    // The stores reading back a damaged file: the mark said while none
    // fails to write.
    std::map<std::string, std::string> m_readingBack;
    // The folders whose files were made again, while their sheet is up.
    std::set<std::string> m_goneSheets;
    bool m_storeAlertsInstalled = false;
    std::uint64_t m_pictureDiskObserver = 0;
    // The sheet of pictures waiting for room, while it is up.
    std::optional<std::uint64_t> m_pictureDiskSheet;
    // The question at quit: asked (its sheet queued on a later turn), its
    // ticket once shown; a new generation drops a question asked before.
    bool m_questionAsked = false;
    std::uint64_t m_questionTicket = 0;
    std::uint64_t m_questionGeneration = 0;
};
