// Group, discussion and application records read from arbitrary bytes, as a
// property-list form or as a keyed archive. Whatever the bytes, a record read
// back writes a valid property list that reads back to the same form, its
// members link back to it, and its pinyin job and search work.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/bridge/kxcoremanager.h"
#include "core/model/chatmessage.h"
#include "core/model/discussnode.h"
#include "core/model/groupnode.h"
#include "core/model/saasappnode.h"
#include "core/utility/kxdispatchqueue.h"
#include "platform/dispatchqueue.h"
#include "platform/keyedarchiver.h"
#include "platform/propertylist.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::shared_ptr<platform::ManualQueue> g_pinyin;

template <class Record>
void checkForm(const std::shared_ptr<Record>& record) {
    const platform::Dictionary written = record->propertyListRepresentation();
    check(platform::writePropertyList(platform::Value(written), platform::PlistFormat::Binary).has_value());
    check(Record::initWithPropertyList(written)->propertyListRepresentation() == written);
}

template <class Record>
void checkSearch(const Record& record, const OptionalText& name) {
    if (name && !name->empty()) check(record.isHitKey(name->substr(0, 1)));
}

void readForms(const platform::Dictionary& form) {
    auto group = GroupNode::initWithPropertyList(form);
    checkForm(group);
    for (const auto& [jid, member] : group->memberlist()) check(member->groupnode() == group);
    auto discussion = DiscussNode::initWithPropertyList(form);
    checkForm(discussion);
    for (const auto& [jid, member] : discussion->memberlist()) check(member->discussnode() == discussion);
    auto app = SAASAppNode::initWithPropertyList(form);
    checkForm(app);

    g_pinyin->runPending();
    checkSearch(*group, group->groupname());
    checkSearch(*app, app->name());
    (void)discussion->isHitKey(discussion->discusstopic());
    (void)group->compare(*GroupNode::init());
}

// A decoded record archives again and decodes to the same key values.
template <class Record>
void checkArchive(const std::shared_ptr<platform::Codable>& object) {
    auto record = std::dynamic_pointer_cast<Record>(object);
    if (!record) return;
    const auto archive = platform::KeyedArchiver::archivedRootObject(record);
    check(archive.has_value());
    auto again = std::dynamic_pointer_cast<Record>(platform::KeyedUnarchiver::unarchiveObject(*archive));
    check(again != nullptr);
    for (const std::string& key : Record::mutableKeys()) check(again->valueForKey(key) == record->valueForKey(key));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Pinyin jobs run here, on the fuzzing thread, after each input.
    g_pinyin = platform::ManualQueue::create("fuzz.pinyin");
    KXCoreManager::sharedInstance()->pinyinQueue()->setDispatchQueue(g_pinyin);
    // Makes sure every record class is registered with the unarchiver.
    (void)GroupNode::init();
    (void)GroupMember::init();
    (void)DiscussNode::init();
    (void)DiscussMember::init();
    (void)SAASAppNode::init();
    (void)ChatMessage::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (auto object = platform::KeyedUnarchiver::unarchiveObjectWithData(bytes)) {
        checkArchive<GroupNode>(object);
        checkArchive<GroupMember>(object);
        checkArchive<DiscussNode>(object);
        checkArchive<DiscussMember>(object);
        checkArchive<SAASAppNode>(object);
        checkArchive<ChatMessage>(object);
        g_pinyin->runPending();
        return 0;
    }
    const auto value = platform::readPropertyList(bytes);
    if (!value) return 0;
    if (const platform::Dictionary* form = value->asDictionary()) readForms(*form);
    g_pinyin->runPending();
    return 0;
}
