// KXXMLReader on arbitrary documents, and on generated ones against a model.
//
// Input: the first byte chooses. With bit 7 clear, its low three bits are the
// read options and the rest is the document. Checks: no crash, leak or
// undefined behaviour (the sanitizers); a refusal always comes with an error;
// a result has one entry and only texts, dictionaries and arrays (of at
// least two, a text only first), stored texts non-empty, trimmed and valid
// UTF-8, no deeper than the nesting limit; options 2 and 4 change nothing,
// and the Data form reads as the String form.
//
// With bit 7 set, the rest drives a generator of well-formed documents (names
// from a small set so siblings repeat, attributes, text fragments with blanks
// of both kinds, references, CDATA, comments). The generator also records the
// parser events those documents mean; a plain model of the
// algorithm (naive text gathering, the core's own trimming, folding written
// afresh) turns them into the expected dictionary, which the reader must give.
#include "core/utility/kxxmlreader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/utility/stringextensions.h"
#include "platform/utf8.h"

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

void check(bool condition) {
    if (!condition) std::abort();
}

bool isAsciiBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Returns the depth in elements of the value (a dictionary counts one).
std::size_t checkShape(const Value& value) {
    if (const std::string* text = value.asString()) {
        check(platform::isValidUtf8(*text));
        return 0;
    }
    if (const Array* array = value.asArray()) {
        check(array->size() >= 2);
        std::size_t depth = 0;
        for (std::size_t i = 0; i < array->size(); ++i) {
            check((*array)[i].isDictionary() || (i == 0 && (*array)[i].isString()));
            depth = std::max(depth, checkShape((*array)[i]));
        }
        return depth;
    }
    const Dictionary* dictionary = value.asDictionary();
    check(dictionary != nullptr);
    std::size_t depth = 0;
    for (const auto& [key, element] : *dictionary) {
        check(platform::isValidUtf8(key));
        if (key == KXXMLReader::kXMLReaderTextNodeKey && element.isString()) {
            const std::string& text = *element.asString();
            check(!text.empty() && !isAsciiBlank(text.front()) && !isAsciiBlank(text.back()));
        }
        depth = std::max(depth, checkShape(element));
    }
    return depth + 1;
}

void checkArbitrary(const uint8_t* data, size_t size) {
    const int options = data[0] & 7;
    const std::string document(reinterpret_cast<const char*>(data) + 1, size - 1);
    KXXMLError error;
    const std::optional<Dictionary> result = KXXMLReader::dictionaryForXMLString(document, options, &error);
    if (!result) {
        check(error.code != 0 && !error.description.empty());
    } else {
        check(result->size() == 1);
        // The document level plus at most kMaxDepth elements.
        check(checkShape(Value(*result)) <= KXXMLReader::kMaxDepth + 1);
    }
    const int plain = options & KXXMLReader::kXMLReaderOptionsProcessNamespaces;
    if (options != plain) {
        check(KXXMLReader::dictionaryForXMLString(document, plain, nullptr) == result);
    } else {
        const platform::Data bytes(document.begin(), document.end());
        check(KXXMLReader::dictionaryForXMLData(bytes, options, nullptr) == result);
    }
}

// ---- generated documents and the model --------------------------------------

struct Event {
    enum Kind { Start, Characters, End } kind;
    std::string name;                                             // Start
    std::vector<std::pair<std::string, std::string>> attributes;  // Start
    std::string text;                                             // Characters
};

// A text fragment as written in the document and the characters it means.
struct Fragment {
    const char* written;
    const char* means;
};
constexpr Fragment kFragments[] = {
    {"x", "x"},
    {" ", " "},
    {"\n", "\n"},
    {"\t y \r\n", "\t y \n"},          // a CR LF pair is one line end
    {"\xE3\x80\x80", "\xE3\x80\x80"},  // U+3000, a blank
    {"\xC2\xA0z", "\xC2\xA0z"},        // U+00A0, a blank
    {"\xE2\x80\x8B", "\xE2\x80\x8B"},  // U+200B, not a blank
    {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
    {"&amp;&#32;", "& "},
    {"&#x2028;", "\xE2\x80\xA8"},      // a line end
    {"<![CDATA[ignored <b> ]]>", ""},  // contributes nothing
    {"<!-- note -->", ""},
    {"<?pi data?>", ""},
};
constexpr const char* kNames[] = {"a", "b", "__node_value__"};
constexpr const char* kAttributeNames[] = {"a", "id", "__node_value__"};
constexpr const char* kAttributeValues[] = {"", "1", " v ", "&lt;"};
constexpr const char* kAttributeMeanings[] = {"", "1", " v ", "<"};

class Generator {
public:
    Generator(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    void element(std::size_t depth) {
        const std::string name = kNames[next() % 3];
        m_document += "<" + name;
        Event start{Event::Start, name, {}, {}};
        const unsigned attributes = next() % 3;
        for (unsigned i = 0; i < attributes; ++i) {
            const unsigned which = next() % 3, value = next() % 4;
            bool seen = false;
            for (const auto& [existing, ignored] : start.attributes) seen |= existing == kAttributeNames[which];
            if (seen) continue;
            m_document += std::string(" ") + kAttributeNames[which] + "=\"" + kAttributeValues[value] + "\"";
            start.attributes.emplace_back(kAttributeNames[which], kAttributeMeanings[value]);
        }
        m_document += ">";
        m_events.push_back(start);
        for (unsigned steps = 0; steps < 12 && !done(); ++steps) {
            const unsigned op = next() % 4;
            if (op == 0) break;
            if (op == 1 && depth < 6) {
                element(depth + 1);
            } else {
                const Fragment& fragment = kFragments[next() % std::size(kFragments)];
                m_document += fragment.written;
                if (*fragment.means) m_events.push_back({Event::Characters, {}, {}, fragment.means});
            }
        }
        m_document += "</" + name + ">";
        m_events.push_back({Event::End, {}, {}, {}});
    }

    const std::string& document() const { return m_document; }
    const std::vector<Event>& events() const { return m_events; }

private:
    bool done() const { return m_at >= m_size; }
    unsigned next() { return m_at < m_size ? m_data[m_at++] : 0; }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    std::string m_document;
    std::vector<Event> m_events;
};

// The reading, step by step, without the reader's shortcuts.
Dictionary modelRead(const std::vector<Event>& events) {
    Dictionary document;
    std::vector<Dictionary*> stack{&document};
    std::string text;
    for (const Event& event : events) {
        if (event.kind == Event::Characters) {
            text += event.text;
        } else if (event.kind == Event::Start) {
            Dictionary fresh;
            for (const auto& [name, value] : event.attributes) fresh[name] = value;
            Dictionary& parent = *stack.back();
            Dictionary* child;
            auto found = parent.find(event.name);
            if (found == parent.end()) {
                parent[event.name] = fresh;
                child = parent[event.name].asDictionary();
            } else if (Array* array = found->second.asArray()) {
                array->push_back(fresh);
                child = array->back().asDictionary();
            } else {
                found->second = Array{found->second, fresh};
                child = found->second.asArray()->back().asDictionary();
            }
            stack.push_back(child);
        } else {
            const std::string trimmed = StringTrim::trimWhitespaceAndNewline(text);
            if (!trimmed.empty()) {
                (*stack.back())[KXXMLReader::kXMLReaderTextNodeKey] = trimmed;
                text.clear();
            }
            stack.pop_back();
        }
    }
    return document;
}

void modelFoldParent(Dictionary& parent);

void modelFoldChild(Dictionary& parent, const std::string& key, Dictionary child) {
    if (child.size() == 1 && child.count(KXXMLReader::kXMLReaderTextNodeKey)) {
        parent[key] = child[KXXMLReader::kXMLReaderTextNodeKey];
        return;
    }
    modelFoldParent(child);
    parent[key] = child;
}

void modelFoldParent(Dictionary& parent) {
    std::vector<std::string> keys;
    for (const auto& entry : parent) keys.push_back(entry.first);
    for (const std::string& key : keys) {
        Value value = parent[key];
        if (Array* array = value.asArray()) {
            for (Value& element : *array)
                if (Dictionary* dictionary = element.asDictionary()) modelFoldParent(*dictionary);
            parent[key] = value;
        } else if (const Dictionary* child = value.asDictionary()) {
            modelFoldChild(parent, key, *child);
        }
    }
}

void checkGenerated(const uint8_t* data, size_t size) {
    Generator generator(data + 1, size - 1);
    generator.element(1);
    Dictionary want = modelRead(generator.events());
    modelFoldParent(want);
    const int options = data[0] & 7;  // every option reads these documents alike
    KXXMLError error;
    const std::optional<Dictionary> got = KXXMLReader::dictionaryForXMLString(generator.document(), options, &error);
    check(got.has_value());
    check(*got == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 0x80)
        checkGenerated(data, size);
    else
        checkArbitrary(data, size);
    return 0;
}
