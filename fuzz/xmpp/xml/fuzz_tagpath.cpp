// Path expressions come from callers; none may crash, hang or leak.
#include "xmpp/xml/tag.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using xmpp::Tag;

namespace {

// Children attach through the parent argument of their constructor, so root is the only owning
// pointer and query and leaf merely point into its tree.
struct Tree {
    std::unique_ptr<Tag> root;
    Tag* query = nullptr;
    Tag* leaf = nullptr;

    Tree() : root(std::make_unique<Tag>("iq")) {
        root->setAttribute("type", "result");
        root->setAttribute("id", "42");
        query = new Tag(root.get(), "query", "xmlns", "jabber:iq:roster");
        Tag* first = new Tag(query, "item", "jid", "x");
        first->setAttribute("name", "it's");
        new Tag(first, "group", "Friends");
        leaf = new Tag(query, "item", "");
        Tag* error = new Tag(root.get(), "error", "code", "404", true);
        new Tag(error, "text", "a &amp; b", true);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input and shared by all later ones, so a selection that altered the tree
    // would affect the runs after it.
    static Tree tree;
    const std::string expression(reinterpret_cast<const char*>(data), size);
    size_t total = 0;
    for (Tag* context : {tree.root.get(), tree.query, tree.leaf}) {
        // Reading a member of each result touches the returned pointers, so a dangling one can be
        // caught; selectFirst may find nothing, hence the null test.
        for (Tag* selected : context->selectAll(expression)) total += selected->elementName().size();
        if (Tag* first = context->selectFirst(expression)) total += first->childList().size();
    }
    return total == SIZE_MAX ? 1 : 0;
}
