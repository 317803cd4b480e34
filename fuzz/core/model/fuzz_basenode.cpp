// Contact nodes read from a property list, as the roster cache file holds
// them (one node form, or a "rosterMap" dictionary of forms). Whatever the
// bytes, a node read back has no tree links, writes a valid property list,
// reads that form back to the same form, and its pinyin job and search work.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/bridge/kxcoremanager.h"
#include "core/model/basenode.h"
#include "core/utility/kxdispatchqueue.h"
#include "platform/dispatchqueue.h"
#include "platform/propertylist.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::shared_ptr<platform::ManualQueue> g_pinyin;

void readNode(const platform::Dictionary& form) {
    auto node = BaseNode::initWithPropertyList(form);
    check(node->children().empty() && node->parents().empty());
    const platform::Dictionary written = node->propertyListRepresentation();
    check(platform::writePropertyList(platform::Value(written), platform::PlistFormat::Binary).has_value());
    check(BaseNode::initWithPropertyList(written)->propertyListRepresentation() == written);
    g_pinyin->runPending();
    const OptionalText name = node->showname();
    if (name && !name->empty()) check(node->isHitKey(name->substr(0, 1)));
    (void)node->groupString();
    (void)node->compare(*BaseNode::init());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Pinyin jobs run here, on the fuzzing thread, after each input.
    g_pinyin = platform::ManualQueue::create("fuzz.pinyin");
    KXCoreManager::sharedInstance()->pinyinQueue()->setDispatchQueue(g_pinyin);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = platform::readPropertyList(std::string(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    const platform::Dictionary* root = value->asDictionary();
    if (!root) return 0;
    if (const platform::Dictionary* roster = (*value)["rosterMap"].asDictionary()) {
        for (const auto& [jid, form] : *roster)
            if (const platform::Dictionary* nodeForm = form.asDictionary()) readNode(*nodeForm);
    } else {
        readNode(*root);
    }
    return 0;
}
