// Offline files a peer sent: the local name never leaves the download
// folder, whatever the sender named the file, and the description carries
// the message's fields.
#include <filesystem>

#include <gtest/gtest.h>

#include "app/main/kxreceivedfile.h"
#include "app/storage/kxmessagedata.h"
#include "app/storage/services/kxfiletransfer.h"
#include "core/model/filemessageobject.h"

namespace {

// Checks how a received file message becomes a local file name, a path and a transfer description,
// using plain values with no disk access. The first test covers the name and the path joined from
// it; the second covers the whole description, which uses the same name rule and also parses the
// numeric text fields.
TEST(KXReceivedFileTest, TheLocalNameIsOneEntryInsideTheDownloadFolder) {
    struct Case {
        std::string senderName;
        std::string fileId;
        std::string expected;
    };
    // The name is what follows the last slash or backslash, so "..\\..\\evil.sh" gives "evil.sh".
    // It is refused as a whole, not cleaned, when it is empty, "." or "..", or holds a control
    // character; "docs/" leaves nothing and gives "f1". The file id then goes through the same
    // rule, "../../id" giving "id", and kFallbackName is used when that fails too. Three dots are
    // an ordinary name. The NUL row passes its length of 8 because a plain literal would end at
    // the NUL.
    const Case cases[] = {
        {"report.pdf", "f1", "report.pdf"},
        {"C:\\Users\\ann\\Desktop\\report.pdf", "f1", "report.pdf"},
        {"../../.config/autostart/x.desktop", "f1", "x.desktop"},
        {"..\\..\\evil.sh", "f1", "evil.sh"},
        {"/etc/passwd", "f1", "passwd"},
        {"docs/", "f1", "f1"},
        {"..", "f1", "f1"},
        {".", "f1", "f1"},
        {"a/..", "f1", "f1"},
        {"", "f1", "f1"},
        {"bad\nname.txt", "f1", "f1"},
        {"tab\tname", "f1", "f1"},
        {std::string("nul\0byte", 8), "f1", "f1"},
        {"del\x7f", "f1", "f1"},
        {"..", "../../id", "id"},
        {"..", "..", KXReceivedFile::kFallbackName},
        {"", "", KXReceivedFile::kFallbackName},
        {"...", "f1", "..."},
        {"名前.txt", "f1", "名前.txt"},
        {".hidden", "f1", ".hidden"},
    };
    const std::filesystem::path folder = "/home/ann/Downloads";
    for (const Case& c : cases) {
        SCOPED_TRACE("sender name \"" + c.senderName + "\", id \"" + c.fileId + "\"");
        const std::string name = KXReceivedFile::localFileName(c.senderName, c.fileId);
        EXPECT_EQ(name, c.expected);
        const std::filesystem::path path = KXReceivedFile::localFilePath(folder.string(), name);
        // The normalising works on the text alone, so the folder need not exist. A name of ".."
        // would give a parent of "/home/ann" and fail here.
        EXPECT_EQ(path.lexically_normal().parent_path(), folder);
        EXPECT_EQ(path.filename().string(), name);
    }
    // A separator is added only when the folder does not already end in one.
    EXPECT_EQ(KXReceivedFile::localFilePath("/d/", "a"), "/d/a");
    EXPECT_EQ(KXReceivedFile::localFilePath("/d", "a"), "/d/a");
}

TEST(KXReceivedFileTest, TheDescriptionCarriesTheMessagesFields) {
    struct Case {
        const char* type;
        const char* packetSize;
        bool isDir;
        std::uint64_t filePacketSize;
    };
    // Types "1" and "3" mean a folder, also with a leading space; other text, empty or not a
    // number, does not. The packet size is read up to the first non-digit, so " 12abc" gives 12.
    // Negative or empty text gives 0, and a number too large stops at the highest signed 64-bit
    // value.
    const Case cases[] = {
        {"0", "1024", false, 1024}, {"1", "7", true, 7}, {"3", " 12abc", true, 12},
        {"2", "-5", false, 0},      {"", "", false, 0},  {"x", "99999999999999999999", false, 9223372036854775807u},
        {" 3", "+8", true, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("type \"") + c.type + "\", packet size \"" + c.packetSize + "\"");
        auto file = FileMessageObject::init();
        file->setType(std::string(c.type));
        // A path with backslashes, so the fileName and filePath checks show that the description
        // applies the local name rule and does not copy the sender's text.
        file->setFilename(std::string("D:\\out\\..\\plan.xlsx"));
        file->setFileid(std::string("abc123"));
        file->setFilePacksize(std::string(c.packetSize));
        file->setUrllink(std::string("http://127.0.0.1:8080/?fid=abc123"));
        KXMessageData message;
        message.setAttObject(file);
        message.setFromUsrName(std::string("Ann"));
        message.setJid(std::string("ann#example.com@kx"));
        message.setChatType(KXMessageData::Group);

        const std::shared_ptr<KXFileTransfer> transfer =
            KXReceivedFile::transferForMessage(message, "/home/ann/Downloads");
        ASSERT_NE(transfer, nullptr);
        EXPECT_EQ(transfer->isDir, c.isDir);
        EXPECT_EQ(transfer->filePacketSize, c.filePacketSize);
        EXPECT_EQ(transfer->fileName, "plan.xlsx");
        EXPECT_EQ(transfer->filePath, "/home/ann/Downloads/plan.xlsx");
        EXPECT_EQ(transfer->fileID, "abc123");
        EXPECT_EQ(transfer->userName, "Ann");
        EXPECT_EQ(transfer->urlString, "http://127.0.0.1:8080/?fid=abc123");
        EXPECT_EQ(transfer->chatType, KXMessageData::Group);
        EXPECT_EQ(transfer->jid, "ann#example.com@kx");
        EXPECT_FALSE(transfer->isUpload);
    }

    // A message without a file attached yields null, so callers have to test the result before
    // using it.
    KXMessageData plain;
    EXPECT_EQ(KXReceivedFile::transferForMessage(plain, "/d"), nullptr);
}

}  // namespace
