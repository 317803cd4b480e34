// The transfer description's archive (the form "session.text" keeps) and
// the session factory.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "app/storage/services/kxfiletransfer.h"
#include "platform/keyedarchiver.h"

namespace {

// Helpers are members: test files share one unit in the unity build.
class KXFileTransferTest : public ::testing::Test {
protected:
    // Gives each field the tests compare a value its default could not produce, so a field lost on
    // the way through the archive shows up as a difference.
    static std::shared_ptr<KXFileTransfer> fullTransfer() {
        auto transfer = std::make_shared<KXFileTransfer>();
        transfer->server = "server-1";
        transfer->isDir = true;
        transfer->filePath = "/home/u/Downloads/report";
        transfer->fileName = "report";
        transfer->isUpload = true;
        transfer->urlString = "http://192.0.2.1:8080";
        transfer->fileID = "a1b2c3";
        // 2^64 - 1 fits neither a signed 64-bit integer nor a double exactly, so an archive that
        // passed the size through either would not give it back.
        transfer->fileSize = std::numeric_limits<std::uint64_t>::max();
        transfer->userName = "Zhang San";
        transfer->jid = "zhangsan#corp@localhost";
        // Above 2^32 - 1 (4,294,967,295): cut to 32 bits it would come back as 705,032,704.
        transfer->filePacketSize = 5'000'000'000ull;
        // The second entry is already escaped; the trip has to keep "%20" as it is, neither
        // unescaping it nor escaping it again.
        transfer->files = {"file:///home/u/a.txt", "file:///home/u/b%20c.txt"};
        transfer->host = "192.0.2.1";
        transfer->chatType = 2;
        // Set although it is not archived, so that its absence after the trip shows it was dropped
        // and not merely never given.
        transfer->port = "8080";
        return transfer;
    }

    // Archives to bytes and reads them back as a new object. Null means that no bytes were made or
    // that what came back is not a KXFileTransfer, so callers assert on the result before using
    // it.
    static std::shared_ptr<KXFileTransfer> roundTrip(const std::shared_ptr<KXFileTransfer>& transfer) {
        // Done on each trip, so no test relies on another having registered the class first.
        KXFileTransfer::registerCodingClass();
        const auto bytes = platform::KeyedArchiver::archivedData(transfer);
        if (!bytes) return nullptr;
        return std::dynamic_pointer_cast<KXFileTransfer>(platform::KeyedUnarchiver::unarchiveObjectWithData(*bytes));
    }

    // An archive of the class name that writes only some of the keys, as an
    // older or damaged writer would.
    class PartialTransfer : public platform::Codable {
    public:
        // The bytes carry the real class's name, which is why reading them gives a KXFileTransfer
        // and the cast in the missing-keys test succeeds.
        std::string codingClassName() const override { return KXFileTransfer::kCodingClassName; }
        // One text, one flag and one number are written; whatever else the restored object holds
        // has to come from how its reader treats an absent key.
        void encodeWithCoder(platform::KeyedArchiver& coder) const override {
            coder.encode("fileName", "only-name.txt");
            coder.encode("isUpload", true);
            coder.encode("chatType", 1);
        }
        // Nothing to read here: the tests only write this type, and the object read back is a
        // KXFileTransfer.
        void initWithCoder(platform::KeyedUnarchiver&) override {}
    };
};

}  // namespace

TEST_F(KXFileTransferTest, ArchiveRoundTripKeepsEveryArchivedFieldAndDropsThePort) {
    const auto original = fullTransfer();
    const auto restored = roundTrip(original);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->server, original->server);
    EXPECT_EQ(restored->isDir, true);
    EXPECT_EQ(restored->filePath, original->filePath);
    EXPECT_EQ(restored->fileName, original->fileName);
    EXPECT_EQ(restored->isUpload, true);
    EXPECT_EQ(restored->urlString, original->urlString);
    EXPECT_EQ(restored->fileID, original->fileID);
    EXPECT_EQ(restored->fileSize, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(restored->userName, original->userName);
    EXPECT_EQ(restored->jid, original->jid);
    EXPECT_EQ(restored->filePacketSize, 5'000'000'000ull);
    EXPECT_EQ(restored->files, original->files);
    EXPECT_EQ(restored->host, original->host);
    EXPECT_EQ(restored->chatType, 2u);
    // The session sets the port again when the upload starts.
    EXPECT_EQ(restored->port, std::nullopt);
}

// Looks at the archive's own tree instead of reading it back, since a key renamed in both the
// writer and the reader would still pass a round trip.
TEST_F(KXFileTransferTest, ArchiveWritesExactlyTheFourteenKeys) {
    const auto archive = platform::KeyedArchiver::archivedRootObject(fullTransfer());
    ASSERT_TRUE(archive);
    // A keyed archive keeps its objects in one flat list, so the transfer's fields are one
    // dictionary among strings and class entries.
    const platform::Array* objects = (*archive)["$objects"].asArray();
    ASSERT_NE(objects, nullptr);
    const platform::Dictionary* fields = nullptr;
    // The dictionary is recognised by its "fileName" key; entries that are not dictionaries are
    // passed over.
    for (const auto& entry : *objects)
        if (entry.asDictionary() && entry.asDictionary()->count("fileName")) fields = entry.asDictionary();
    ASSERT_NE(fields, nullptr);
    std::set<std::string> keys;
    // "$class" is the archive's own reference to the class entry, not a field of the transfer.
    for (const auto& [key, value] : *fields)
        if (key != "$class") keys.insert(key);
    // Comparing whole sets catches an extra key as well as a missing one; "port" appearing here
    // would fail the test.
    const std::set<std::string> expected = {"server",         "isDir",    "filePath", "fileName", "isUpload",
                                            "urlString",      "fileID",   "fileSize", "jid",      "userName",
                                            "filePacketSize", "chatType", "files",    "host"};
    EXPECT_EQ(keys, expected);
    // The flag and the list sit in the fields dictionary itself, as a boolean and an array, and
    // not as references to other entries of the list.
    EXPECT_TRUE((*fields).at("isDir").isBool());
    EXPECT_TRUE((*fields).at("files").isArray());
}

// An absent text comes back as no value, which differs from an empty string; numbers become 0,
// flags false and the file list empty.
TEST_F(KXFileTransferTest, ArchiveMissingKeysGiveEmptyTextsZeroAndNo) {
    KXFileTransfer::registerCodingClass();
    const auto bytes = platform::KeyedArchiver::archivedData(std::make_shared<PartialTransfer>());
    ASSERT_TRUE(bytes);
    const auto restored =
        std::dynamic_pointer_cast<KXFileTransfer>(platform::KeyedUnarchiver::unarchiveObjectWithData(*bytes));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->fileName, "only-name.txt");
    EXPECT_TRUE(restored->isUpload);
    EXPECT_EQ(restored->chatType, 1u);
    EXPECT_EQ(restored->server, std::nullopt);
    EXPECT_EQ(restored->filePath, std::nullopt);
    EXPECT_EQ(restored->urlString, std::nullopt);
    EXPECT_EQ(restored->fileID, std::nullopt);
    EXPECT_EQ(restored->jid, std::nullopt);
    EXPECT_EQ(restored->userName, std::nullopt);
    EXPECT_EQ(restored->host, std::nullopt);
    EXPECT_FALSE(restored->isDir);
    EXPECT_EQ(restored->fileSize, 0u);
    EXPECT_EQ(restored->filePacketSize, 0u);
    EXPECT_TRUE(restored->files.empty());
}

// Here the real encoder meets unset texts, unlike the missing-keys test, where the keys are not
// written at all.
TEST_F(KXFileTransferTest, ArchiveAnEmptyDescriptionRoundTripsEmpty) {
    const auto restored = roundTrip(std::make_shared<KXFileTransfer>());
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->fileName, std::nullopt);
    EXPECT_TRUE(restored->files.empty());
    EXPECT_EQ(restored->fileSize, 0u);
}

TEST_F(KXFileTransferTest, SessionThePlainSessionHoldsTheDescriptionWithStatusOne) {
    // The factory is static and outlives a test, so it is cleared first in case one is still
    // installed.
    KXFileTransferSession::setFactory({});
    const auto transfer = fullTransfer();
    const auto session = KXFileTransferSession::createSessionWithTransfer(transfer);
    ASSERT_NE(session, nullptr);
    // Compares pointers: the session holds the very object it was given, not a copy with equal
    // fields.
    EXPECT_EQ(session->fileTransfer(), transfer);
    EXPECT_EQ(session->status(), 1);
    EXPECT_EQ(KXFileTransferSession::createSessionWithTransfer(nullptr), nullptr);
}

TEST_F(KXFileTransferTest, SessionTheInstalledFactoryMakesTheSessionsUntilItIsRemoved) {
    int calls = 0;
    // The lambda refers to the local counter, so it has to be removed before this test returns; a
    // later call would otherwise write to a dead variable.
    KXFileTransferSession::setFactory([&calls](const std::shared_ptr<KXFileTransfer>& transfer) {
        ++calls;
        // An upload whose file id cannot be obtained gets no session.
        return transfer->fileID ? std::make_shared<KXFileTransferSession>(transfer) : nullptr;
    });
    EXPECT_NE(KXFileTransferSession::createSessionWithTransfer(fullTransfer()), nullptr);
    // An empty description has no file id, so the factory answers null. That null is passed on and
    // no plain session is made in its place; the count of 2 shows the factory was asked.
    EXPECT_EQ(KXFileTransferSession::createSessionWithTransfer(std::make_shared<KXFileTransfer>()), nullptr);
    EXPECT_EQ(calls, 2);
    KXFileTransferSession::setFactory({});
    // The same kind of description now gets a plain session, and the unchanged count shows that
    // the removed factory was not called.
    EXPECT_NE(KXFileTransferSession::createSessionWithTransfer(std::make_shared<KXFileTransfer>()), nullptr);
    EXPECT_EQ(calls, 2);
}
