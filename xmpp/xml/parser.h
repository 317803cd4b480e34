#pragma once

#include "xmpp/xml/tag.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
// Its bounds on an element's size and depth keep its memory small whatever a
// peer sends; they are no syntax. An element that passes one is read on to
// its end without keeping anything past the bound (its syntax still checked,
// its bytes and levels still counted) and then handed over whole but cut
// (TagHandler::handleOversizedTag): its name, its attributes and its first
// few complete children. Only while trees are kept (one document read whole)
// is passing a bound a parse error.
//
// A handler must not delete the parser or feed it from inside a handler call.
class Parser {
public:
    // A top-level element may take this many bytes of input, counted from
    // its "<"; past that it is cut. Far above any roster.
    static constexpr size_t kMaxElementBytes = size_t(32) * 1024 * 1024;
    // Elements may nest this deep (the top-level element is level 1); an
    // element one level deeper cuts the top-level element. Deeper trees would
    // exhaust the stack in the recursive destructor, copy and serialisation
    // of Tag.
    static constexpr size_t kMaxDepth = 1024;
    // What a cut element keeps of its children: the complete ones from the
    // first, as long as their names, texts and attributes come to at most
    // this many bytes (a discussion line names its discussion in a child
    // ahead of its body).
    static constexpr size_t kMaxKeptChildBytes = 4096;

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

    // This parser's bounds in place of kMaxElementBytes and kMaxDepth (tests
    // and fuzzing reach them with small inputs); at least 1 each. For a
    // parser between elements.
    void setBounds(size_t maxElementBytes, size_t maxDepth);
    // Whether the element being read went past a bound and is being read to
    // its end.
    bool skipping() const { return m_skipping; }

private:
    void reset();
    // elementBytes: the input the top-level element took up to this tag's
    // ">", for a cut element's handler.
    bool openElement(const char* data, size_t size, size_t index, size_t elementBytes);
    bool closeElement(size_t elementBytes);
    void storeText();
    void storeAttribute();
    void deliver();
    bool fail(const char* data, size_t size, size_t index);
    void report(const std::string& text);

    // Names: whole while an element is kept; past a bound, only their first
    // kShortName bytes (enough for the names the parser knows) and a hash of
    // all of them, which the end tags are checked against.
    void startName();
    void beginName(char c);
    void addToName(const char* text, size_t size);
    bool nameIs(std::string_view literal) const;
    // Past a bound: what the element keeps is cut down to what it will hand
    // over, and what is read from here on is only checked and counted.
    void startSkipping();
    bool openSkipped(size_t elementBytes);
    bool closeSkipped(size_t elementBytes);
    void deliverCut(size_t elementBytes);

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

    size_t m_maxElementBytes = kMaxElementBytes;
    size_t m_maxDepth = kMaxDepth;

    // Past a bound. m_depth goes on counting the levels open; the hashes of
    // the open elements' names are kept for the first m_maxDepth levels,
    // deeper end tags are only counted. Until the top-level element's start
    // tag is complete (the bound fell in it) its name, when it was whole,
    // waits in m_cutName and its complete attributes in m_attributes.
    bool m_skipping = false;
    std::uint64_t m_nameHash = 0;
    size_t m_nameLength = 0;
    std::vector<std::uint64_t> m_openNames;
    std::string m_cutName;
};

}  // namespace xmpp
