// The roster cache's reading steps after the file has been read: the
// deciphered payload parsed as a property list and its "rosterMap" merged
// into a live roster (first byte: the only-card flag). Whatever the bytes,
// the live nodes stay the same objects, only-card merges add no key, every
// added node is a node read from the payload, and the payload survives the
// cipher's round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/bridge/kxcoremanager.h"
#include "core/model/basenode.h"
#include "core/utility/kxdispatchqueue.h"
#include "platform/dispatchqueue.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::shared_ptr<platform::ManualQueue> g_pinyin;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_pinyin = platform::ManualQueue::create("fuzz.pinyin");
    KXCoreManager::sharedInstance()->pinyinQueue()->setDispatchQueue(g_pinyin);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool onlyVcard = data[0] & 1;
    const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);

    const auto cipher = KXCoreManager::AES128EncryptWithKey("fuzz#corp.examplekxR0sc", payload);
    check(cipher && KXCoreManager::AES128DecryptWithKey("fuzz#corp.examplekxR0sc", cipher) == payload);

    const auto root = KXCoreManager::propertyListFromData(payload);
    if (!root) return 0;
    const platform::Dictionary* stored = (*root)["rosterMap"].asDictionary();
    if (!stored) return 0;

    auto live = BaseNode::initLeaf();
    live->setJid("a@corp");
    RosterMap roster = {{"a@corp", live}, {"b@corp", nullptr}};
    const std::size_t before = roster.size();
    const RosterMap taken = KXCoreManager::unarchivingPropertyList(*stored, &roster, onlyVcard);
    check(roster.at("a@corp") == live);
    if (onlyVcard) check(roster.size() == before);
    for (const auto& [key, node] : taken) {
        check(node != nullptr && stored->count(key) == 1);
        check(roster.at(key) == node);
    }
    // The merged roster writes again.
    check(KXCoreManager::dataWithPropertyList(KXCoreManager::makeArchivingPropertyList(roster)).has_value());
    g_pinyin->runPending();
    return 0;
}
