/*
 * Keeps handed-over lines in a text file of hashed, encrypted records and reads back those that no
 * end record has closed. open() reads the file through readJournal, rewrites it if something was
 * dropped, opens the descriptor and makes the serial queue last. From then on write() and erase()
 * encode on the caller's thread and post the disk work, which reaches the file through append()
 * and follow(). On the queue, m_live mirrors what the file should still hold, so a rewrite is made
 * from memory. Code that replaces the file has to reopen it, or the descriptor stays with the
 * former one.
 */
#include "core/handlers/linejournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "core/utility/kxcachefiledata.h"
#include "platform/aescipher.h"
#include "platform/dispatchqueue.h"
#include "platform/files.h"
#include "platform/propertylist.h"
#include "platform/value.h"

namespace {

constexpr const char* kKeyWord = "KXUnconfirmedLines";

// The bytes are taken as unsigned: a signed char of 0x80 or above would be sign-extended in the
// XOR and change the hash. The product wraps modulo 2^32. The text "a" gives e40c292c. A change
// here makes the records already on disk fail their check.
std::uint32_t fnv1a(const std::string& text) {
    std::uint32_t hash = 2166136261u;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

std::string hashText(const std::string& text) {
    // Eight digits and the closing null. %08x pads with zeros, so the blank after the hash stays
    // at index 8, where decodeRecord looks for it.
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", fnv1a(text));
    return digits;
}

// The hash covers the Base64 text and not the fields, so decodeRecord can turn down a damaged
// record before it decrypts anything.
std::string sealed(const platform::Dictionary& fields, const std::string& keyText) {
    const auto plist = platform::writePropertyList(platform::Value(fields), platform::PlistFormat::Binary);
    const std::string body = platform::aes128EncryptToBase64(keyText, plist.value_or(std::string()));
    return hashText(body) + " " + body;
}

// A missing key and a value that is not a string both give an empty text, so the caller cannot
// tell them from a stored empty one.
std::string textOf(const platform::Dictionary& fields, const char* key) {
    const auto found = fields.find(key);
    if (found == fields.end()) return {};
    const std::string* text = found->second.asString();
    return text ? *text : std::string();
}

// Every file field of the record, by its key.
struct FileField {
    const char* key;
    std::string TFileMessage::*field;
};
// encodeLine and decodeRecord both walk this table, so a field added here is written and read
// alike. The keys are stored on disk: after renaming one, older records read as empty in that
// field.
constexpr FileField kFileFields[] = {
    {"object", &TFileMessage::object},           {"filetype", &TFileMessage::filetype},
    {"filename", &TFileMessage::filename},       {"filesize", &TFileMessage::filesize},
    {"datalen", &TFileMessage::datalen},         {"address", &TFileMessage::address},
    {"filedomain", &TFileMessage::filedomain},   {"fileport", &TFileMessage::fileport},
    {"fileversion", &TFileMessage::fileversion},
};

void logFailure(const std::string& what, const std::string& path, int error) {
    syslog(LOG_WARNING, "unconfirmed lines: %s %s: %s", what.c_str(), path.c_str(), std::strerror(error));
}

}  // namespace

std::uint64_t SentLine::chatType() const {
    switch (kind) {
    case Kind::DiscussText:
    case Kind::DiscussFile: return 1;
    case Kind::GroupText:
    case Kind::GroupFile: return 2;
    default: return 0;
    }
}

// Reading needs the same account name as writing did; under another key the records do not decode
// and readJournal drops them.
std::string LineJournal::keyTextOf(const std::string& accountName) { return accountName + kKeyWord; }

std::optional<std::string> LineJournal::pathForAccount(const std::optional<std::string>& accountName) {
    const auto folder = KXCacheFileData::getRosterCachedRootFilePath(accountName);
    if (!folder) return std::nullopt;
    return (std::filesystem::path(*folder) / kFileName).string();
}

std::string LineJournal::encodeLine(const SentLine& line, const std::string& keyText) {
    platform::Dictionary fields;
    fields["seq_id"] = line.message.id;
    fields["account"] = line.account;
    fields["kind"] = static_cast<std::int64_t>(line.kind);
    fields["target"] = line.message.target;
    fields["body"] = line.message.body;
    platform::Array pictures;
    for (const auto& id : line.pictures) pictures.emplace_back(id);
    fields["pictures"] = std::move(pictures);
    if (line.isFile())
        for (const auto& file : kFileFields) fields[file.key] = line.message.*file.field;
    fields["time"] = line.handedOverAt;
    return sealed(fields, keyText);
}

// It carries no account or kind, because readJournal matches an end record to its line by seq_id
// alone.
std::string LineJournal::encodeEnd(const std::string& seqId, const std::string& keyText) {
    platform::Dictionary fields;
    fields["seq_id"] = seqId;
    fields["end"] = true;
    return sealed(fields, keyText);
}

std::optional<LineJournal::Record> LineJournal::decodeRecord(const std::string& text, const std::string& keyText) {
    // Ten bytes is the least a record can have: eight digits, the blank at index 8 and one byte of
    // body from index 9.
    if (text.size() < 10 || text[8] != ' ') return std::nullopt;
    const std::string body = text.substr(9);
    if (text.compare(0, 8, hashText(body)) != 0) return std::nullopt;
    const auto plain = platform::aes128DecryptFromBase64(keyText, body);
    if (!plain) return std::nullopt;
    const auto value = platform::readPropertyList(*plain);
    const platform::Dictionary* fields = value ? value->asDictionary() : nullptr;
    if (!fields) return std::nullopt;
    Record record;
    record.seqId = textOf(*fields, "seq_id");
    if (record.seqId.empty()) return std::nullopt;
    // Asked before the kind is checked, as an end record holds none. It is returned with `line`
    // empty, which is how readJournal tells it from a line.
    if ((*value)["end"].toBool()) return record;
    const std::int64_t kind = (*value)["kind"].toInteger();
    // The range is checked before the cast: 0 to 5 pass, while -1 or 6 drops the record. The bound
    // relies on GroupFile being the highest number, so a kind added after it must move the bound
    // too.
    if (kind < 0 || kind > static_cast<std::int64_t>(SentLine::Kind::GroupFile)) return std::nullopt;
    SentLine line;
    line.kind = static_cast<SentLine::Kind>(kind);
    line.account = textOf(*fields, "account");
    line.message.id = record.seqId;
    line.message.target = textOf(*fields, "target");
    line.message.body = textOf(*fields, "body");
    if (const platform::Array* pictures = (*value)["pictures"].asArray())
        for (const auto& id : *pictures)
            if (const std::string* text = id.asString()) line.pictures.push_back(*text);
    // isFile() reads line.kind, so the kind has to be set before this point.
    if (line.isFile())
        for (const auto& file : kFileFields) line.message.*file.field = textOf(*fields, file.key);
    line.handedOverAt = (*value)["time"].toReal();
    record.line = std::move(line);
    return record;
}

namespace {

// The lines left in the file's records, in the order written, each with its
// record's text.
struct ReadJournal {
    std::vector<std::pair<SentLine, std::string>> lines;
    bool clean = true;  // nothing dropped, no end record
};

// What a record that does not check still tells: its place, its size, and
// what reads of it (its fields when only its check is damaged, else its
// first bytes), for the log.
std::string heldBy(const std::string& text, const std::string& keyText, std::size_t number, std::size_t offset) {
    std::string said = "record " + std::to_string(number) + " at byte " + std::to_string(offset) + ", " +
                       std::to_string(text.size()) + " bytes";
    if (text.size() > 9) {
        // The check alone may be what was hit: the rest may still read.
        const std::string body = text.substr(9);
        // The digits are computed anew from the body, so a record hit only in its digits decodes
        // here. One that still fails falls through to the raw bytes below.
        if (const auto record = LineJournal::decodeRecord(hashText(body) + " " + body, keyText)) {
            said += ", check damaged; seq_id " + record->seqId;
            if (record->line)
                said += " to " + record->line->message.target + ", " +
                        std::to_string(record->line->message.body.size()) + " bytes of text";
            else
                said += " (an end record)";
            return said;
        }
    }
    std::string shown;
    // Bytes outside printable ASCII become '?', so a damaged record puts no control characters
    // into the log. Of a 60-byte record the first 48 bytes are shown, followed by "...".
    for (const unsigned char c : text.substr(0, 48)) shown += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    return said + ", does not read: \"" + shown + (text.size() > 48 ? "...\"" : "\"");
}

// `ended` runs parallel to read.lines, and `at` gives the index of the newest line under a seq_id.
// The records A, B, A, end B give the lines A, B, A with ended true, true, false, so the second A
// alone is left, in its later place. An end record closes a line written before it; a line that
// follows with the same seq_id counts again.
ReadJournal readJournal(const std::string& path, const std::string& keyText, const std::string& account,
                        bool log = false) {
    ReadJournal read;
    std::ifstream in(path, std::ios::binary);
    std::string text;
    std::map<std::string, std::size_t> at;
    std::vector<bool> ended;
    std::size_t number = 0;
    std::size_t offset = 0;
    while (std::getline(in, text)) {
        ++number;
        const std::size_t start = offset;
        // One more for the line end that getline took off: after records of 100 and 50 bytes the
        // third starts at byte 152.
        offset += text.size() + 1;
        // getline sets eof here when it reached the end of the file before a line end. In a file
        // that ends with one, the next call reads nothing and the loop condition stops instead.
        if (in.eof()) {
            // No line end: the last write was torn.
            read.clean = false;
            if (log)
                syslog(LOG_WARNING, "unconfirmed lines: %s: the last record is cut short (%s)", path.c_str(),
                       heldBy(text, keyText, number, start).c_str());
            break;
        }
        const auto record = LineJournal::decodeRecord(text, keyText);
        if (!record) {
            read.clean = false;
            if (log)
                syslog(LOG_WARNING, "unconfirmed lines: %s: a record does not check and is left out (%s)", path.c_str(),
                       heldBy(text, keyText, number, start).c_str());
            continue;
        }
        const auto found = at.find(record->seqId);
        if (!record->line) {
            // Even an end record that matches no line makes the file unclean, so that open()
            // rewrites the file without it.
            read.clean = false;
            if (found != at.end()) ended[found->second] = true;
            continue;
        }
        // Tested before `at` and `ended` are touched, so another account's line neither closes nor
        // replaces one of this account under the same seq_id.
        if (record->line->account != account) {
            read.clean = false;
            continue;
        }
        if (found != at.end()) ended[found->second] = true;
        at[record->seqId] = read.lines.size();
        read.lines.emplace_back(std::move(*record->line), text);
        ended.push_back(false);
    }
    std::vector<std::pair<SentLine, std::string>> left;
    for (std::size_t i = 0; i < read.lines.size(); ++i)
        if (!ended[i]) left.push_back(std::move(read.lines[i]));
    read.lines = std::move(left);
    return read;
}

}  // namespace

std::vector<SentLine> LineJournal::readLines(const std::string& path, const std::string& accountName,
                                             const std::string& account, bool sayDamage) {
    std::vector<SentLine> lines;
    // The range refers to a member of the returned temporary, which keeps the whole ReadJournal
    // alive until the loop ends.
    for (auto& [line, text] : readJournal(path, keyTextOf(accountName), account, sayDamage).lines)
        lines.push_back(line);
    return lines;
}

LineJournal::LineJournal(std::string path, std::string keyText, std::string account)
    : m_path(std::move(path)), m_keyText(std::move(keyText)), m_account(std::move(account)) {}

std::shared_ptr<LineJournal> LineJournal::open(const std::string& path, const std::string& accountName,
                                               const std::string& account, int* error) {
    std::shared_ptr<LineJournal> journal(new LineJournal(path, keyTextOf(accountName), account));
    ReadJournal read = readJournal(path, journal->m_keyText, account, true);
    for (auto& [line, text] : read.lines) {
        // This comes before the move below, since seqId() refers into the line. The calls run in
        // file order, so the numbers keepLive gives out rise in that order too.
        journal->keepLive(line.seqId(), std::move(text));
        journal->m_takenIn.push_back(std::move(line));
    }
    if (!read.clean) {
        // Only the lines taken in, so the file is short and whole again.
        if (!platform::writeFileAtomically(path, journal->liveRecords())) logFailure("cannot rewrite", path, errno);
    }
    // Opened after the rewrite, which may have put another file at the path; a descriptor taken
    // earlier would write into the replaced one.
    if (!journal->reopen()) {
        if (error) *error = errno ? errno : EIO;
        return nullptr;
    }
    // Made last: up to here no task can run, so m_live is filled without going through the queue.
    // If reopen() fails, the destructor meets a null m_queue, hence its test.
    journal->m_queue = platform::DispatchQueue::create("com.netvela.KXMac.lines");
    return journal;
}

LineJournal::~LineJournal() {
    // The queue is stopped before the close because its tasks write through m_fd.
    if (m_queue) m_queue->stop();
    if (m_fd >= 0) ::close(m_fd);
}

std::string LineJournal::liveRecords() const {
    std::vector<const Live*> left;
    left.reserve(m_live.size());
    for (const auto& [seqId, live] : m_live) left.push_back(&live);
    // m_live is sorted by seq_id, not by time. With "a" written as number 7 and "b" as number 3,
    // the file gets "b" first.
    std::sort(left.begin(), left.end(), [](const Live* a, const Live* b) { return a->written < b->written; });
    std::string bytes;
    for (const Live* live : left) bytes += live->record + "\n";
    return bytes;
}

// A seq_id kept a second time gets a new number and so moves to the end, as its new record does in
// the file.
void LineJournal::keepLive(const std::string& seqId, std::string record) {
    m_live[seqId] = Live{++m_written, std::move(record)};
}

bool LineJournal::reopen() {
    if (m_fd >= 0) ::close(m_fd);
    // O_APPEND puts a write at the current end, so after erase() has cut the file to nothing the
    // next record starts at byte 0 and leaves no gap. When the open fails m_fd is negative, and
    // the next follow() takes that as a file to be written again.
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        const int error = errno;
        logFailure("cannot open", m_path, error);
        // Logging may change errno, which follow() and append() pass on as the reason.
        errno = error;
        return false;
    }
    return true;
}

bool LineJournal::follow() {
    struct stat open {};
    struct stat there {};
    // Device and inode together identify a file, so one with the same content put in its place
    // still counts as replaced.
    if (m_fd >= 0 && ::fstat(m_fd, &open) == 0 && ::stat(m_path.c_str(), &there) == 0 && open.st_dev == there.st_dev &&
        open.st_ino == there.st_ino)
        return true;
    const bool wasOpen = m_fd >= 0;
    // Removed (with its folder), moved or replaced: what the file should
    // hold is written again where it belongs, and opened there.
    std::error_code made;
    const std::string folder = std::filesystem::path(m_path).parent_path().string();
    if (!folder.empty() && !platform::makePrivateFolder(folder, &made)) {
        logFailure("cannot make the folder of", m_path, made.value() ? made.value() : EIO);
        // The error comes from `made` here, not from errno. EIO stands in for zero, because
        // append() would otherwise return 0, which means success.
        errno = made.value() ? made.value() : EIO;
        return false;
    }
    if (!platform::writeFileAtomically(m_path, liveRecords())) {
        const int error = errno ? errno : EIO;
        logFailure("cannot write again", m_path, error);
        errno = error;
        return false;
    }
    m_ends = 0;
    // With no descriptor, as after a failed reopen(), the file is written again without being
    // counted as removed or moved.
    if (wasOpen) {
        m_followed.fetch_add(1);
        syslog(LOG_WARNING, "unconfirmed lines: %s was removed, moved or replaced: its %zu lines written there again",
               m_path.c_str(), m_live.size());
    }
    return reopen();
}

int LineJournal::append(const std::string& record, bool flush) {
    if (m_writeFault)
        if (const int fault = m_writeFault()) {
            logFailure("cannot write", m_path, fault);
            return fault;
        }
    if (!follow()) return errno ? errno : EIO;
    const std::string bytes = record + "\n";
    std::size_t done = 0;
    // A short write goes on from `done` and an interrupted one is repeated. A return of 0 is taken
    // as a full disk, so the loop cannot spin without progress.
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            logFailure("cannot write", m_path, error);
            // A part written stays torn at the end: the next record would
            // follow it on the same line. Cut back to the last whole record.
            if (done > 0) {
                // The part written lies at the end of the file, so its length is taken off there:
                // with 120 of 200 bytes written and the end at 1120, the file is cut back to 1000.
                const off_t end = ::lseek(m_fd, 0, SEEK_END);
                if (end >= static_cast<off_t>(done)) (void)::ftruncate(m_fd, end - static_cast<off_t>(done));
            }
            return error;
        }
        done += static_cast<std::size_t>(n);
    }
    if (flush && ::fdatasync(m_fd) != 0) {
        const int error = errno;
        logFailure("cannot flush", m_path, error);
        return error ? error : EIO;
    }
    return 0;
}

// If the rewrite fails, m_ends keeps its value, so a later erase() over the limit tries again.
void LineJournal::compact() {
    if (!platform::writeFileAtomically(m_path, liveRecords())) {
        logFailure("cannot rewrite", m_path, errno);
        return;
    }
    m_ends = 0;
    reopen();
}

void LineJournal::write(const SentLine& line, std::function<void(const JournalWrite&)> written) {
    std::string record = encodeLine(line, m_keyText);
    std::string seqId = line.seqId();
    m_queue->async([this, record = std::move(record), seqId = std::move(seqId), written = std::move(written)] {
        JournalWrite outcome;
        outcome.path = m_path;
        // append() runs before keepLive(): were the line in m_live already, a follow() inside
        // append() would write its record and the append would add it a second time. The follow()
        // further down needs it there, so that a rewrite includes it.
        outcome.error = append(record, true);
        outcome.kept = outcome.error == 0;
        if (outcome.kept) {
            if (m_live.count(seqId)) ++m_ends;  // the earlier record is left behind
            keepLive(seqId, record);
            // Removed while it was written: the record went into a file
            // nobody reads again. Written again where it belongs, with it.
            if (!follow()) {
                outcome.error = errno ? errno : EIO;
                outcome.kept = false;
                m_live.erase(seqId);
            }
        }
        if (!outcome.kept) m_failedWrites.fetch_add(1);
        if (written) written(outcome);
    });
}

void LineJournal::erase(const std::string& seqId) {
    std::string record = encodeEnd(seqId, m_keyText);
    m_queue->async([this, seqId, record = std::move(record)] {
        // A seq_id that is not live, such as one erased before, adds no record. The line leaves
        // m_live before the append, so a rewrite made by follow() no longer holds it.
        if (m_live.erase(seqId) == 0) return;
        if (m_live.empty()) {
            // Nothing left to send: the file starts over empty.
            if (m_fd >= 0 && ::ftruncate(m_fd, 0) == 0) {
                m_ends = 0;
                return;
            }
        }
        if (append(record, false) == 0) ++m_ends;
        // Both limits must be passed: with 10 lines left the rewrite comes at 1001 end records,
        // with 300 lines left at 1201. The second keeps a long list from being rewritten for a
        // small gain.
        if (m_ends > kCompactAfter && m_ends > 4 * m_live.size()) compact();
    });
}

void LineJournal::afterWrites(std::function<void()> task) { m_queue->async(std::move(task)); }

void LineJournal::setWriteFault(std::function<int()> fault) {
    // `fault` is captured by reference, which holds because sync returns after the task has run.
    // Setting it on the queue keeps it from changing during an append.
    m_queue->sync([this, &fault] { m_writeFault = std::move(fault); });
}

void LineJournal::flush() {
    // The empty task runs after those queued before it, as the queue is serial. It adds no
    // fdatasync, so end records may still be unflushed.
    m_queue->sync([] {});
}
