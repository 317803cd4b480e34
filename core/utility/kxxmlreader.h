#pragma once
// KXXMLReader: an XML document as nested dictionaries, read with expat.
//
// The result has one entry, the document element's name mapped to its value.
// An element's value is a dictionary of its attributes (name to text), its
// child elements (name to the child's value; several children of one name,
// or an attribute and children of one name, become an array in document
// order, an attribute's text first) and its trimmed text under
// "__node_value__". Afterwards every element reached as a dictionary entry
// whose value holds nothing but its text is folded into that text; elements
// inside arrays keep their dictionaries, an empty element stays an empty
// dictionary.
//
// Two quirks are kept on purpose, as readers of the results expect: the text gathered
// is stored only when something non-blank remains after trimming, so text
// before a child element lands in the element that ends next (in
// "<a>x<b/></a>", b gets the text x); and CDATA sections contribute no text.
//
// Read options (a bit set; other bits are ignored):
//   1  process namespaces: element names are local names; attributes keep
//      their "prefix:name" and namespace declarations are no attributes.
//      Without it names are as written and xmlns declarations are attributes.
//   2  report namespace prefixes: asks expat for the declaration events,
//      which the reader does not use; results are those without the bit.
//   4  resolve external entities: accepted and not honoured. The reader
//      never loads an external entity, parameter entity or external DTD
//      subset (no file, no network); a reference to one adds nothing.
// Internal entity expansion is bounded by expat's amplification limit (set
// here explicitly); a document that breaches it is refused.
//
// So that the result stays safe to fold, copy and destroy on a
// thread's stack: nesting deeper than kMaxDepth elements is refused.
//
// Refusals give nullopt and, when asked for, the error: expat's code and
// text, or the reader's own codes below. Nothing throws. One reader serves
// one read on one thread; separate reads may run on separate threads.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"

// Why a document was refused, and where the parser stopped.
struct KXXMLError {
    // The reader's own codes; any other code is expat's enum XML_Error.
    static constexpr int kNestingTooDeep = 1001;

    int code = 0;
    std::string description;   // expat's text for the code, or the reader's
    unsigned long line = 0;    // 1-based
    unsigned long column = 0;  // 0-based, in characters as expat counts them
};

class KXXMLReader {
public:
    static constexpr int kXMLReaderOptionsProcessNamespaces = 1;
    static constexpr int kXMLReaderOptionsReportNamespacePrefixes = 2;
    static constexpr int kXMLReaderOptionsResolveExternalEntities = 4;

    // The most nested elements a document may have (the document element is
    // at depth 1).
    static constexpr std::size_t kMaxDepth = 512;

    // The key of an element's text.
    static constexpr const char* kXMLReaderTextNodeKey = "__node_value__";

    // The document's dictionary, or nullopt with *error (when error is not
    // null) set. The String forms read the text's bytes (UTF-8 unless the
    // document declares otherwise); the forms without options use 0.
    static std::optional<platform::Dictionary> dictionaryForXMLData(const platform::Data& data, KXXMLError* error);
    static std::optional<platform::Dictionary> dictionaryForXMLString(const std::string& string, KXXMLError* error);
    static std::optional<platform::Dictionary> dictionaryForXMLData(const platform::Data& data, int options,
                                                                    KXXMLError* error);
    static std::optional<platform::Dictionary> dictionaryForXMLString(const std::string& string, int options,
                                                                      KXXMLError* error);

    // The instance side, as the class methods use it (initWithError: is the
    // constructor; the error stays in the reader, see errorPointer()).
    KXXMLReader() = default;
    KXXMLReader(const KXXMLReader&) = delete;
    KXXMLReader& operator=(const KXXMLReader&) = delete;

    // Parses and folds; nullopt when the parse fails. The result is handed
    // over: afterwards the dictionary stack is empty.
    std::optional<platform::Dictionary> objectWithData(std::string_view data, int options);

    // The open elements during a parse, the document level first (pointers
    // into the dictionary being built); empty before and after one.
    const std::vector<platform::Dictionary*>& dictionaryStack() const { return m_dictionaryStack; }
    // The character data gathered since a text was last stored.
    const std::string& textInProgress() const { return m_textInProgress; }
    // The error of the last parse, or nullopt.
    const std::optional<KXXMLError>& errorPointer() const { return m_errorPointer; }

private:
    struct Callbacks;  // expat's C handlers, forwarding to the members below

    static std::optional<platform::Dictionary> readDocument(std::string_view data, int options, KXXMLError* error);

    void didStartElement(const char* name, const char** attributes);
    void didEndElement();
    std::optional<std::string> takeTrimmedText();
    void foundCharacters(const char* characters, int length);
    void parseErrorOccurred(KXXMLError error);

    static void foldTextChildren(platform::Dictionary& element);
    static void updateDictionaryForParent(platform::Dictionary& parent);
    static void updateDictionaryForArray(platform::Array& array);
    static void updateDictionaryForChild(platform::Value& entry, platform::Dictionary& child);

    platform::Dictionary m_document;
    std::vector<platform::Dictionary*> m_dictionaryStack;
    std::string m_textInProgress;
    std::optional<KXXMLError> m_errorPointer;

    // Beside each open element (index as in the dictionary stack).
    struct OpenElement {
        platform::Value* entry = nullptr;              // its parent's entry holding it, or null inside an array
        std::vector<std::string_view> attributeNames;  // sorted; views of its own keys
    };

    // Parse state beyond the three properties.
    std::vector<OpenElement> m_openElements;  // kept between elements for their capacity
    void* m_parser = nullptr;                 // the XML_Parser of the parse under way
    bool m_processNamespaces = false;         // names come as "uri\x01local\x01prefix"
    bool m_inCdata = false;                   // characters of a CDATA section are dropped
    bool m_foldAfterParse = false;            // an element is named like the text key
    std::size_t m_blankPrefix = 0;            // m_textInProgress[0, m_blankPrefix) is known blank
};
