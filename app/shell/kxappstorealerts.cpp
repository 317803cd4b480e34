// KXAppStoreAlerts: the stores' faults as the person meets them: the system
// alerts naming the folder, the main window's mark while messages cannot be
// saved, and the question at quit while some are still unsaved.
#include "app/shell/kxappstorealerts.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "app/common/kxformat.h"
#include "app/common/kxshellalerts.h"
#include "app/common/kxshellmainwindow.h"
#include "app/common/kxtext.h"
#include "app/storage/kxcoredatastorage.h"
#include "app/storage/storagelog.h"
#include "core/services/picturenotices.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"

namespace {

// Purely lexical, with no look at the disk: "/data/u/history.db" gives "/data/u", and a bare file
// name gives an empty string.
std::string folderOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// What a store other than the messages' keeps, as the alerts name it; empty
// for the messages' stores (the history and the conversations list).
std::string storeSubject(const std::string& store) {
    if (store == "KXUserStorage") return kxText("store accounts");
    if (store == "KXContactStorage") return kxText("store contacts");
    return std::string();
}

// The alert's text and the mark of writes that fail, by their cause; for
// the messages' stores also where the writes held are kept: a journal, or
// only the running program.
std::pair<std::string, std::string> cannotWriteTexts(const storage::Alert& alert) {
    const std::string& folder = alert.folder.empty() ? alert.path : alert.folder;
    const std::string subject = storeSubject(alert.store);
    // These texts say nothing of a journal, so keptIn is not looked at for the accounts or
    // contacts.
    if (!subject.empty()) {
        switch (alert.cause) {
        case storage::Alert::Cause::DiskFull:
            return {KXFormat::format(kxText("store disk full of %@ %@"), {subject, folder}),
                    KXFormat::format(kxText("store mark disk full of %@ %@"), {subject, folder})};
        case storage::Alert::Cause::ReadOnly:
            return {KXFormat::format(kxText("store read only of %@ %@"), {subject, folder}),
                    KXFormat::format(kxText("store mark read only of %@ %@"), {subject, folder})};
        // Every other cause leaves the switch for the general text, the only one that carries the
        // alert's detail.
        default: break;
        }
        return {KXFormat::format(kxText("store cannot write of %@ %@ %@"), {subject, folder, alert.detail}),
                KXFormat::format(kxText("store mark cannot write of %@ %@"), {subject, folder})};
    }
    // Picks the second sentence: an empty keptIn takes the held text, which has no placeholder,
    // otherwise the kept text is filled with keptIn. A full disk without a journal thus reads
    // "store disk full %@" followed by "store held until room".
    const auto keptText = [&](const char* held, const char* kept) {
        return alert.keptIn.empty() ? kxText(held) : KXFormat::format(kxText(kept), {alert.keptIn});
    };
    switch (alert.cause) {
    case storage::Alert::Cause::DiskFull:
        return {KXFormat::format(kxText("store disk full %@"), {folder}) + " " +
                    keptText("store held until room", "store kept until room %@"),
                KXFormat::format(kxText("store mark disk full %@"), {folder})};
    case storage::Alert::Cause::ReadOnly:
        return {KXFormat::format(kxText("store read only %@"), {folder}) + " " +
                    keptText("store held until writable", "store kept until writable %@"),
                KXFormat::format(kxText("store mark read only %@"), {folder})};
    default: break;
    }
    return {KXFormat::format(kxText("store cannot write %@ %@"), {folder, alert.detail}) + " " +
                keptText("store held until it works", "store kept until it works %@"),
            KXFormat::format(kxText("store mark cannot write %@"), {folder})};
}

// An absent count and a count of zero differ: 12 names the number recovered, 0 says that none
// were, and no value means that no reading back is reported, so the cause picks the text.
std::string setAsideText(const storage::Alert& alert) {
    if (alert.recovered && *alert.recovered > 0)
        return KXFormat::format(kxText("store damaged set aside recovered %@ %@ %ld"),
                                {alert.path, alert.asidePath, *alert.recovered});
    if (alert.recovered)
        return KXFormat::format(kxText("store damaged set aside none recovered %@ %@"), {alert.path, alert.asidePath});
    // The texts of the messages' stores speak of messages; the others' of
    // the file alone.
    const bool messages = storeSubject(alert.store).empty();
    // Damage is tested first, so copied matters only for a file set aside for another cause. Each
    // key takes the same two arguments, the path and then the aside path.
    const char* key = nullptr;
    if (alert.cause == storage::Alert::Cause::Damaged)
        key = messages ? "store damaged set aside %@ %@" : "store damaged set aside of other %@ %@";
    else if (alert.copied)
        key = messages ? "store read only set aside %@ %@" : "store read only set aside of other %@ %@";
    else
        key = messages ? "store unreadable set aside %@ %@" : "store unreadable set aside of other %@ %@";
    return KXFormat::format(kxText(key), {alert.path, alert.asidePath});
}

}  // namespace

KXAppStoreAlerts::KXAppStoreAlerts(Environment environment) : m_env(std::move(environment)) {}

KXAppStoreAlerts::~KXAppStoreAlerts() {
    // The handler is one for the whole process, so it is cleared only if this object installed it;
    // otherwise another owner's handler would be lost.
    if (m_storeAlertsInstalled) storage::setAlertHandler({});
    if (m_pictureDiskObserver) platform::NotificationCenter::defaultCenter().removeObserver(m_pictureDiskObserver);
}

platform::UserDefaults& KXAppStoreAlerts::defaults() const {
    return m_env.defaults ? *m_env.defaults : platform::UserDefaults::standardUserDefaults();
}

void KXAppStoreAlerts::installStoreAlerts() {
    // The callbacks hold a plain this; the weak token lets them see that the object is gone before
    // they touch a member.
    std::weak_ptr<bool> alive = m_alive.weak();
    storage::setAlertHandler([this, alive](const storage::Alert& alert) {
        if (!alive.expired()) storeAlert(alert);
    });
    m_storeAlertsInstalled = true;
    // A second call sets the handler again but must not add a second observer, since only one id
    // is kept for the destructor to remove.
    if (!m_pictureDiskObserver)
        m_pictureDiskObserver = platform::observe<KXPictureDiskLow>(platform::NotificationCenter::defaultCenter(),
                                                                    [this, alive](const KXPictureDiskLow& notice) {
                                                                        if (!alive.expired()) pictureDiskLow(notice);
                                                                    });
}

void KXAppStoreAlerts::pictureDiskLow(const KXPictureDiskLow& notice) {
    if (!notice.low) {
        // An engaged optional holding 0 means that a sheet was asked for but there is no ticket to
        // withdraw; only a nonzero ticket is taken back.
        if (m_pictureDiskSheet && *m_pictureDiskSheet && m_env.alerts) m_env.alerts->withdrawSheet(*m_pictureDiskSheet);
        m_pictureDiskSheet.reset();
        return;
    }
    // Said once while the pictures wait; it takes none of the keys of
    // someone typing.
    if (m_pictureDiskSheet || !m_env.alerts) return;
    // One trailing slash is dropped for display: "/data/pics/" becomes "/data/pics", while "/"
    // alone stays as it is.
    const std::string folder = notice.folder.ends_with('/') && notice.folder.size() > 1
                                   ? notice.folder.substr(0, notice.folder.size() - 1)
                                   : notice.folder;
    m_pictureDiskSheet = m_env.alerts->showUnaskedSheet(
        kxText("system Message"),
        KXFormat::format(kxText("pictures wait for room %@ %@"), {folder, kxFileSizeText(notice.floorBytes)}),
        std::string(), std::string(), [this, alive = m_alive.weak()](int) {
            if (!alive.expired()) m_pictureDiskSheet.reset();
        });
}

void KXAppStoreAlerts::storeAlert(const storage::Alert& alert) {
    // A store's fault comes while the person may be typing: its sheet takes
    // none of their keys.
    const auto show = [this](const std::string& text) {
        if (m_env.alerts)
            m_env.alerts->showUnaskedSheet(kxText("system Message"), text, std::string(), std::string(), {});
    };
    switch (alert.kind) {
    case storage::Alert::Kind::FolderUnusable:
        show(KXFormat::format(kxText("folder unusable %@ %@"), {alert.path, alert.detail}));
        return;
    case storage::Alert::Kind::FileUnusable:
        show(KXFormat::format(kxText("store file unusable %@ %@"), {alert.path, alert.detail}));
        return;
    case storage::Alert::Kind::SetAside:
        // The count of a reading back ends it.
        if (alert.recovered && m_readingBack.erase(alert.store) > 0) showStoreWarning();
        show(setAsideText(alert));
        return;
    case storage::Alert::Kind::ReadingBack:
        // Keyed by store, so a later reading back of the same store replaces its mark instead of
        // adding one.
        m_readingBack[alert.store] = KXFormat::format(kxText("store mark reading back %@"), {alert.asidePath});
        showStoreWarning();
        return;
    case storage::Alert::Kind::FileGone: {
        // With an aside path the file was replaced, and each such alert gets its own sheet; the
        // grouping by folder below is for files that are simply gone.
        if (!alert.asidePath.empty()) {
            show(KXFormat::format(kxText("store file replaced %@ %@"), {alert.path, alert.asidePath}));
            return;
        }
        // A folder removed takes several stores' files: one sheet for it
        // while it is up.
        if (!m_goneSheets.insert(alert.folder).second) return;
        if (!m_env.alerts) return;
        // The completion runs after this call has returned, so it captures a copy of the folder,
        // not the alert.
        m_env.alerts->showUnaskedSheet(kxText("system Message"),
                                       KXFormat::format(kxText("store files gone %@"), {alert.folder}), std::string(),
                                       std::string(), [this, alive = m_alive.weak(), folder = alert.folder](int) {
                                           if (!alive.expired()) m_goneSheets.erase(folder);
                                       });
        return;
    }
    case storage::Alert::Kind::CannotWrite: {
        // One sheet for a folder, however many of its stores fail.
        const auto [text, mark] = cannotWriteTexts(alert);
        // A repeated alert overwrites the entry, so the mark follows the latest cause, for example
        // from a full disk to read only, even though no new sheet is shown.
        m_storeTroubles[alert.store] = {alert.folder, mark};
        // The entry outlives the sheet: closing the sheet does not erase it, so the folder is not
        // announced again until all its stores write. A ticket of 0 records that there was nobody
        // to show it.
        if (!m_storeSheets.contains(alert.folder))
            m_storeSheets[alert.folder] =
                m_env.alerts
                    ? m_env.alerts->showUnaskedSheet(kxText("system Message"), text, std::string(), std::string(), {})
                    : 0;
        showStoreWarning();
        return;
    }
    case storage::Alert::Kind::WritesAgain: {
        const auto found = m_storeTroubles.find(alert.store);
        // A store with no recorded trouble has nothing to take back, so neither sheet nor mark
        // changes.
        if (found == m_storeTroubles.end()) return;
        // Copied before the erase, which destroys the string in the map.
        const std::string folder = found->second.folder;
        m_storeTroubles.erase(found);
        // Checked after the erase, so only the other stores count. With two stores failing in one
        // folder, the first to recover leaves the sheet up and the second takes it down.
        const bool folderFails = std::any_of(m_storeTroubles.begin(), m_storeTroubles.end(),
                                             [&](const auto& trouble) { return trouble.second.folder == folder; });
        // Said and over: the sheet goes if it is still up.
        if (!folderFails) {
            const auto sheet = m_storeSheets.find(folder);
            if (sheet != m_storeSheets.end()) {
                if (sheet->second && m_env.alerts) m_env.alerts->withdrawSheet(sheet->second);
                m_storeSheets.erase(sheet);
            }
        }
        showStoreWarning();
        return;
    }
    }
}

std::string KXAppStoreAlerts::storeWarning() const {
    // The map is ordered by store name, not by time: with KXUserStorage and KXContactStorage both
    // failing, the contacts' mark is shown.
    if (!m_storeTroubles.empty()) return m_storeTroubles.begin()->second.mark;
    return m_readingBack.empty() ? std::string() : m_readingBack.begin()->second;
}

void KXAppStoreAlerts::showStoreWarning() {
    // Without a window nothing is lost: the maps keep the state, and a later call gives the window
    // the current mark. An empty text is passed on too, which is how an old mark goes.
    KXShellMainWindow* window = m_env.mainWindowController ? m_env.mainWindowController() : nullptr;
    if (window) window->setStoreWarning(storeWarning());
}

bool KXAppStoreAlerts::askAboutUnstoredWrites(bool mayAsk) {
    // The flush comes first so that only writes that still cannot be stored are counted.
    KXCoreDataStorage::saveData();
    const auto unstored = KXCoreDataStorage::unstoredWrites();
    if (unstored.empty()) return false;
    // The history's records are the lines; the rest are other changes.
    std::size_t writes = 0, records = 0, kept = 0, lines = 0;
    std::string journal;
    for (const auto& store : unstored) {
        writes += store.writes;
        records += store.records;
        kept += store.kept;
        if (store.store == "KXChatHistoryStorage") lines += store.records;
        // Only the first journal found is named, even if several stores keep one.
        if (journal.empty()) journal = store.journal;
    }
    if (!mayAsk || !m_env.alerts) {
        // Nobody is asked: the log says what is left and where.
        logUnstoredWrites(unstored);
        return false;
    }
    const std::string folder = folderOf(unstored[0].path);
    // With 5 writes of which 3 are history records, the text gets 3 and 2. The counts are
    // unsigned, so this relies on lines never exceeding writes.
    std::string text = lines > 0 ? KXFormat::format(kxText("store unsaved messages at quit %ld %ld %@"),
                                                    {lines, writes - lines, folder})
                                 : KXFormat::format(kxText("store unsaved changes at quit %ld %@"), {writes, folder});
    text += "\n";
    // Kept is said only when it holds for every record: 3 records with 3 kept name the journal's
    // folder, while 3 with 2 kept, or no records at all, take the other text.
    text += records > 0 && kept == records ? KXFormat::format(kxText("store unsaved kept %@"), {folderOf(journal)})
                                           : kxText("store unsaved lost");
    // Set before the sheet exists, so that a withdrawal between this turn and the posted one still
    // finds a question to take back.
    m_questionAsked = true;
    const std::uint64_t generation = ++m_questionGeneration;
    m_alive.postWhileAlive([this, text, generation] {
        // A withdrawal or a newer question has raised the counter since this was queued, so the
        // stale sheet is not shown.
        if (generation != m_questionGeneration) return;
        m_questionTicket =
            m_env.alerts->showWithdrawableSheet(kxText("Deal,"), text, kxText("Retry"), kxText("Quit Anyway"),
                                                [this, alive = m_alive.weak()](int returnCode) {
                                                    if (alive.expired()) return;
                                                    // Cleared before the retry, because asking again
                                                    // sets them anew for the next sheet.
                                                    m_questionAsked = false;
                                                    m_questionTicket = 0;
                                                    // On Retry the stores are flushed again; if writes
                                                    // remain, a new question is queued and the quit
                                                    // keeps waiting. If none remain, or the answer was
                                                    // to quit, control falls through to the reply.
                                                    if (returnCode == 1 && askAboutUnstoredWrites()) return;
                                                    // The settings are written out before the reply,
                                                    // since the reply lets the application end.
                                                    defaults().synchronize();
                                                    if (m_env.replyToApplicationShouldTerminate)
                                                        m_env.replyToApplicationShouldTerminate(true);
                                                });
    });
    return true;
}

bool KXAppStoreAlerts::withdrawUnstoredWritesQuestion() {
    if (!m_questionAsked) return false;
    m_questionAsked = false;
    // Covers a question still queued, which has no ticket yet; the ticket below covers one already
    // on the screen.
    ++m_questionGeneration;
    if (m_questionTicket && m_env.alerts) m_env.alerts->withdrawSheet(m_questionTicket);
    m_questionTicket = 0;
    // Flushes once more and, as it may not ask, logs what is left without opening a new sheet.
    askAboutUnstoredWrites(false);
    return true;
}

// Static and without any member state, so it needs no live object.
void KXAppStoreAlerts::logUnstoredWrites() {
    KXCoreDataStorage::saveData();
    logUnstoredWrites(KXCoreDataStorage::unstoredWrites());
}

// Lost is what no journal kept: 5 writes with 2 kept are logged as 3 lost.
void KXAppStoreAlerts::logUnstoredWrites(const std::vector<KXCoreDataStorage::Unstored>& unstored) {
    for (const auto& store : unstored)
        storage::log(store.store + ": at quit " + std::to_string(store.writes) + " writes not saved in " + store.path +
                     ", " + std::to_string(store.kept) + " of them kept in " +
                     (store.journal.empty() ? std::string("no journal") : store.journal) + ", " +
                     std::to_string(store.writes - store.kept) + " lost");
}
