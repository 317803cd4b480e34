#pragma once
// Where the storage layer reports what it cannot hand back to a caller:
// log lines (failed jobs, failed commits, dropped writes) and what the
// person must hear of (a store that cannot be opened or written, a damaged
// file set aside). Both hooks may be replaced at any time, from any thread;
// tests install their own to observe them.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace storage {

using LogSink = std::function<void(const std::string& line)>;

// One thing the person must hear of, as facts: the application words it.
struct Alert {
    enum class Kind {
        // A folder of the application's files cannot be made or used.
        FolderUnusable,
        // The store's file is not one this program may change (another
        // program's, a newer version's, or one that cannot run with a WAL):
        // writes to it are dropped for this run.
        FileUnusable,
        // Writes fail (cause below): they are kept, retried, and kept in a
        // journal for the next start when the program ends first.
        CannotWrite,
        // A store that could not write has written again.
        WritesAgain,
        // The file was damaged or could not be written: it was renamed to
        // asidePath (with its -wal and -shm) and a new file took its place
        // (copied from the old one when it could still be read). A damaged
        // file the store reads rows back from is told of once they are in
        // the new file (recovered: how many).
        SetAside,
        // The rows of a damaged file set aside as asidePath are being read
        // back into the new file (at each start the reading takes); the
        // SetAside alert with `recovered` says it is done.
        ReadingBack,
        // The store's file left its path while open (removed with its
        // folder, moved, or another file put in its place): the file was
        // made again at its path from what the open one held. A file found
        // in its place was renamed to asidePath.
        FileGone,
    };
    enum class Cause { Other, DiskFull, ReadOnly, Damaged };

    Kind kind = Kind::FolderUnusable;
    Cause cause = Cause::Other;
    std::string store;      // the store's class name (empty for a folder)
    std::string path;       // the store's file, or the folder
    std::string folder;     // the folder of the file
    std::string asidePath;  // SetAside: where the old file is now
    bool copied = false;    // SetAside: the new file starts as a copy of the old
    // SetAside of a damaged file the store reads back: the rows of it the
    // new file holds (taken in now, by an earlier start, or written again
    // since).
    std::optional<std::size_t> recovered;
    std::string detail;  // the system's or SQLite's own words
    // CannotWrite: the journal that keeps every write the store holds
    // (empty: none does, or there is none yet; they are held only in
    // memory, retried while the program runs).
    std::string keptIn;
};

using AlertHandler = std::function<void(const Alert& alert)>;

// The default sink writes trace lines; an empty sink restores it.
void setLogSink(LogSink sink);
void log(const std::string& line);

// The application shows alerts; until it installs its handler an alert is
// only logged.
void setAlertHandler(AlertHandler handler);
// Posts the alert to the main loop from any thread; the handler runs there,
// alerts in the order they were posted.
void postAlert(const Alert& alert);

const char* toString(Alert::Kind kind);

}  // namespace storage
