// KXCoreDataStorage: the rows of a damaged file set aside, read back into
// the new file a slice at a time.
//
// A slice reads up to kSalvageSliceRows rows (about kSalvageSliceBytes) from
// the old file through the store's queries, in row id order, and hands them
// to the group commit as one write; the next slice is queued behind it, so
// reads and writes of the store run in between. A statement that meets a
// damaged page stops there: the row ids after it are tried at growing
// distances until one reads, and the first that reads is found between the
// last that failed and it. What lies in the damaged pages is lost; every row
// around them is read.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <system_error>

#include "app/storage/kxcoredatastorage.h"
#include "app/storage/storagelog.h"
#include "platform/files.h"

namespace {

// Stretches of damage a slice looks past before it yields to other jobs.
constexpr int kSalvageStretchesPerSlice = 16;

std::string salvageMarkerOf(const std::string& aside) { return aside + ".salvage"; }

// How the rows of a query read from a row id on: the first row's id, the
// end of the table, or a damaged page.
struct SalvageProbe {
    bool readable = false;
    std::optional<std::int64_t> id;
};

SalvageProbe probeSalvage(storage::Database& db, const std::string& query, std::int64_t from) {
    try {
        auto statement = db.prepare(query);
        statement.bindAll(from, std::int64_t{1});
        if (statement.step()) return {true, statement.integer(0)};
        return {true, std::nullopt};
    } catch (const storage::SqliteError&) {
        return {};
    }
}

// The least row id after `bad` (where reading failed) from which the query
// reads again; nothing when no row after it can be reached.
std::optional<std::int64_t> nextReadableRow(storage::Database& db, const std::string& query, std::int64_t bad) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t failing = bad;
    std::optional<std::int64_t> reads;
    for (std::int64_t step = 1; bad <= kMax - step; step *= 2) {
        const std::int64_t at = bad + step;
        if (probeSalvage(db, query, at).readable) {
            reads = at;
            break;
        }
        failing = at;
        if (step > kMax / 2) break;
    }
    if (!reads) return std::nullopt;
    while (*reads - failing > 1) {
        const std::int64_t middle = failing + (*reads - failing) / 2;
        if (probeSalvage(db, query, middle).readable)
            reads = middle;
        else
            failing = middle;
    }
    return reads;
}

}  // namespace

std::vector<std::string> KXCoreDataStorage::salvageQueries(storage::Database&) { return {}; }

std::optional<KXCoreDataStorage::Record> KXCoreDataStorage::salvageRecord(std::size_t, const storage::Statement&) {
    return std::nullopt;
}

bool KXCoreDataStorage::salvageWrite(storage::Database& db, const Record& record) {
    // The record's job makes the row or finds it there (a row taken in by
    // an earlier start, or written again since).
    recordJob(record, true)(db);
    return true;
}

bool KXCoreDataStorage::beginSalvage(const std::string& aside, const std::string& why, bool resumed) {
    auto salvage = std::make_unique<Salvage>();
    salvage->aside = aside;
    salvage->why = why;
    salvage->from = storage::Database::openForReading(aside);
    try {
        salvage->queries = salvageQueries(*salvage->from);
    } catch (const std::exception& error) {
        storage::log(m_className + ": no rows read back from " + aside + ": " + error.what());
        salvage->queries.clear();
    }
    if (salvage->queries.empty()) return false;
    salvage->marked = resumed || markSalvage(*salvage);
    if (!salvage->marked) storage::log(m_className + ": cannot mark " + aside + " as being read back yet");
    storage::log(m_className + ": reading back the rows of " + aside);
    postReadingBack(aside, why);
    m_salvages.push_back(std::move(salvage));
    if (m_salvages.size() == 1 && !m_salvageScheduled) {
        m_salvageScheduled = true;
        m_queue->async([this] {
            m_salvageScheduled = false;
            salvageSlice();
        });
    }
    return true;
}

bool KXCoreDataStorage::markSalvage(Salvage& salvage) {
    // A full disk may refuse the marker now: it is written with the first
    // slice that finds room.
    salvage.marked = platform::writeFileAtomically(salvageMarkerOf(salvage.aside), salvage.why + "\n");
    return salvage.marked;
}

void KXCoreDataStorage::resumeSalvages() {
    namespace fs = std::filesystem;
    const fs::path file(m_path);
    const std::string prefix = file.filename().string() + ".damaged-";
    std::vector<std::string> markers;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(file.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.ends_with(".salvage")) markers.push_back(entry.path().string());
    }
    std::sort(markers.begin(), markers.end());
    for (const auto& marker : markers) {
        const std::string aside = marker.substr(0, marker.size() - std::string(".salvage").size());
        if (std::any_of(m_salvages.begin(), m_salvages.end(),
                        [&](const std::unique_ptr<Salvage>& salvage) { return salvage->aside == aside; }))
            continue;
        if (!fs::exists(aside, error) || !beginSalvage(aside, "read back again", true)) fs::remove(marker, error);
    }
}

void KXCoreDataStorage::salvageSlice() {
    if (m_closed || m_unavailable || m_salvages.empty()) return;
    // While writes wait (a full disk, a file gone) the rows read are not
    // piled up behind them: the reading waits too. A file that could not be
    // opened is tried again by the retry, also with no write waiting, so
    // the reading goes on once there is room.
    if (m_retryScheduled || !writable()) {
        if (!m_retryScheduled) scheduleRetry();
        if (m_salvageScheduled) return;
        m_salvageScheduled = true;
        m_queue->after(std::chrono::milliseconds(500), [this] {
            m_salvageScheduled = false;
            salvageSlice();
        });
        return;
    }
    Salvage& salvage = *m_salvages.front();
    if (!salvage.marked) markSalvage(salvage);
    auto records = std::make_shared<std::vector<Record>>();
    std::int64_t bytes = 0;
    int stretches = 0;
    while (salvage.query < salvage.queries.size() && records->size() < kSalvageSliceRows &&
           bytes < kSalvageSliceBytes && stretches < kSalvageStretchesPerSlice) {
        const std::string& query = salvage.queries[salvage.query];
        const auto wanted = static_cast<std::int64_t>(kSalvageSliceRows - records->size());
        std::int64_t read = 0;
        bool prepared = false;
        bool cut = false;
        try {
            auto statement = salvage.from->prepare(query);
            prepared = true;
            statement.bindAll(salvage.next, wanted);
            while (statement.step()) {
                ++read;
                const std::int64_t id = statement.integer(0);
                for (int column = 0; column < statement.columnCount(); ++column) bytes += statement.bytes(column);
                if (auto record = salvageRecord(salvage.query, statement)) records->push_back(std::move(*record));
                if (id == std::numeric_limits<std::int64_t>::max()) {
                    read = 0;  // nothing can follow it
                    break;
                }
                salvage.next = id + 1;
                if (bytes >= kSalvageSliceBytes) {
                    cut = true;
                    break;
                }
            }
        } catch (const storage::SqliteError& error) {
            if (!prepared) {
                // The table cannot be read at all (its schema page, or a
                // file older than the query).
                storage::log(m_className + ": no rows of query " + std::to_string(salvage.query) + " from " +
                             salvage.aside + ": " + error.what());
                ++salvage.query;
                salvage.next = 0;
                continue;
            }
            ++stretches;
            ++salvage.unreadable;
            const auto next = nextReadableRow(*salvage.from, query, salvage.next);
            if (next) {
                salvage.next = *next;
            } else {
                ++salvage.query;
                salvage.next = 0;
            }
            continue;
        }
        if (!cut && read < wanted) {
            ++salvage.query;
            salvage.next = 0;
        }
    }
    if (!records->empty()) {
        auto taken = std::make_shared<std::size_t>(0);
        salvage.taken.push_back(taken);
        enqueue({0,
                 [this, records, taken](storage::Database& db) {
                     std::size_t written = 0;
                     for (const auto& record : *records) {
                         try {
                             if (salvageWrite(db, record)) ++written;
                         } catch (const storage::SqliteError& error) {
                             // A row the new file refuses is left; the file
                             // failing beneath stops the whole write.
                             if (storage::faultOf(error.code()) != storage::Fault::None) throw;
                         }
                     }
                     // Run again after a failed commit, it counts again.
                     *taken = written;
                 },
                 nullptr});
    }
    if (salvage.query >= salvage.queries.size()) {
        salvage.from.reset();
        salvage.finish = enqueue({0, [](storage::Database&) {}, nullptr});
        return;
    }
    if (m_salvageScheduled) return;
    m_salvageScheduled = true;
    m_queue->async([this] {
        m_salvageScheduled = false;
        salvageSlice();
    });
}

void KXCoreDataStorage::salvageCommitted(const std::vector<JobId>& committed) {
    Salvage& salvage = *m_salvages.front();
    if (salvage.finish == 0 || std::find(committed.begin(), committed.end(), salvage.finish) == committed.end()) return;
    std::size_t recovered = 0;
    for (const auto& taken : salvage.taken) recovered += *taken;
    std::error_code error;
    std::filesystem::remove(salvageMarkerOf(salvage.aside), error);
    storage::log(m_className + ": " + std::to_string(recovered) + " rows read back from " + salvage.aside +
                 (salvage.unreadable > 0 ? ", " + std::to_string(salvage.unreadable) + " damaged stretches passed over"
                                         : std::string()));
    postSetAside(salvage.aside, salvage.why, recovered);
    m_salvages.erase(m_salvages.begin());
    if (m_salvages.empty() || m_salvageScheduled) return;
    m_salvageScheduled = true;
    m_queue->async([this] {
        m_salvageScheduled = false;
        salvageSlice();
    });
}
