// Data forms are read from elements that peers send; the bytes here steer the
// building of such an element tree, which every reader then takes in.
#include "xmpp/forms/dataform.h"
#include "xmpp/forms/dataformfield.h"
#include "xmpp/forms/dataformitem.h"
#include "xmpp/forms/dataformreported.h"
#include "xmpp/xml/tag.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using namespace xmpp;

namespace {

// pick() indexes this table with an input byte modulo its length, here 12, so byte 13 gives
// "field" and byte 11 the empty name. Adding or moving entries changes the tree that an existing
// input builds.
const char* const kNames[] = {"x",    "field",    "item",  "reported",     "value", "option",
                              "desc", "required", "title", "instructions", "other", ""};
// The empty string must stay in this table: besides being a type of its own, it is what makes the
// attribute list step in build() choose "type" over "var".
const char* const kTypes[] = {
    "form",       "submit",     "cancel",      "result",     "boolean",      "fixed",       "hidden", "jid-multi",
    "jid-single", "list-multi", "list-single", "text-multi", "text-private", "text-single", "date",   ""};
// Bounds the nesting below the root, which counts as depth 0, so a long input cannot build an
// arbitrarily deep tree.
constexpr size_t kMaxDepth = 64;

// A cursor over the input, which it does not own. Reading past the end yields 0 instead of
// failing, so build() can fetch operands without checking for them first.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool done() const { return m_pos >= m_size; }
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // The length byte is reduced modulo 8, so a text has 0 to 7 bytes and may hold NUL or
    // non-ASCII ones. Bytes 0A 61 62 give length 2 and "ab"; if the input ends early, the text is
    // simply shorter.
    std::string text() {
        const size_t length = byte() % 8;
        std::string out;
        for (size_t i = 0; i < length && !done(); ++i) out += static_cast<char>(byte());
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// N is deduced from the array itself, so the index is in range for either table.
template <size_t N>
const char* pick(const char* const (&table)[N], uint8_t b) {
    return table[b % N];
}

// Runs the input as a small program: two bytes set the direction flag and the root's name, then
// each step is a byte modulo 8 followed by its operands. Bytes 01 00 00 01 make an incoming "x"
// with a child "field", which becomes the current element for later steps.
std::unique_ptr<Tag> build(Reader& in) {
    const bool incoming = in.byte() & 1;
    auto root = std::make_unique<Tag>(pick(kNames, in.byte()), "", incoming);
    Tag* current = root.get();
    size_t depth = 0;
    while (!in.done()) {
        switch (in.byte() % 8) {
        case 0:
            // At the limit the step does nothing and reads no name, so the next byte is taken as a
            // new step.
            if (depth < kMaxDepth) {
                current = new Tag(current, pick(kNames, in.byte()), "", incoming);
                ++depth;
            }
            break;
        case 1:
            // The root has no parent, so going up from it is ignored; this also keeps the unsigned
            // depth from wrapping below zero.
            if (current->parent()) {
                current = current->parent();
                --depth;
            }
            break;
        case 2: current->setAttribute("type", pick(kTypes, in.byte())); break;
        case 3: current->setAttribute("var", in.text()); break;
        case 4: current->setAttribute("label", in.text()); break;
        case 5: current->setText(in.text()); break;
        case 6: current->setAttribute("xmlns", "jabber:x:data"); break;
        case 7: {
            // Repeated or empty attributes, as a parser may deliver them.
            auto attributes = current->attributeList();
            attributes.emplace_back(pick(kTypes, in.byte()) == std::string() ? "type" : "var", in.text());
            current->setAttributes(attributes);
            break;
        }
        }
    }
    return root;
}

// Takes ownership of the tag and accepts null. The text is dropped, since producing it is the
// exercise.
void write(const Tag* tag) {
    std::unique_ptr<const Tag> owned(tag);
    if (owned) (void)owned->toXml();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const std::unique_ptr<Tag> root = build(in);

    DataForm form(root.get());
    // Parses the same element again into a form its constructor has already filled.
    form.parse(root.get());
    write(form.toTag());
    for (DataFormField* field : form.fieldList()) {
        (void)form.findField(field->fieldName());
        (void)field->firstValue();
    }
    // Hands the form its own list, so source and target are the same fields.
    form.assignFields(form.fieldList());

    const DataFormField field(root.get());
    write(field.toTag());
    const DataFormItem item(root.get());
    write(item.toTag());
    const DataFormReported reported(root.get());
    write(static_cast<const DataFormField&>(reported).toTag());
    // Direct children are read as fields whatever their names, so unrelated elements reach the
    // field reader too.
    for (const Tag* child : root->childList()) write(DataFormField(child).toTag());
    return 0;
}
