// Writes numbered rows through a store until it is killed, and prints each
// number on its own line once the commit observer reports it durable.
//
// Usage: kx_storage_crashwriter FOLDER. It goes on from the highest number
// in the file, so a series of runs on one file numbers its rows 1, 2, 3...
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "tests/app/storage/storagetestsupport.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    // Standard output carries the numbers only.
    storage::setLogSink([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    auto store = storagetest::RowsStorage::make(argv[1]);
    if (!store || !store->isAvailable()) return 1;

    std::mutex mutex;
    std::map<KXCoreDataStorage::JobId, std::int64_t> numbers;
    store->setCommitObserver([&](const std::vector<KXCoreDataStorage::JobId>& ids) {
        std::string out;
        {
            std::lock_guard lock(mutex);
            for (auto id : ids) {
                out += std::to_string(numbers[id]) + "\n";
                numbers.erase(id);
            }
        }
        // One unbuffered write: a kill leaves whole lines or a cut last one.
        std::size_t done = 0;
        while (done < out.size()) {
            ssize_t written = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
            if (written <= 0) return;
            done += static_cast<std::size_t>(written);
        }
    });

    auto existing = store->numbers();
    std::int64_t next = existing.empty() ? 1 : existing.back() + 1;
    for (;;) {
        for (int burst = 0; burst < 40; ++burst, ++next) {
            std::lock_guard lock(mutex);
            auto n = next;
            numbers[store->scheduleBlock([n](storage::Database& db) { storagetest::insertRow(db, n); })] = n;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
