#pragma once

#include "xmpp/xml/tag.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace xmpp {

class TagHandler;

// Where the parser stands between two characters. 3 and 12 are not used.
enum ParserState : int32_t {
    StateInitial = 0,
    StateTagOpened = 1,
    StateEmptyTagEnd = 2,
    StateText = 4,
    StateTagName = 5,
    StateInsideTag = 6,
    StateAttributeName = 7,
    StateAfterAttributeName = 8,
    StateAfterEquals = 9,
    StateClosingTagName = 10,
    StateClosingTagStart = 11,
    StateAttributeValue = 13,
};

// Incremental reader of an XML stream: feed it chunks of any size and it hands
// every complete top-level element (and the stream header as soon as its start
// tag is complete) to the handler. It knows elements, attributes, text and the
// XML declaration only; names keep their prefixes and entity references are
// resolved by the incoming tags it builds. Element text and attribute values
// reach the handler as well-formed UTF-8 of characters XML 1.0 allows: each
// ill-formed sequence, NUL or other forbidden character (also one written as
// a reference) is replaced by U+FFFD once, here; valid text is untouched.
//
// A handler must not delete the parser or feed it from inside a handler call.
class Parser {
public:
    // A top-level element may take at most this many bytes of input, counted
    // from its "<"; one more byte is a parse error. Far above any roster.
    static constexpr size_t kMaxElementBytes = size_t(32) * 1024 * 1024;
    // Elements may nest this deep (the top-level element is level 1). Deeper
    // trees would exhaust the stack in the recursive destructor, copy and
    // serialisation of Tag, so opening one more level is a parse error.
    static constexpr size_t kMaxDepth = 1024;

    explicit Parser(TagHandler* handler);
    virtual ~Parser();

    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Processes every character in order. True when all were consumed; false
    // after a syntax error, which has then been reported and the parser reset.
    bool feed(const std::string& data);
    bool feed(const char* data, size_t size);

    // Drops the partial tree and starts afresh; does nothing while trees are
    // kept (setDeleteAfterDelivery(false)).
    void cleanup();

    Tag* rootTag() const { return m_root; }

    // With false, delivered and broken trees are kept (a second top-level
    // element becomes a child of the first) and cleanup does nothing.
    void setDeleteAfterDelivery(bool deleteAfterDelivery) { m_deleteAfterDelivery = deleteAfterDelivery; }

    ParserState state() const { return m_state; }

private:
    void reset();
    bool openElement(const char* data, size_t size, size_t index);
    bool closeElement();
    void storeText();
    void storeAttribute();
    void deliver();
    bool fail(const char* data, size_t size, size_t index);
    void report(const std::string& text);

    TagHandler* m_handler;
    Tag* m_current = nullptr;
    Tag* m_root = nullptr;
    ParserState m_state = StateInitial;
    AttributeList m_attributes;
    std::string m_name;
    std::string m_text;
    std::string m_attributeName;
    std::string m_attributeValue;
    int32_t m_preamble = 0;
    bool m_doubleQuoted = false;
    bool m_deleteAfterDelivery = true;

    // Bounds on the element being read: nesting level of m_current (0 with no
    // root), and the input bytes it took before the current chunk.
    size_t m_depth = 0;
    size_t m_elementBytes = 0;
    bool m_elementActive = false;
};

}  // namespace xmpp
