// KXXMLReader on expat: the parser events build the dictionaries, and
// text-only elements are folded into their text.
//
// Folding is done as elements end, while their dictionaries are still in the
// cache, which gives the result of a top-down pass at the end as long as no
// element is named "__node_value__": that pass replaces every dictionary
// entry that holds just a text under that key, and folding never changes a
// dictionary's keys. An element of that name makes the value under the key a
// dictionary, which the pass leaves unfolded once it replaces its parent; so
// from the first such element on, folding as elements end stops and the
// top-down pass runs over the whole result at the end (it finds nothing left
// to do in what was folded already).
//
// Two steps fold as elements end. The common case, an element with nothing
// but its text that is its parent's entry (not in an array), puts the text
// straight into that entry and never makes the one-entry dictionary; should
// a sibling of the same name follow, the array gets that dictionary back
// (the parent's attribute names tell such a text from an attribute's). And
// when an element ends, its remaining one-entry children are folded.
//
// The dictionary stack holds raw pointers into the tree being built. They
// stay valid: std::map never moves its nodes, and an entry of a dictionary
// is only rewritten (turned into an array, given its text, folded) while none
// of that dictionary's children is open, so no open dictionary ever lives in
// a value that changes.
#include "core/utility/kxxmlreader.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/utility/stringextensions.h"
#include "platform/utf8.h"

// Debian's expat is built with DTD support, which brings the entity
// amplification limit; this declares its setters (and fails to link against
// an expat without them, rather than reading documents unprotected).
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// Separates namespace URI, local name and prefix in names expat reports in
// namespace mode; XML 1.0 allows this character nowhere, and expat refuses a
// namespace URI that holds the separator.
constexpr char kNamespaceSeparator = '\x01';

// The entity amplification limit, expat's own defaults made explicit: a
// document whose entity expansions exceed 100 times its size is refused once
// they pass 8 MiB.
constexpr float kMaximumAmplification = 100.0f;
constexpr unsigned long long kAmplificationActivationBytes = 8ull << 20;

// XML_Parse takes an int length; longer documents go in pieces of this size.
constexpr std::size_t kParseChunk = std::size_t(1) << 30;

// The text key as a string, compared and copied without measuring it again.
const std::string& textKey() {
    static const std::string key = KXXMLReader::kXMLReaderTextNodeKey;
    return key;
}

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree>;

// White space and line ends as the core's trim helper takes them (Unicode spaces, TAB,
// U+000A..U+000D, U+0085, U+2028, U+2029).
bool isBlankCharacter(const std::string& text, std::size_t at, std::size_t& length) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
        length = 1;
        return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
    }
    static const StringTrim::CharacterSet blanks = StringTrim::CharacterSet::whitespaceAndNewlineCharacterSet();
    char32_t cp = 0;
    length = platform::decodeUtf8(text, at, cp);
    return length != 0 && blanks.characterIsMember(cp);
}

// The name a namespace-mode name stands for: "uri\x01local\x01prefix",
// "uri\x01local" or "local". Elements take the local name, attributes
// "prefix:local" when they have a prefix.
std::string namespacedName(const char* name, bool attribute) {
    const std::string_view whole(name);
    const std::size_t first = whole.find(kNamespaceSeparator);
    if (first == std::string_view::npos) return std::string(whole);
    const std::size_t second = whole.find(kNamespaceSeparator, first + 1);
    const std::string_view local =
        whole.substr(first + 1, second == std::string_view::npos ? second : second - first - 1);
    if (!attribute || second == std::string_view::npos) return std::string(local);
    std::string qualified(whole.substr(second + 1));
    qualified += ':';
    qualified += local;
    return qualified;
}

KXXMLError errorOf(XML_Parser parser, int code, std::string description) {
    KXXMLError error;
    error.code = code;
    error.description = std::move(description);
    if (parser) {
        error.line = static_cast<unsigned long>(XML_GetCurrentLineNumber(parser));
        error.column = static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser));
    }
    return error;
}

KXXMLError expatError(XML_Parser parser, XML_Error code) {
    const XML_LChar* text = XML_ErrorString(code);
    return errorOf(parser, static_cast<int>(code), text ? text : "unknown error");
}

}  // namespace

// expat's handlers. Nothing may unwind through expat's C frames, so each
// catches what the reader throws (memory only) and stops the parse; once a
// parse has an error, the events expat still delivers are ignored.
struct KXXMLReader::Callbacks {
    template <class Event>
    static void guarded(void* userData, Event&& event) {
        auto* reader = static_cast<KXXMLReader*>(userData);
        if (reader->m_errorPointer) return;
        try {
            event(*reader);
        } catch (...) {
            reader->parseErrorOccurred(expatError(static_cast<XML_Parser>(reader->m_parser), XML_ERROR_NO_MEMORY));
        }
    }
    static void XMLCALL start(void* userData, const XML_Char* name, const XML_Char** attributes) {
        guarded(userData, [&](KXXMLReader& reader) { reader.didStartElement(name, attributes); });
    }
    static void XMLCALL end(void* userData, const XML_Char*) {
        guarded(userData, [&](KXXMLReader& reader) { reader.didEndElement(); });
    }
    static void XMLCALL characters(void* userData, const XML_Char* text, int length) {
        guarded(userData, [&](KXXMLReader& reader) { reader.foundCharacters(text, length); });
    }
    static void XMLCALL cdataStart(void* userData) {
        guarded(userData, [](KXXMLReader& reader) { reader.m_inCdata = true; });
    }
    static void XMLCALL cdataEnd(void* userData) {
        guarded(userData, [](KXXMLReader& reader) { reader.m_inCdata = false; });
    }
};

std::optional<Dictionary> KXXMLReader::dictionaryForXMLData(const platform::Data& data, KXXMLError* error) {
    return dictionaryForXMLData(data, 0, error);
}

std::optional<Dictionary> KXXMLReader::dictionaryForXMLString(const std::string& string, KXXMLError* error) {
    return dictionaryForXMLString(string, 0, error);
}

std::optional<Dictionary> KXXMLReader::dictionaryForXMLData(const platform::Data& data, int options,
                                                            KXXMLError* error) {
    return readDocument(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), options, error);
}

std::optional<Dictionary> KXXMLReader::dictionaryForXMLString(const std::string& string, int options,
                                                              KXXMLError* error) {
    return readDocument(string, options, error);
}

std::optional<Dictionary> KXXMLReader::readDocument(std::string_view data, int options, KXXMLError* error) {
    KXXMLReader reader;
    std::optional<Dictionary> result = reader.objectWithData(data, options);
    if (!result && error && reader.errorPointer()) *error = *reader.errorPointer();
    return result;
}

std::optional<Dictionary> KXXMLReader::objectWithData(std::string_view data, int options) {
    m_document.clear();
    m_dictionaryStack.assign(1, &m_document);
    m_textInProgress.clear();
    m_blankPrefix = 0;
    m_inCdata = false;
    m_foldAfterParse = false;
    m_errorPointer.reset();
    m_processNamespaces = (options & kXMLReaderOptionsProcessNamespaces) != 0;
    // Bit 2 would select expat's namespace-declaration events, which this
    // reader does not handle: it changes
    // nothing. Bit 4 is not honoured: see the header.

    ParserPtr parser(m_processNamespaces ? XML_ParserCreateNS(nullptr, kNamespaceSeparator)
                                         : XML_ParserCreate(nullptr));
    if (!parser) {
        parseErrorOccurred(expatError(nullptr, XML_ERROR_NO_MEMORY));
        m_dictionaryStack.clear();
        return std::nullopt;
    }
    m_parser = parser.get();
    if (m_processNamespaces) XML_SetReturnNSTriplet(parser.get(), XML_TRUE);
    XML_SetUserData(parser.get(), this);
    XML_SetElementHandler(parser.get(), Callbacks::start, Callbacks::end);
    XML_SetCharacterDataHandler(parser.get(), Callbacks::characters);
    XML_SetCdataSectionHandler(parser.get(), Callbacks::cdataStart, Callbacks::cdataEnd);
    // No external entity handler is ever set, so expat loads nothing from
    // outside the document and skips references to external entities; and
    // parameter entities (the external DTD subset among them) stay unread.
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    const bool limited =
        XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), kMaximumAmplification) &&
        XML_SetBillionLaughsAttackProtectionActivationThreshold(parser.get(), kAmplificationActivationBytes);
    if (!limited) parseErrorOccurred(expatError(parser.get(), XML_ERROR_AMPLIFICATION_LIMIT_BREACH));

    bool parsed = limited;
    for (std::size_t at = 0; parsed;) {
        const std::size_t piece = std::min(data.size() - at, kParseChunk);
        const bool last = at + piece == data.size();
        parsed = XML_Parse(parser.get(), data.data() + at, static_cast<int>(piece), last) == XML_STATUS_OK;
        at += piece;
        if (last) break;
    }
    if (!parsed && !m_errorPointer) parseErrorOccurred(expatError(parser.get(), XML_GetErrorCode(parser.get())));
    m_parser = nullptr;
    parser.reset();
    m_dictionaryStack.clear();

    std::optional<Dictionary> result;
    if (parsed) {
        try {
            if (m_foldAfterParse)
                updateDictionaryForParent(m_document);
            else
                foldTextChildren(m_document);
            result = std::move(m_document);
        } catch (...) {
            parseErrorOccurred(expatError(nullptr, XML_ERROR_NO_MEMORY));
            result.reset();
        }
    }
    m_document.clear();
    return result;
}

void KXXMLReader::didStartElement(const char* name, const char** attributes) {
    if (m_dictionaryStack.size() > kMaxDepth) {
        parseErrorOccurred(errorOf(static_cast<XML_Parser>(m_parser), KXXMLError::kNestingTooDeep,
                                   "elements nested deeper than " + std::to_string(kMaxDepth)));
        return;
    }
    const std::size_t depth = m_dictionaryStack.size();  // of the new element
    if (m_openElements.size() <= depth) m_openElements.resize(depth + 1);
    Dictionary& parent = *m_dictionaryStack.back();
    std::string key = m_processNamespaces ? namespacedName(name, false) : std::string(name);
    if (key == textKey()) m_foldAfterParse = true;
    auto [entry, inserted] = parent.try_emplace(std::move(key));
    Dictionary* child = nullptr;
    Value* direct = nullptr;
    if (inserted) {
        entry->second = Dictionary();
        child = entry->second.asDictionary();
        direct = &entry->second;
    } else if (Array* siblings = entry->second.asArray()) {
        siblings->emplace_back(Dictionary());
        child = siblings->back().asDictionary();
    } else {
        Value first = std::move(entry->second);
        const std::vector<std::string_view>& parentAttributes = m_openElements[depth - 1].attributeNames;
        if (first.isString() && !std::binary_search(parentAttributes.begin(), parentAttributes.end(), entry->first))
            first = Dictionary{{textKey(), std::move(first)}};  // an earlier sibling, folded as it ended
        Array pair;
        pair.reserve(2);
        pair.push_back(std::move(first));
        pair.emplace_back(Dictionary());
        entry->second = std::move(pair);
        child = entry->second.asArray()->back().asDictionary();
    }
    OpenElement& open = m_openElements[depth];
    open.entry = direct;
    open.attributeNames.clear();
    for (const char** attribute = attributes; attribute[0]; attribute += 2) {
        auto stored = child->insert_or_assign(
            m_processNamespaces ? namespacedName(attribute[0], true) : std::string(attribute[0]),
            Value(std::string(attribute[1])));
        open.attributeNames.push_back(stored.first->first);
    }
    std::sort(open.attributeNames.begin(), open.attributeNames.end());
    m_dictionaryStack.push_back(child);
}

void KXXMLReader::didEndElement() {
    Dictionary* element = m_dictionaryStack.back();
    Value* entry = m_openElements[m_dictionaryStack.size() - 1].entry;
    const bool foldNow = !m_foldAfterParse;
    m_dictionaryStack.pop_back();
    if (std::optional<std::string> text = takeTrimmedText()) {
        if (foldNow && entry && element->empty()) {
            *entry = std::move(*text);  // this replaces *element: nothing of it is used after
            return;
        }
        element->insert_or_assign(textKey(), Value(std::move(*text)));
    }
    if (foldNow) foldTextChildren(*element);
}

// Trims the text in progress. A text that is all blank stays as it is
// (carried on to the next element), and m_blankPrefix remembers how far it is
// known to be blank, so white space carried across many elements is
// scanned once, not at every end. A text with something left is taken.
std::optional<std::string> KXXMLReader::takeTrimmedText() {
    std::string& text = m_textInProgress;
    std::size_t first = m_blankPrefix, length = 0;
    while (first < text.size() && isBlankCharacter(text, first, length)) first += length;
    if (first == text.size()) {
        m_blankPrefix = first;
        return std::nullopt;
    }
    std::size_t last = text.size();
    while (last > first) {
        std::size_t lead = last - 1;
        while (lead > first && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
        if (!isBlankCharacter(text, lead, length) || lead + length != last) break;
        last = lead;
    }
    std::string taken = text.substr(first, last - first);
    text.clear();
    m_blankPrefix = 0;
    return taken;
}

void KXXMLReader::foundCharacters(const char* characters, int length) {
    if (!m_inCdata) m_textInProgress.append(characters, static_cast<std::size_t>(length));
}

void KXXMLReader::parseErrorOccurred(KXXMLError error) {
    m_errorPointer = std::move(error);
    if (m_parser) XML_StopParser(static_cast<XML_Parser>(m_parser), XML_FALSE);
}

// An element's share of the folding, as it ends (see the top of the file).
void KXXMLReader::foldTextChildren(Dictionary& element) {
    for (auto& [key, value] : element) {
        Dictionary* child = value.asDictionary();
        if (child && child->size() == 1 && child->begin()->first == textKey() && child->begin()->second.isString()) {
            Value text = std::move(child->begin()->second);
            value = std::move(text);
        }
    }
}

// Folding: under every dictionary entry, a dictionary
// whose only entry is the text key is replaced by that entry's value (and not
// looked into further); arrays keep their dictionaries but fold inside them.
void KXXMLReader::updateDictionaryForParent(Dictionary& parent) {
    for (auto& [key, value] : parent) {
        if (Array* array = value.asArray())
            updateDictionaryForArray(*array);
        else if (Dictionary* child = value.asDictionary())
            updateDictionaryForChild(value, *child);
    }
}

void KXXMLReader::updateDictionaryForArray(Array& array) {
    for (Value& element : array) {
        if (Dictionary* dictionary = element.asDictionary()) updateDictionaryForParent(*dictionary);
    }
}

void KXXMLReader::updateDictionaryForChild(Value& entry, Dictionary& child) {
    if (child.size() == 1 && child.begin()->first == textKey()) {
        Value text = std::move(child.begin()->second);
        entry = std::move(text);  // child is gone from here on
        return;
    }
    updateDictionaryForParent(child);
}
