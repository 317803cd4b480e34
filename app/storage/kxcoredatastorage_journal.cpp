// KXCoreDataStorage: the journal of the records a store could not commit,
// and taking it in at the next start.
//
// A journal file is a run of frames, each a 4-byte big-endian length and a
// binary property list: first a header dictionary ("journal" 1, "store" the
// database's path), then one record each. Frames are appended and synced;
// a frame cut short by a crash ends the journal there.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/storage/kxcoredatastorage.h"
#include "app/storage/storagelog.h"
#include "platform/files.h"
#include "platform/propertylist.h"

namespace {

constexpr std::int64_t kJournalVersion = 1;

std::string xdgFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return value;
    return platform::homeFolder() + "/" + fallback;
}

// FNV-1a of the path: one journal name per database file.
std::string pathDigest(const std::string& path) {
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : path) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

bool appendFrame(std::string& bytes, const platform::Value& value) {
    auto frame = platform::writePropertyList(value, platform::PlistFormat::Binary);
    if (!frame) return false;
    const auto size = static_cast<std::uint32_t>(frame->size());
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((size >> shift) & 0xff));
    bytes += *frame;
    return true;
}

// The frames of a journal, up to the first that is cut short or unreadable.
std::vector<platform::Value> readFrames(const std::string& bytes) {
    std::vector<platform::Value> frames;
    std::size_t at = 0;
    while (bytes.size() - at >= 4) {
        std::uint32_t size = 0;
        for (int n = 0; n < 4; ++n) size = (size << 8) | static_cast<unsigned char>(bytes[at + n]);
        at += 4;
        if (bytes.size() - at < size) break;
        auto value = platform::readPropertyList(bytes.substr(at, size));
        if (!value) break;
        frames.push_back(std::move(*value));
        at += size;
    }
    return frames;
}

platform::Value journalHeader(const std::string& databasePath) {
    return platform::Dictionary{{"journal", kJournalVersion}, {"store", databasePath}};
}

}  // namespace

std::vector<std::string> KXCoreDataStorage::journalPaths(const std::string& databasePath) {
    const std::string name =
        std::filesystem::path(databasePath).filename().string() + "-" + pathDigest(databasePath) + ".pending";
    return {databasePath + ".pending", xdgFolder("XDG_CONFIG_HOME", ".config") + "/KX/pending/" + name,
            xdgFolder("XDG_CACHE_HOME", ".cache") + "/KX/pending/" + name};
}

void KXCoreDataStorage::journalPending(bool force) {
    if (m_path.empty()) return;
    if (!force && (!m_failingSince || std::chrono::steady_clock::now() - *m_failingSince < kCannotWriteAlertAfter))
        return;
    std::vector<Entry*> fresh;
    for (auto& entry : m_batch)
        if (entry.record && !entry.journaled) fresh.push_back(&entry);
    if (fresh.empty()) return;
    if (!m_journalPath.empty() && appendJournal(fresh)) return;
    // Where no folder took the journal a moment ago, each write does not
    // try them all again.
    const auto now = std::chrono::steady_clock::now();
    if (!force && m_journalRefusedAt && now - *m_journalRefusedAt < std::chrono::seconds(2)) return;
    if (rewriteJournal()) {
        m_journalRefusedAt.reset();
        return;
    }
    m_journalRefusedAt = now;
    storage::log(m_className + ": " + std::to_string(fresh.size()) +
                 " uncommitted writes could not be kept in any journal");
}

bool KXCoreDataStorage::appendJournal(const std::vector<Entry*>& entries) {
    std::string bytes;
    for (const Entry* entry : entries)
        if (!appendFrame(bytes, platform::Value(entry->record()))) return false;
    platform::FileDescriptor file(::open(m_journalPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (file.get() < 0) return false;
    const off_t before = ::lseek(file.get(), 0, SEEK_END);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    if (written != bytes.size() || ::fdatasync(file.get()) != 0) {
        // What was cut short is taken back; a reader would stop at it anyway.
        if (before >= 0 && ::ftruncate(file.get(), before) == 0) ::fdatasync(file.get());
        storage::log(m_className + ": cannot append to the journal " + m_journalPath);
        return false;
    }
    for (Entry* entry : entries) entry->journaled = true;
    return true;
}

bool KXCoreDataStorage::rewriteJournal() {
    std::string bytes;
    if (!appendFrame(bytes, journalHeader(m_path))) return false;
    std::size_t records = 0;
    for (const auto& entry : m_batch) {
        if (!entry.record) continue;
        if (!appendFrame(bytes, platform::Value(entry.record()))) return false;
        ++records;
    }
    for (const auto& path : journalPaths(m_path)) {
        std::error_code error;
        if (!platform::makePrivateFolder(std::filesystem::path(path).parent_path().string(), &error)) continue;
        if (!platform::writeFileAtomically(path, bytes)) continue;
        // The journals written before hold nothing this one lacks.
        for (const auto& old : m_journalFiles)
            if (old != path) std::filesystem::remove(old, error);
        m_journalFiles = {path};
        m_journalPath = path;
        for (auto& entry : m_batch)
            if (entry.record) entry.journaled = true;
        storage::log(m_className + ": " + std::to_string(records) + " uncommitted writes kept in " + path);
        return true;
    }
    return false;
}

void KXCoreDataStorage::takeInJournals() {
    std::vector<Entry> earlier;
    for (const auto& path : journalPaths(m_path)) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        const auto frames = readFrames(bytes);
        const auto* header = frames.empty() ? nullptr : frames.front().asDictionary();
        const auto store = header ? header->find("store") : platform::Dictionary::const_iterator();
        if (!header || store == header->end() || !store->second.asString() || *store->second.asString() != m_path) {
            // Not a journal of this file: left for whoever reads it.
            storage::log(m_className + ": " + path + " is no journal of " + m_path + "; left as it is");
            continue;
        }
        for (std::size_t n = 1; n < frames.size(); ++n) {
            const auto* fields = frames[n].asDictionary();
            if (!fields) continue;
            auto record = std::make_shared<const Record>(*fields);
            earlier.push_back({m_nextJobId.fetch_add(1), recordJob(*record, true), [record] { return *record; }, true});
        }
        m_journalFiles.push_back(path);
        if (m_journalPath.empty()) m_journalPath = path;
    }
    if (m_journalFiles.empty()) return;
    // The earlier process's writes go before this one's.
    const std::size_t taken = earlier.size();
    m_batch.insert(m_batch.begin(), std::make_move_iterator(earlier.begin()), std::make_move_iterator(earlier.end()));
    storage::log(m_className + ": taking in " + std::to_string(taken) + " writes kept in " + m_journalPath);
    if (m_batch.empty()) {
        removeJournals();
        return;
    }
    if (ensureBatchOpen()) commitBatch();
}

void KXCoreDataStorage::removeJournals() {
    std::error_code error;
    for (const auto& path : m_journalFiles) {
        std::filesystem::remove(path, error);
        if (error) storage::log(m_className + ": cannot remove the journal " + path + ": " + error.message());
    }
    m_journalFiles.clear();
    m_journalPath.clear();
}
