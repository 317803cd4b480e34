#pragma once
// The lines of one account that have been handed over for sending and not yet
// confirmed, kept on disk so that they outlive the process: a line typed just
// before a crash is sent at the account's next sign-in instead of being lost,
// and the history can tell a line that left from one that did not.
//
// A line (SentLine) is the request the application made (a chat, a group or
// discussion text, an offline-file message), not the stanza: one that never
// reached the socket is sent again from the start, through the same path,
// with its own seq_id.
//
// The file, "KXUnconfirmedLines.dat" in the account's folder, is a list of
// records, one a line of text: eight hexadecimal digits (the FNV-1a hash of
// what follows them), a blank, and the Base64 text of the AES-128 cipher (the
// key text: the account name and a fixed word) of a binary property list:
// {"seq_id", "account", "kind", "target", "body", "pictures", the file fields,
// "time"} for a line, {"seq_id", "end": true} when it was confirmed or given
// up (and, where the application's history keeps the line, held by it: see
// UnconfirmedLines). A last record without its line end (a kill in the middle of a write)
// and a record that does not check are left out; the others are taken.
//
// Writing a line appends its record and flushes it to the disk
// (fdatasync) before the caller is told: the caller hands the line to the
// stream only then. The journal follows its path as the stores do: before
// and after each write it looks whether the file there is still the one it
// has open; one removed with its folder, moved or replaced is written again
// at its path (the folder made again) with every line left, so a line is
// never kept only in a file nobody reads. A record that does not check is
// said in the system log with its place and what still reads of it. An end record is appended without a flush: one lost
// in a crash only sends a confirmed line once more, and receivers drop a seq_id they have shown. The file is emptied
// when no line is left, and rewritten with the lines left when the end records outnumber them by far; opening it
// rewrites it too.
//
// Threads: open() on any thread; every other operation posts to the journal's
// own serial queue and returns at once (the disk is never written on the
// caller's thread). A write that fails (a full disk) is logged, counted
// (failedWrites) and reported to the caller as not kept, with the system's
// error: the caller does not send such a line (XmppProxy hands it back).
//
// Every rewrite (at the opening, after the file was removed, moved or
// replaced, and when it is made short) keeps the lines left in the order
// they were written: the next start sends them again in that order.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge/proxytasklists.h"

namespace platform {
class DispatchQueue;
}

// A line as the application handed it over.
struct SentLine {
    // The sending path it takes; the numbers are stored.
    enum class Kind : std::int32_t {
        Chat = 0,
        DiscussText = 1,
        GroupText = 2,
        ChatFile = 3,
        DiscussFile = 4,
        GroupFile = 5
    };

    Kind kind = Kind::Chat;
    // The own bare JID it was sent as.
    std::string account;
    // seq_id (id), target and body; the file fields for the file kinds.
    TFileMessage message;
    // The picture ids of a text, in order.
    std::vector<std::string> pictures;
    // When it was handed over: seconds since 1970 by the wall clock.
    double handedOverAt = 0;

    const std::string& seqId() const { return message.id; }
    bool isFile() const { return kind == Kind::ChatFile || kind == Kind::DiscussFile || kind == Kind::GroupFile; }
    // The conversation's kind: 0 one-to-one, 1 discussion, 2 group.
    std::uint64_t chatType() const;
};

// What became of a line's write: kept (its record is on the disk), or not,
// with the system's error (errno: ENOSPC for a full disk) and the file.
struct JournalWrite {
    bool kept = true;
    int error = 0;
    std::string path;
};

class LineJournal {
public:
    static constexpr const char* kFileName = "KXUnconfirmedLines.dat";
    // The file is rewritten when it holds more end records than this and
    // more than four times as many as lines.
    static constexpr std::size_t kCompactAfter = 1000;

    // The journal at `path` (the file is made when missing; its folder must
    // exist), its records read with the key text of `accountName`. The lines
    // of `account` it holds are takenIn(); the rest (another account's, torn
    // or unreadable records) are dropped, and the file is rewritten to hold
    // just the lines taken in. Null when the file cannot be opened, the
    // system's error in `error` when given.
    static std::shared_ptr<LineJournal> open(const std::string& path, const std::string& accountName,
                                             const std::string& account, int* error = nullptr);
    // The path of the journal in the account folder of `accountName`
    // (nullopt without one).
    static std::optional<std::string> pathForAccount(const std::optional<std::string>& accountName);

    ~LineJournal();
    LineJournal(const LineJournal&) = delete;
    LineJournal& operator=(const LineJournal&) = delete;

    const std::string& path() const { return m_path; }
    const std::string& account() const { return m_account; }
    // The lines the file held when it was opened, in the order written.
    const std::vector<SentLine>& takenIn() const { return m_takenIn; }

    // Appends the line and flushes it; then `written` runs on the journal's
    // queue with the outcome.
    void write(const SentLine& line, std::function<void(const JournalWrite&)> written = {});
    // The line is confirmed or given up: its end record is appended.
    void erase(const std::string& seqId);
    // Runs `task` on the journal's queue after every write handed in before.
    void afterWrites(std::function<void()> task);
    // Waits until everything handed in before has been done.
    void flush();
    std::size_t failedWrites() const { return m_failedWrites.load(); }
    // How many times the file was found removed, moved or replaced and
    // written again at its path.
    std::size_t followed() const { return m_followed.load(); }
    // Test seam: run on the queue before each append; a non-zero errno it
    // returns fails the append as the system would (ENOSPC: a full disk).
    void setWriteFault(std::function<int()> fault);

    // Reads a journal file as open() does, touching nothing (tests, tools,
    // and a journal that cannot be opened for writing); `sayDamage`: a
    // record that does not check is said in the system log, as open() says
    // it.
    static std::vector<SentLine> readLines(const std::string& path, const std::string& accountName,
                                           const std::string& account, bool sayDamage = false);
    // One record's text (without the line end) and back; nullopt for a
    // record that does not check.
    static std::string encodeLine(const SentLine& line, const std::string& keyText);
    static std::string encodeEnd(const std::string& seqId, const std::string& keyText);
    struct Record {
        std::string seqId;
        std::optional<SentLine> line;  // none: an end record
    };
    static std::optional<Record> decodeRecord(const std::string& text, const std::string& keyText);
    static std::string keyTextOf(const std::string& accountName);

private:
    LineJournal(std::string path, std::string keyText, std::string account);

    // On the queue. 0 when the record is written (and flushed), else the
    // errno of what failed.
    int append(const std::string& record, bool flush);
    // On the queue: whether the open file is the one at the path; when it
    // is not (removed with its folder, moved, replaced), the lines left are
    // written again at the path (its folder made again) and the file opened
    // there. False, errno set, when that cannot be done.
    bool follow();
    void compact();
    bool reopen();
    // The records of the lines left, each with its line end, in the order
    // written.
    std::string liveRecords() const;
    // The line's record is the newest of the lines left.
    void keepLive(const std::string& seqId, std::string record);

    const std::string m_path;
    const std::string m_keyText;
    const std::string m_account;
    std::vector<SentLine> m_takenIn;
    std::shared_ptr<platform::DispatchQueue> m_queue;
    // Queue only: the descriptor, the records of the lines not yet ended
    // (by seq_id, each with its place in the order written), and how many
    // end records the file holds.
    int m_fd = -1;
    struct Live {
        std::uint64_t written = 0;
        std::string record;
    };
    std::map<std::string, Live> m_live;
    std::uint64_t m_written = 0;
    std::size_t m_ends = 0;
    std::function<int()> m_writeFault;
    std::atomic<std::size_t> m_failedWrites{0};
    std::atomic<std::size_t> m_followed{0};
};
