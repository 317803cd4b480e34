// The file that keeps an account's unconfirmed lines across a restart: what
// a new process reads back from it (every field of each kind of line, in
// the order written, without the lines ended, another account's or a record
// torn by a kill), that it is rewritten whole when opened and emptied when
// nothing is left, and that it never holds the text in the clear.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/handlers/linejournal.h"
#include "tests/support/smalldisk.h"
#include "tests/support/temphome.h"

namespace {

SentLine lineOf(SentLine::Kind kind, const std::string& id, const std::string& account = "zhangsan@d") {
    SentLine line;
    line.kind = kind;
    line.account = account;
    line.message.id = id;
    line.message.target = "lisi@d";
    line.message.body = "line " + id + " 你好";
    line.handedOverAt = 1700000000.25;
    return line;
}

std::vector<std::string> idsOf(const std::vector<SentLine>& lines) {
    std::vector<std::string> ids;
    for (const auto& line : lines) ids.push_back(line.seqId());
    return ids;
}

class LineJournalTest : public ::testing::Test {
protected:
    std::string path() const { return m_folder.path() + "/" + LineJournal::kFileName; }
    std::shared_ptr<LineJournal> open(const std::string& account = "zhangsan@d") {
        return LineJournal::open(path(), "zhangsan", account);
    }
    std::string bytes() const { return readWholeFile(path()); }

    TempFolder m_folder{"kx-linejournal"};
};

TEST_F(LineJournalTest, EveryKindOfLineComesBackWithEveryFieldInTheOrderWritten) {
    SentLine chat = lineOf(SentLine::Kind::Chat, "c1");
    chat.pictures = {"3f2a.png", "77b0.jpg"};
    SentLine group = lineOf(SentLine::Kind::GroupText, "g1");
    group.message.target = "10001";
    SentLine file = lineOf(SentLine::Kind::DiscussFile, "f1");
    file.message.target = "d-guid";
    file.message.object = "fid-9";
    file.message.filetype = "0";
    file.message.filename = "report.pdf";
    file.message.filesize = "1024";
    file.message.datalen = "4096";
    file.message.address = "127.0.0.1:9000";
    file.message.filedomain = "127.0.0.1";
    file.message.fileport = "9000";
    file.message.fileversion = "1";
    {
        auto journal = open();
        ASSERT_TRUE(journal);
        EXPECT_TRUE(journal->takenIn().empty());
        bool kept = false;
        for (const SentLine* line : {&chat, &group, &file})
            journal->write(*line, [&](const JournalWrite& written) { kept = written.kept; });
        journal->write(lineOf(SentLine::Kind::Chat, "confirmed"));
        journal->erase("confirmed");
        journal->erase("never written");
        journal->flush();
        EXPECT_TRUE(kept);
        EXPECT_EQ(journal->failedWrites(), 0u);
    }
    EXPECT_EQ(bytes().find("你好"), std::string::npos) << "the text is kept enciphered";

    auto again = open();
    ASSERT_TRUE(again);
    const auto& lines = again->takenIn();
    ASSERT_EQ(idsOf(lines), (std::vector<std::string>{"c1", "g1", "f1"}));
    EXPECT_EQ(lines[0].pictures, chat.pictures);
    EXPECT_EQ(lines[0].message.body, chat.message.body);
    EXPECT_EQ(lines[0].account, "zhangsan@d");
    EXPECT_DOUBLE_EQ(lines[0].handedOverAt, chat.handedOverAt);
    EXPECT_EQ(lines[1].kind, SentLine::Kind::GroupText);
    EXPECT_EQ(lines[1].chatType(), 2u);
    EXPECT_EQ(lines[1].message.target, "10001");
    EXPECT_EQ(lines[2].kind, SentLine::Kind::DiscussFile);
    EXPECT_EQ(lines[2].chatType(), 1u);
    for (auto field : {&TFileMessage::object, &TFileMessage::filetype, &TFileMessage::filename, &TFileMessage::filesize,
                       &TFileMessage::datalen, &TFileMessage::address, &TFileMessage::filedomain,
                       &TFileMessage::fileport, &TFileMessage::fileversion})
        EXPECT_EQ(lines[2].message.*field, file.message.*field);
    // Opening rewrote it with the three lines alone.
    std::size_t records = 0;
    for (char c : bytes()) records += c == '\n';
    EXPECT_EQ(records, 3u);
}

// What a kill, a damaged sector or another account leave in the file.
TEST_F(LineJournalTest, TornDamagedAndOtherAccountsRecordsAreLeftOut) {
    const std::string key = LineJournal::keyTextOf("zhangsan");
    const std::string whole = LineJournal::encodeLine(lineOf(SentLine::Kind::Chat, "whole"), key);
    std::string damaged = LineJournal::encodeLine(lineOf(SentLine::Kind::Chat, "damaged"), key);
    damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
    const std::string others = LineJournal::encodeLine(lineOf(SentLine::Kind::Chat, "others", "lisi@d"), key);
    const std::string after = LineJournal::encodeLine(lineOf(SentLine::Kind::Chat, "after"), key);
    const std::string torn = LineJournal::encodeLine(lineOf(SentLine::Kind::Chat, "torn"), key);
    {
        std::ofstream out(path(), std::ios::binary);
        out << whole << '\n'
            << damaged << '\n'
            << others << '\n'
            << "garbage\n"
            << after << '\n'
            << torn.substr(0, torn.size() - 3);
    }
    EXPECT_EQ(idsOf(LineJournal::readLines(path(), "zhangsan", "zhangsan@d")),
              (std::vector<std::string>{"whole", "after"}));
    EXPECT_TRUE(LineJournal::readLines(path(), "lisi", "zhangsan@d").empty()) << "another account's key";

    auto journal = open();
    ASSERT_TRUE(journal);
    EXPECT_EQ(idsOf(journal->takenIn()), (std::vector<std::string>{"whole", "after"}));
    // Written after the torn end: nothing of it is lost.
    journal->write(lineOf(SentLine::Kind::Chat, "next"));
    journal->flush();
    EXPECT_EQ(idsOf(LineJournal::readLines(path(), "zhangsan", "zhangsan@d")),
              (std::vector<std::string>{"whole", "after", "next"}));
}

TEST_F(LineJournalTest, TheFileIsEmptiedOnceNoLineIsLeft) {
    auto journal = open();
    ASSERT_TRUE(journal);
    for (const char* id : {"a", "b"}) journal->write(lineOf(SentLine::Kind::Chat, id));
    journal->erase("a");
    journal->flush();
    EXPECT_FALSE(bytes().empty());
    journal->erase("b");
    journal->flush();
    EXPECT_TRUE(bytes().empty());
    // A line written again under its seq_id counts once.
    journal->write(lineOf(SentLine::Kind::Chat, "c"));
    journal->write(lineOf(SentLine::Kind::Chat, "c"));
    journal->erase("c");
    journal->flush();
    EXPECT_TRUE(bytes().empty());
}

// A real full disk (a small tmpfs of its own where the test may mount one,
// else the process's file size limit): the write is reported as not kept,
// with the system's error and the file, nothing of it is left in the file
// (no torn record the next one would follow), and once there is room the
// next line is written whole.
TEST_F(LineJournalTest, AWriteTheDiskRefusesIsNotKeptAndLeavesNothingBehind) {
    const std::string folder = m_folder.path() + "/small";
    SmallDisk disk(folder, 64 * 1024);
    const std::string file = folder + "/" + LineJournal::kFileName;
    auto journal = LineJournal::open(file, "zhangsan", "zhangsan@d");
    ASSERT_TRUE(journal);
    // Emptied once its last line ends: the file holds no block a record
    // could still go into.
    journal->write(lineOf(SentLine::Kind::Chat, "ended"));
    journal->erase("ended");
    journal->flush();
    ASSERT_EQ(readWholeFile(file), "");

    struct sigaction ignore {
    }, previousAction{};
    rlimit previousLimit{};
    ::getrlimit(RLIMIT_FSIZE, &previousLimit);
    int refusal = ENOSPC;
    if (disk.mounted()) {
        ASSERT_TRUE(disk.fill());
    } else {
        std::cout << "a full disk by the file size limit: " << disk.why() << std::endl;
        refusal = EFBIG;
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &previousAction);
        rlimit none = previousLimit;
        none.rlim_cur = 0;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    }
    std::vector<JournalWrite> outcomes;
    for (const char* id : {"refused", "refused again"})
        journal->write(lineOf(SentLine::Kind::GroupText, id),
                       [&](const JournalWrite& written) { outcomes.push_back(written); });
    journal->flush();
    if (disk.mounted()) {
        disk.makeRoom();
    } else {
        ::setrlimit(RLIMIT_FSIZE, &previousLimit);
        ::sigaction(SIGXFSZ, &previousAction, nullptr);
    }

    ASSERT_EQ(outcomes.size(), 2u);
    for (const auto& written : outcomes) {
        EXPECT_FALSE(written.kept);
        EXPECT_EQ(written.error, refusal) << std::strerror(written.error);
        EXPECT_EQ(written.path, file);
    }
    EXPECT_EQ(journal->failedWrites(), 2u);
    EXPECT_EQ(readWholeFile(file), "") << "nothing of a refused line stays";

    bool kept = false;
    journal->write(lineOf(SentLine::Kind::Chat, "with room"),
                   [&](const JournalWrite& written) { kept = written.kept; });
    journal->flush();
    EXPECT_TRUE(kept);
    EXPECT_EQ(idsOf(LineJournal::readLines(file, "zhangsan", "zhangsan@d")), std::vector<std::string>{"with room"});
    journal.reset();
}

// The lines left are sent again in the order the file holds them: a
// rewrite of the file (here after it was removed) keeps the order they were
// written in, whatever their seq_ids.
TEST_F(LineJournalTest, ARewriteKeepsTheLinesInTheOrderWritten) {
    auto journal = open();
    ASSERT_TRUE(journal);
    for (const char* id : {"z-first", "a-second", "m-ended"}) journal->write(lineOf(SentLine::Kind::Chat, id));
    journal->erase("m-ended");
    journal->flush();
    std::filesystem::remove(path());
    journal->write(lineOf(SentLine::Kind::Chat, "b-third"));
    journal->flush();
    ASSERT_EQ(journal->followed(), 1u);
    EXPECT_EQ(idsOf(LineJournal::readLines(path(), "zhangsan", "zhangsan@d")),
              (std::vector<std::string>{"z-first", "a-second", "b-third"}));
    journal.reset();
    EXPECT_EQ(idsOf(open()->takenIn()), (std::vector<std::string>{"z-first", "a-second", "b-third"}));
}

}  // namespace

namespace {

// The journal follows its path as the stores do: its file removed with its
// folder, moved away, or replaced by another while lines are written, the
// next write puts every line left back where the file belongs (the folder
// made again), and a new process reads them all there.
TEST(LineJournalFollowTest, AFileRemovedMovedOrReplacedIsWrittenAgainWhereItBelongs) {
    enum class Fault { FolderRemoved, Moved, Replaced };
    for (const Fault fault : {Fault::FolderRemoved, Fault::Moved, Fault::Replaced}) {
        SCOPED_TRACE(static_cast<int>(fault));
        TempFolder root("kx-linejournal-follow");
        const std::string folder = root.path() + "/zhangsan";
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/" + LineJournal::kFileName;
        auto journal = LineJournal::open(path, "zhangsan", "zhangsan@d");
        ASSERT_TRUE(journal);
        journal->write(lineOf(SentLine::Kind::Chat, "before-1"));
        journal->write(lineOf(SentLine::Kind::Chat, "before-2"));
        journal->write(lineOf(SentLine::Kind::Chat, "confirmed"));
        journal->erase("confirmed");
        journal->flush();
        switch (fault) {
        case Fault::FolderRemoved:
            std::filesystem::rename(folder, root.path() + "/away");
            std::filesystem::remove_all(root.path() + "/away");
            break;
        case Fault::Moved: std::filesystem::rename(path, root.path() + "/moved.dat"); break;
        case Fault::Replaced:
            writeWholeFile(path + ".new", "something else\n");
            std::filesystem::rename(path + ".new", path);
            break;
        }
        bool kept = false;
        journal->write(lineOf(SentLine::Kind::Chat, "after"),
                       [&](const JournalWrite& written) { kept = written.kept; });
        journal->flush();
        EXPECT_TRUE(kept);
        EXPECT_EQ(journal->followed(), 1u);
        EXPECT_EQ(idsOf(LineJournal::readLines(path, "zhangsan", "zhangsan@d")),
                  (std::vector<std::string>{"before-1", "before-2", "after"}))
            << "the lines left, at the path";
        // Followed once: later writes and ends go to the same file.
        journal->write(lineOf(SentLine::Kind::Chat, "later"));
        journal->erase("before-1");
        journal->flush();
        EXPECT_EQ(journal->followed(), 1u);
        journal.reset();
        auto next = LineJournal::open(path, "zhangsan", "zhangsan@d");
        ASSERT_TRUE(next);
        std::vector<std::string> taken = idsOf(next->takenIn());
        std::sort(taken.begin(), taken.end());
        EXPECT_EQ(taken, (std::vector<std::string>{"after", "before-2", "later"}));
    }
}

}  // namespace
