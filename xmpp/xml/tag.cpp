/*
 * Builds, edits, searches, copies and serialises a tree of XML elements. A parent owns its
 * children: adoptChild sets the list entry and the back link together, and the destructor deletes
 * down the tree. Contents are held in plain form and escaped only while toXml writes them. On an
 * incoming tag, stored() decodes new values and sameText() decodes lookup arguments; copies and
 * moved children lose that mark, so their arguments are then taken literally.
 */
#include "xmpp/xml/tag.h"

#include "xmpp/xml/utf8.h"

#include <cstring>

namespace xmpp {

namespace {

// The five characters that serialisation escapes, with their named forms.
struct NamedEntity {
    char ch;
    const char* spelling;  // text after the ampersand
    // Counts the semicolon but not the ampersand: "amp;" is 4 here and covers 5 bytes of text.
    size_t length;
};
constexpr NamedEntity kNamed[] = {
    {'&', "amp;", 4}, {'<', "lt;", 3}, {'>', "gt;", 3}, {'\'', "apos;", 5}, {'"', "quot;", 5},
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the reference that starts at text[pos] == '&'. Returns the number of
// bytes it covers (0 when it is not a reference we resolve) and appends the
// character it stands for.
size_t decodeReference(const std::string& text, size_t pos, std::string& out) {
    // Bytes left after the ampersand. Each read through p is checked against this first, because
    // the text may end in the middle of a reference.
    const size_t rest = text.size() - pos - 1;
    const char* p = text.data() + pos + 1;
    for (const auto& e : kNamed) {
        if (rest >= e.length && std::memcmp(p, e.spelling, e.length) == 0) {
            out += e.ch;
            return e.length + 1;
        }
    }
    // The shortest numeric form, such as "#9;", has three bytes here, so p[1] can be read below.
    if (rest < 3 || p[0] != '#') return 0;
    size_t i = 1;
    const bool hex = p[1] == 'x' || p[1] == 'X';
    if (hex) ++i;
    const size_t digitsStart = i;
    uint32_t value = 0;
    bool tooLarge = false;
    for (; i < rest; ++i) {
        const int d = hex ? hexValue(p[i]) : (p[i] >= '0' && p[i] <= '9' ? p[i] - '0' : -1);
        if (d < 0) break;
        // Stops accumulating once the value is out of range. Otherwise a long reference could wrap
        // around 32 bits: "&#x100000041;" would come out as 0x41, the letter A.
        if (!tooLarge) {
            value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
            if (value > 0x10FFFF) tooLarge = true;
        }
    }
    // Rejects a reference without digits ("&#x;") and one without its semicolon ("&#65").
    if (i == digitsStart || i >= rest || p[i] != ';') return 0;
    // A reference to NUL, a surrogate or beyond Unicode stays as written.
    if (tooLarge || value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    appendUtf8(out, value);
    // For "&#65;" the semicolon is at i = 3, which gives 5 bytes.
    return i + 2;  // '&' + body + ';'
}

}  // namespace

Tag::Tag() = default;

Tag::Tag(const std::string& name, const std::string& text) : m_name(name), m_text(text) {}

// The incoming constructors with an attribute delegate here first, so m_incoming is already set
// when their setAttribute decodes the attribute.
Tag::Tag(const std::string& name, const std::string& text, bool incoming) : m_incoming(incoming) {
    m_name = incoming ? unescapeEntities(name) : name;
    m_text = incoming ? unescapeEntities(text) : text;
}

// A non-null parent owns the new tag from here on and will delete it, so the tag must have been
// created with new.
Tag::Tag(Tag* parent, const std::string& name, const std::string& text) : Tag(name, text) {
    if (parent) parent->adoptChild(this);
}

Tag::Tag(Tag* parent, const std::string& name, const std::string& text, bool incoming) : Tag(name, text, incoming) {
    if (parent) parent->adoptChild(this);
}

Tag::Tag(const std::string& name, const std::string& attrName, const std::string& attrValue) : m_name(name) {
    Tag::setAttribute(attrName, attrValue);
}

// A null value becomes an empty one, which setAttribute ignores, so the tag gets no attribute.
Tag::Tag(const std::string& name, const std::string& attrName, const char* attrValue)
    : Tag(name, attrName, std::string(attrValue ? attrValue : "")) {}

Tag::Tag(const std::string& name, const std::string& attrName, const std::string& attrValue, bool incoming)
    : Tag(name, std::string(), incoming) {
    Tag::setAttribute(attrName, attrValue);
}

Tag::Tag(Tag* parent, const std::string& name, const std::string& attrName, const std::string& attrValue)
    : Tag(name, std::string()) {
    if (parent) parent->adoptChild(this);
    Tag::setAttribute(attrName, attrValue);
}

Tag::Tag(Tag* parent, const std::string& name, const std::string& attrName, const char* attrValue)
    : Tag(parent, name, attrName, std::string(attrValue ? attrValue : "")) {}

Tag::Tag(Tag* parent, const std::string& name, const std::string& attrName, const std::string& attrValue, bool incoming)
    : Tag(name, std::string(), incoming) {
    if (parent) parent->adoptChild(this);
    Tag::setAttribute(attrName, attrValue);
}

// Does not take this tag off its parent's list. Remove an attached child from childList() before
// deleting it, or the parent deletes it a second time.
Tag::~Tag() {
    for (Tag* child : m_children) delete child;
    m_children.clear();
    m_parent = nullptr;
}

std::string Tag::toXml() const {
    std::string out;
    appendXml(out);
    return out;
}

void Tag::appendXml(std::string& out) const {
    out += '<';
    appendEscaped(out, m_name);
    for (const auto& [name, value] : m_attributes) {
        out += ' ';
        appendEscaped(out, name);
        out += "='";
        appendEscapedAttribute(out, value);
        out += '\'';
    }
    if (m_children.empty() && m_text.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    // Children take precedence: text is written only for an element that has none.
    if (!m_children.empty()) {
        for (const Tag* child : m_children) child->appendXml(out);
    } else {
        appendEscaped(out, m_text);
    }
    out += "</";
    appendEscaped(out, m_name);
    out += '>';
}

std::string Tag::stored(const std::string& text) const { return m_incoming ? unescapeEntities(text) : text; }

bool Tag::sameText(const std::string& mine, const std::string& given) const {
    // Stored text is already plain, so an argument without an ampersand needs no decoding. On an
    // incoming tag, a stored "a&b" matches both "a&amp;b" and "a&b", since a lone ampersand
    // decodes to itself.
    if (!m_incoming || given.find('&') == std::string::npos) return mine == given;
    return mine == unescapeEntities(given);
}

void Tag::setAttribute(const std::string& name, const std::string& value) {
    // An empty value neither adds an attribute nor clears an existing one.
    if (name.empty() || value.empty()) return;
    for (auto& attr : m_attributes) {
        if (sameText(attr.first, name)) {
            // Replaced in place, so the attribute keeps its position in the output.
            attr.second = stored(value);
            return;
        }
    }
    m_attributes.emplace_back(stored(name), stored(value));
}

void Tag::setAttributeNumber(const std::string& name, int32_t value) {
    if (!name.empty()) setAttribute(name, std::to_string(value));
}

void Tag::setAttributeNumber(const std::string& name, int64_t value) {
    if (!name.empty()) setAttribute(name, std::to_string(value));
}

void Tag::setAttributeNumber(const std::string& name, uint64_t value) {
    if (!name.empty()) setAttribute(name, std::to_string(value));
}

// Replaces the whole list as given: unlike setAttribute, it decodes nothing and keeps empty values
// and duplicates.
void Tag::setAttributes(const AttributeList& attributes) { m_attributes = attributes; }

// Takes ownership of child but does not detach it from an earlier parent, so it must not be in
// another tag's list.
void Tag::adoptChild(Tag* child) {
    if (!child) return;
    m_children.push_back(child);
    child->m_parent = this;
}

void Tag::appendCopy(const Tag* tag) {
    if (tag) adoptChild(tag->deepCopy());
}

void Tag::setText(const std::string& text) { m_text = stored(text); }

// Each piece is decoded by itself. On an incoming tag, "&am" followed by "p;" stays as those five
// characters.
void Tag::appendText(const std::string& text) { m_text += stored(text); }

const std::string& Tag::elementName() const { return m_name; }
const std::string& Tag::text() const { return m_text; }
const AttributeList& Tag::attributeList() const { return m_attributes; }
AttributeList& Tag::attributeList() { return m_attributes; }
const TagList& Tag::childList() const { return m_children; }
TagList& Tag::childList() { return m_children; }

// Gives an empty string both for a missing attribute and for an empty one; hasAttributeValue tells
// them apart.
std::string Tag::attributeValue(const std::string& name) const {
    for (const auto& attr : m_attributes) {
        if (sameText(attr.first, name)) return attr.second;
    }
    return std::string();
}

// Empty arguments mean "no condition": an empty name is true for every tag, and an empty value
// accepts whatever the attribute holds.
bool Tag::hasAttributeValue(const std::string& name, const std::string& value) const {
    if (name.empty()) return true;
    for (const auto& attr : m_attributes) {
        if (sameText(attr.first, name) && (value.empty() || sameText(attr.second, value))) return true;
    }
    return false;
}

Tag* Tag::childNamed(const std::string& name) const {
    for (Tag* child : m_children) {
        if (sameText(child->m_name, name)) return child;
    }
    return nullptr;
}

Tag* Tag::childWithAttribute(const std::string& name, const std::string& attrName, const std::string& attrValue) const {
    if (name.empty()) return nullptr;
    for (Tag* child : m_children) {
        // The child's name is compared under this tag's incoming mark, its attributes under the
        // child's own.
        if (sameText(child->m_name, name) && child->hasAttributeValue(attrName, attrValue)) return child;
    }
    return nullptr;
}

bool Tag::hasChildWithAttribute(const std::string& name, const std::string& attrName,
                                const std::string& attrValue) const {
    return childWithAttribute(name, attrName, attrValue) != nullptr;
}

Tag* Tag::childByAttribute(const std::string& attrName, const std::string& attrValue) const {
    for (Tag* child : m_children) {
        if (child->hasAttributeValue(attrName, attrValue)) return child;
    }
    return nullptr;
}

bool Tag::hasChildByAttribute(const std::string& attrName, const std::string& attrValue) const {
    return childByAttribute(attrName, attrValue) != nullptr;
}

bool Tag::isEmpty() const { return m_name.empty(); }

int Tag::stanzaKind() const { return m_stanzaKind; }

Tag* Tag::deepCopy() const {
    // The strings are already plain, so the copy is made as not incoming. Decoding again would
    // change them: "&amp;amp;" was stored as "&amp;" and would become "&". The copy has no parent
    // and belongs to the caller.
    Tag* copy = new Tag(m_name, m_text, false);
    copy->m_attributes = m_attributes;
    copy->m_stanzaKind = m_stanzaKind;
    copy->m_cut = m_cut;
    copy->m_children.reserve(m_children.size());
    for (const Tag* child : m_children) copy->adoptChild(child->deepCopy());
    return copy;
}

Tag* Tag::takeContents() {
    Tag* taken = new Tag(m_name, m_text, false);
    taken->m_attributes = m_attributes;
    taken->m_stanzaKind = m_stanzaKind;
    taken->m_cut = m_cut;
    // Only the children are moved; this tag keeps its own name, text and attributes.
    taken->takeChildrenOf(*this);
    return taken;
}

void Tag::takeChildrenOf(Tag& source) {
    TagList moved;
    // Empties the source in one step, so that its destructor no longer reaches the children being
    // moved.
    moved.swap(source.m_children);
    m_children.reserve(m_children.size() + moved.size());
    for (Tag* child : moved) adoptChild(child);
    // Every moved element, at any depth, reads as a copy does.
    std::vector<Tag*> open(moved.begin(), moved.end());
    // Walks the subtrees with its own stack instead of recursion, so deep nesting does not use up
    // the call stack. The visiting order does not matter, as only a flag is cleared.
    while (!open.empty()) {
        Tag* tag = open.back();
        open.pop_back();
        tag->m_incoming = false;
        open.insert(open.end(), tag->m_children.begin(), tag->m_children.end());
    }
}

TagList Tag::childrenNamed(const std::string& name) const {
    TagList result;
    for (Tag* child : m_children) {
        if (sameText(child->m_name, name)) result.push_back(child);
    }
    return result;
}

bool Tag::hasChildWithText(const std::string& name, const std::string& text) const {
    for (const Tag* child : m_children) {
        if (sameText(child->m_name, name) && (text.empty() || sameText(child->m_text, text))) return true;
    }
    return false;
}

// Order counts: the same attributes or children in a different sequence make two tags unequal.
bool Tag::equals(const Tag& other) const {
    if (m_name != other.m_name || m_attributes != other.m_attributes || m_children.size() != other.m_children.size())
        return false;
    for (size_t i = 0; i < m_children.size(); ++i) {
        if (!m_children[i]->equals(*other.m_children[i])) return false;
    }
    return true;
}

std::string Tag::unescapeEntities(const std::string& text) {
    size_t amp = text.find('&');
    if (amp == std::string::npos) return text;
    std::string out;
    // Enough for the whole result, because a reference is always longer than the UTF-8 character
    // it gives.
    out.reserve(text.size());
    size_t i = 0;
    while (amp != std::string::npos) {
        out.append(text, i, amp - i);
        const size_t used = decodeReference(text, amp, out);
        if (used == 0) {
            // Not a reference: the ampersand stays, and the search goes on right behind it, so
            // "&&lt;" gives "&<".
            out += '&';
            i = amp + 1;
        } else {
            // Resumes behind the reference in the input, so decoded characters are not decoded
            // again: "&amp;lt;" gives "&lt;", not "<".
            i = amp + used;
        }
        amp = text.find('&', i);
    }
    out.append(text, i, std::string::npos);
    return out;
}

}  // namespace xmpp
