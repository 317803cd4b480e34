// Crash safety on one real file: a writer process is killed at random
// moments, and after each kill the file is sound and holds every number the
// writer reported committed, as the first N numbers without a gap or a
// duplicate.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <random>

#include "tests/app/storage/storagetestsupport.h"

namespace {

// Starts the writer on the folder, reads its reported numbers for the given
// time, then kills it with SIGKILL and waits for it. The time counts from the
// start, or, with fromFirstReport, from the first number reported (waiting up
// to 60 s for it), so that a slow start on a loaded machine still leaves
// kills in the middle of the writing.
std::vector<std::int64_t> runWriterAndKill(const std::string& folder, std::chrono::milliseconds lifetime,
                                           bool fromFirstReport) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execl(KX_STORAGE_CRASHWRITER, KX_STORAGE_CRASHWRITER, folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + (fromFirstReport ? std::chrono::seconds(60) : lifetime);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{out[0], POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (fromFirstReport && text.find('\n') != std::string::npos) {
            fromFirstReport = false;
            deadline = std::chrono::steady_clock::now() + lifetime;
        }
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // What was written before the kill is still in the pipe.
    char buffer[4096];
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended on its own: " << status;

    // Whole lines only: a cut last line was not fully reported.
    std::vector<std::int64_t> reported;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        reported.push_back(std::stoll(text.substr(start, end - start)));
    return reported;
}

}  // namespace

TEST(StoreCrashSafety, KilledWriterLeavesASoundFileWithEveryReportedRow) {
    TempHomeFolder home("kx-crash");
    const std::string folder = home.root() + "/store";
    // A writer killed before it made the folder leaves nothing to check.
    std::filesystem::create_directories(folder);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> lifetimeMs(40, 400);
    std::size_t reportedTotal = 0;
    std::size_t rowsChecked = 0;

    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Odd rounds may kill the writer while it starts or opens the file.
        auto reported =
            runWriterAndKill(folder, std::chrono::milliseconds(lifetimeMs(random)), /*fromFirstReport=*/round % 2 == 0);
        reportedTotal += reported.size();

        storage::Database db(folder + "/KXTestRows.sqlite", storagetest::rowsSchema());
        ASSERT_TRUE(db.isOpen()) << db.failure();
        EXPECT_EQ(db.queryText("PRAGMA integrity_check"), "ok");
        auto rows = storagetest::rowNumbers(db);
        rowsChecked += rows.size();
        for (std::size_t i = 0; i < rows.size(); ++i)
            ASSERT_EQ(rows[i], static_cast<std::int64_t>(i + 1)) << "rows are exactly 1.." << rows.size();
        for (auto n : reported) EXPECT_LE(n, static_cast<std::int64_t>(rows.size())) << "reported row " << n << " lost";
    }
    EXPECT_GT(reportedTotal, 0u) << "the writer never got to commit";
    std::cout << "[crash] 20 kills; rows reported committed: " << reportedTotal
              << "; rows checked after the kills: " << rowsChecked << "\n";

    // And the store writes again on the file the kills left.
    auto store = storagetest::RowsStorage::make(folder);
    ASSERT_TRUE(store);
    auto before = store->numbers();
    store->scheduleBlock([&](storage::Database& db) { storagetest::insertRow(db, -1); });
    auto after = store->numbers();
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.back(), -1);
}
