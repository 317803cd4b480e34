#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace xmpp {

class Tag;

// One attribute as written: (name, value). The list keeps insertion order,
// which is also the order of serialisation.
using Attribute = std::pair<std::string, std::string>;
using AttributeList = std::vector<Attribute>;
// Children are owned by their parent; lists handed out by lookups are not.
using TagList = std::vector<Tag*>;

// An XML element: name, ordered attributes, character data, owned children
// and a link to the parent. Tags built by the stream parser are "incoming":
// they keep their contents unescaped and unescape lookup arguments, so a
// caller may pass either the escaped or the plain form.
class Tag {
public:
    Tag();
    explicit Tag(const std::string& name, const std::string& text = std::string());
    Tag(const std::string& name, const std::string& text, bool incoming);
    Tag(Tag* parent, const std::string& name, const std::string& text);
    Tag(Tag* parent, const std::string& name, const std::string& text, bool incoming);
    // Root with one attribute (set through setAttribute, so empty parts add nothing).
    Tag(const std::string& name, const std::string& attrName, const std::string& attrValue);
    Tag(const std::string& name, const std::string& attrName, const char* attrValue);
    Tag(const std::string& name, const std::string& attrName, const std::string& attrValue, bool incoming);
    Tag(Tag* parent, const std::string& name, const std::string& attrName, const std::string& attrValue);
    Tag(Tag* parent, const std::string& name, const std::string& attrName, const char* attrValue);
    Tag(Tag* parent, const std::string& name, const std::string& attrName, const std::string& attrValue, bool incoming);

    Tag(const Tag&) = delete;
    Tag& operator=(const Tag&) = delete;
    virtual ~Tag();

    virtual std::string toXml() const;
    virtual void setAttribute(const std::string& name, const std::string& value);
    virtual void setAttributeNumber(const std::string& name, int32_t value);
    virtual void setAttributeNumber(const std::string& name, int64_t value);
    virtual void setAttributeNumber(const std::string& name, uint64_t value);
    virtual void setAttributes(const AttributeList& attributes);
    virtual void adoptChild(Tag* child);
    virtual void appendCopy(const Tag* tag);
    virtual void setText(const std::string& text);
    virtual void appendText(const std::string& text);
    virtual const std::string& elementName() const;
    virtual const std::string& text() const;
    virtual const AttributeList& attributeList() const;
    virtual AttributeList& attributeList();
    virtual const TagList& childList() const;
    virtual TagList& childList();
    virtual std::string attributeValue(const std::string& name) const;
    virtual bool hasAttributeValue(const std::string& name, const std::string& value = std::string()) const;
    virtual Tag* childNamed(const std::string& name) const;
    virtual Tag* childWithAttribute(const std::string& name, const std::string& attrName,
                                    const std::string& attrValue = std::string()) const;
    virtual bool hasChildWithAttribute(const std::string& name, const std::string& attrName,
                                       const std::string& attrValue = std::string()) const;
    virtual Tag* childByAttribute(const std::string& attrName, const std::string& attrValue = std::string()) const;
    virtual bool hasChildByAttribute(const std::string& attrName, const std::string& attrValue = std::string()) const;
    virtual bool isEmpty() const;
    virtual int stanzaKind() const;
    virtual Tag* deepCopy() const;
    // What deepCopy would give, with the children moved over instead of
    // copied: this tag is left without children. For an element that is
    // about to be dropped (the parser's, once delivered), a copy of it all.
    Tag* takeContents();

    Tag* parent() const { return m_parent; }
    bool incoming() const { return m_incoming; }
    // An element the parser cut at its bounds: it holds the element's name
    // and attributes and no more than its first few children, and stands
    // for the whole element that was read. Copies and stanzas made of it are
    // cut too.
    bool isCut() const { return m_cut; }
    void setCut(bool cut) { m_cut = cut; }
    TagList childrenNamed(const std::string& name) const;
    bool hasChildWithText(const std::string& name, const std::string& text = std::string()) const;
    bool equals(const Tag& other) const;

    // Serialisation writes only what every XML 1.0 parser reads back as it
    // was: "&", "<", ">", "'" and '"' as named entities, CR as "&#13;" (a
    // parser reads a raw one as LF), and U+FFFD for each character XML does
    // not allow (controls other than TAB, LF and CR, U+FFFE, U+FFFF) and for
    // each maximal ill-formed UTF-8 subsequence (bad lead bytes, truncated
    // sequences, overlong forms, surrogates, beyond U+10FFFF), so that no text
    // makes the stream not-well-formed. Everything else is copied as it is.
    //
    // The escaped form of element text.
    static std::string escapeEntities(const std::string& text);
    static std::string unescapeEntities(const std::string& text);
    // Appends the escaped form of element text to out (no temporary string).
    static void appendEscaped(std::string& out, const std::string& text);
    // The same for an attribute value, which also has TAB, LF and CR as
    // "&#9;", "&#10;" and "&#13;": a parser would turn them into spaces.
    static void appendEscapedAttribute(std::string& out, const std::string& value);

    // Path queries over this tag's tree.
    TagList selectAll(const std::string& expression);
    Tag* selectFirst(const std::string& expression);

protected:
    // The stream parser fills the fields of the tags it builds directly
    // (moving its buffers in) instead of going through the copying setters.
    friend class Parser;

    void setStanzaKind(int kind) { m_stanzaKind = kind; }
    // Moves the children of source to the end of this tag's, each read as
    // deepCopy's copies read (not incoming).
    void takeChildrenOf(Tag& source);

    // The value of an argument as stored on this tag: unescaped when incoming.
    std::string stored(const std::string& text) const;

private:
    void appendXml(std::string& out) const;
    bool sameText(const std::string& mine, const std::string& given) const;

    // Path query machinery.
    Tag* parsePath(const std::string& expression, size_t& position, int context);
    static void addToken(Tag*& first, Tag*& last, const std::string& text, int type);
    static void addOperator(Tag*& first, Tag*& last, const std::string& op, int value, Tag* right);
    static void addPredicate(Tag*& first, Tag*& last, Tag* predicate);
    static int operatorValue(char c);
    static TagList evaluatePath(Tag* context, Tag* token);
    static bool matchPredicate(Tag* context, Tag* predicate);
    static bool compareOperands(Tag* context, Tag* token);
    static void appendUnique(TagList& list, const TagList& more);
    static void allDescendants(Tag* tag, TagList& out);

    AttributeList m_attributes;
    std::string m_name;
    std::string m_text;
    TagList m_children;
    Tag* m_parent = nullptr;
    int m_stanzaKind = 0;
    bool m_incoming = false;
    bool m_cut = false;
};

}  // namespace xmpp
