/*
 * Checks how a chat message keeps what it is given, and what survives when it is copied, archived
 * or filled through string keys. Tests build a record, write to it through typed setters or
 * setValueForKey, and read it back, with absent, empty and unusable values held apart throughout.
 * A filled sample message and a comparison driven by the class's own key list serve the copy and
 * archive checks. The file description that a message can hold is tested last, as a plain set of
 * optional texts.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/model/chatmessage.h"
#include "core/model/filemessageobject.h"
#include "platform/keyedarchiver.h"

namespace {

// Values differ from the defaults where a default exists: type 3 against 0, offline true against
// false, two picgids against none. A copy or archive that dropped one of them would therefore
// compare unequal.
std::shared_ptr<ChatMessage> filledMessage() {
    auto message = ChatMessage::init();
    message->setIsOffline(true);
    message->setMessageType(3);
    message->setGuid("6f1c2f4e-0000-4000-8000-000000000001");
    message->setFromgid("alice@svc");
    message->setFromgidfull("alice@svc/desk");
    message->setResource("desk");
    message->setFromnick("Alice");
    message->setSystime("2024-05-01 10:00:00");
    message->setPicserver("127.0.0.1:8080");
    message->addPicgid("6f1c2f4e-0000-4000-8000-00000000000a");
    message->addPicgid("6f1c2f4e-0000-4000-8000-00000000000b");
    message->setMessagebody("hello");
    message->setFace("Sans");
    message->setStyle("BI");
    // Decoration is set to empty text rather than left unset, so the archive test can tell an
    // empty field from an absent one.
    message->setDecoration("");
    message->setColor("#000000");
    message->setSize("12");
    message->setDiscussid("");
    message->setGroupid("g-1");
    message->setVersion("1");
    return message;
}

// Walks mutableKeys, so a key added to that list is covered without a change here. EXPECT lets the
// loop go on after a mismatch, and the printed key tells which field differs. Whatever lies
// outside the list, such as the file object, needs its own check.
void expectSameKeys(const ChatMessage& a, const ChatMessage& b) {
    for (const std::string& key : ChatMessage::mutableKeys()) EXPECT_EQ(a.valueForKey(key), b.valueForKey(key)) << key;
}

}  // namespace

TEST(ChatMessageTest, InitDefaults) {
    // Both factories must give the same starting state; even initLeaf yields a record whose isLeaf
    // is false.
    for (auto message : {ChatMessage::init(), ChatMessage::initLeaf()}) {
        EXPECT_TRUE(message->picgids().empty());
        EXPECT_TRUE(message->valueForKey("picgids").isArray());  // an empty list, never absent
        EXPECT_EQ(message->fileObject(), nullptr);
        EXPECT_EQ(message->MessageType(), 0);
        EXPECT_FALSE(message->isLeaf());
        EXPECT_FALSE(message->isOffline());
        EXPECT_FALSE(message->messagebody());
        EXPECT_TRUE(message->isDraggable());
    }
}

TEST(ChatMessageTest, PicgidsAndFileObjectAreHandedOutWhole) {
    auto message = filledMessage();
    std::vector<std::string> ids = message->picgids();
    // ASSERT stops the test here, because ids[1] below would read past the end of a shorter list.
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[1], "6f1c2f4e-0000-4000-8000-00000000000b");
    ids.push_back("changed");  // a copy: the message keeps its list
    EXPECT_EQ(message->picgids().size(), 2u);
    message->setPicgids({"x"});
    EXPECT_EQ(message->picgids(), std::vector<std::string>{"x"});

    auto file = FileMessageObject::init();
    file->setFilename("report.pdf");
    message->setFileObject(file);
    // Compares pointers: the message hands back the very object it was given, not an equal copy.
    EXPECT_EQ(message->fileObject(), file);
    message->setFileObject(nullptr);
    EXPECT_EQ(message->fileObject(), nullptr);
}

TEST(ChatMessageTest, BodyIsHandedOutSharedAndReplacedWhole) {
    auto message = ChatMessage::init();
    EXPECT_EQ(message->sharedMessagebody(), nullptr);
    // 1u << 20 is 1,048,576 bytes. The held pointer must still report that size after the
    // five-byte "short" has replaced the body.
    message->setMessagebody(std::string(1u << 20, 'b'));
    const auto body = message->sharedMessagebody();
    // The pointer leads to an optional text, so both levels must be set before (*body)->size() is
    // read.
    ASSERT_TRUE(body && *body);
    // Every reader shares the same bytes; a new body leaves a held one as it was.
    EXPECT_EQ(message->sharedMessagebody(), body);
    message->setMessagebody("short");
    EXPECT_EQ((*body)->size(), 1u << 20);
    EXPECT_EQ(message->messagebody(), "short");
    // Empty text is still a body, while nullopt removes it: only the second makes the shared
    // pointer null and the keyed value absent.
    message->setMessagebody(std::string());
    EXPECT_EQ(message->messagebody(), "");
    message->setMessagebody(std::nullopt);
    EXPECT_EQ(message->sharedMessagebody(), nullptr);
    EXPECT_TRUE(message->valueForKey("messagebody").isAbsent());
    message->setValueForKey("messagebody", platform::Value(std::string("keyed")));
    EXPECT_EQ(message->messagebody(), "keyed");
    EXPECT_EQ(message->valueForKey("messagebody"), platform::Value(std::string("keyed")));
}

TEST(ChatMessageTest, CopyAndKeyedCodingCarryTheKeyList) {
    auto message = filledMessage();
    message->setFileObject(FileMessageObject::init());

    auto copy = message->copy();
    expectSameKeys(*copy, *message);
    EXPECT_EQ(copy->picgids(), message->picgids());
    EXPECT_EQ(copy->fileObject(), nullptr);  // the file description travels with neither form

    const auto bytes = platform::KeyedArchiver::archivedData(message);
    ASSERT_TRUE(bytes);
    // The unarchiver's result is cast down to the message class; a null result would mean that the
    // archive did not restore the right type.
    auto decoded = std::dynamic_pointer_cast<ChatMessage>(platform::KeyedUnarchiver::unarchiveObjectWithData(*bytes));
    ASSERT_TRUE(decoded);
    expectSameKeys(*decoded, *message);
    EXPECT_TRUE(decoded->isOffline());
    EXPECT_EQ(decoded->MessageType(), 3);
    EXPECT_EQ(decoded->decoration(), "");  // empty stays empty, not absent
    EXPECT_FALSE(ChatMessage::init()->copy()->guid());
}

TEST(ChatMessageTest, ForeignValuesByKeyAreSanitised) {
    auto message = filledMessage();
    // Elements that are not text are dropped one by one and the order is kept: "a", 7, a
    // dictionary and "b" leave "a" and "b".
    message->setValueForKey("picgids", platform::Array{"a", 7, platform::Dictionary{}, "b"});
    EXPECT_EQ(message->picgids(), (std::vector<std::string>{"a", "b"}));
    message->setValueForKey("picgids", platform::Value());
    EXPECT_TRUE(message->picgids().empty());
    // 2 to the power 40 does not fit the field and is capped at 32767, the largest signed 16-bit
    // value, instead of being cut down to its low bits.
    message->setValueForKey("MessageType", std::int64_t(1) << 40);
    EXPECT_EQ(message->MessageType(), 32767);
    // Text is not parsed as a number, so "7" leaves the earlier 32767 in place.
    message->setValueForKey("MessageType", "7");
    EXPECT_EQ(message->MessageType(), 32767);
    // A text field reacts differently from MessageType: a number clears the guid that
    // filledMessage had set, rather than leaving it.
    message->setValueForKey("guid", 12);
    EXPECT_FALSE(message->guid());
}

TEST(ChatMessageTest, CompareOrdersBySenderNick) {
    struct Case {
        OptionalText mine, theirs;
        int result;
    };
    // The first row needs case folding: by bytes "abc" sorts after "ABD", yet -1 is expected
    // because c comes before d. An absent nick sorts before a present one, and two absent nicks
    // are equal.
    for (const Case& c : std::vector<Case>{{"abc", "ABD", -1},
                                           {"Abc", "aBC", 0},
                                           {std::nullopt, "a", -1},
                                           {"a", std::nullopt, 1},
                                           {std::nullopt, std::nullopt, 0}}) {
        auto mine = ChatMessage::init(), theirs = ChatMessage::init();
        mine->setFromnick(c.mine);
        theirs->setFromnick(c.theirs);
        EXPECT_EQ(mine->compare(*theirs), c.result);
    }
}

TEST(FileMessageObjectTest, FieldsStartAbsentAndKeepWhatIsSet) {
    using Getter = std::function<OptionalText(const FileMessageObject&)>;
    using Setter = std::function<void(FileMessageObject&, OptionalText)>;
    // Pairs each getter with its setter, so one loop can test them all. A new text field needs a
    // row here to be covered.
    const std::vector<std::pair<Getter, Setter>> fields = {
        {&FileMessageObject::type, &FileMessageObject::setType},
        {&FileMessageObject::filename, &FileMessageObject::setFilename},
        {&FileMessageObject::fileSize, &FileMessageObject::setFileSize},
        {&FileMessageObject::fileServer, &FileMessageObject::setFileServer},
        {&FileMessageObject::fileid, &FileMessageObject::setFileid},
        {&FileMessageObject::filePacksize, &FileMessageObject::setFilePacksize},
        {&FileMessageObject::address, &FileMessageObject::setAddress},
        {&FileMessageObject::fileVer, &FileMessageObject::setFileVer},
        {&FileMessageObject::urllink, &FileMessageObject::setUrllink},
        {&FileMessageObject::urlport, &FileMessageObject::setUrlport},
    };
    auto file = FileMessageObject::init();
    for (const auto& [get, set] : fields) EXPECT_FALSE(get(*file));
    // All fields are written before the first is read back. With a different text in each, two
    // accessors sharing one store would show up as a mismatch.
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i].second(*file, "value " + std::to_string(i));
    for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i].first(*file), "value " + std::to_string(i));
    fields[0].second(*file, "");
    EXPECT_EQ(file->type(), "");
    fields[0].second(*file, std::nullopt);
    EXPECT_FALSE(file->type());
}
