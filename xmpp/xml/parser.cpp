#include "xmpp/xml/parser.h"

#include "xmpp/xml/taghandler.h"
#include "xmpp/xml/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

namespace xmpp {

namespace {

// Character classes of the state machine, one bit each.
enum : uint8_t {
    kSpace = 1,    // space, tab, line feed, carriage return
    kLess = 2,     // <
    kGreater = 4,  // >
    kSlash = 8,    // /
    kBang = 16,    // !
    kQuery = 32,   // ?
    kEquals = 64,  // =
};

struct CharClasses {
    uint8_t bits[256] = {};
    constexpr CharClasses() {
        bits[static_cast<unsigned char>(' ')] = kSpace;
        bits[static_cast<unsigned char>('\t')] = kSpace;
        bits[static_cast<unsigned char>('\n')] = kSpace;
        bits[static_cast<unsigned char>('\r')] = kSpace;
        bits[static_cast<unsigned char>('<')] = kLess;
        bits[static_cast<unsigned char>('>')] = kGreater;
        bits[static_cast<unsigned char>('/')] = kSlash;
        bits[static_cast<unsigned char>('!')] = kBang;
        bits[static_cast<unsigned char>('?')] = kQuery;
        bits[static_cast<unsigned char>('=')] = kEquals;
    }
};
constexpr CharClasses kClasses;

inline uint8_t classOf(char c) { return kClasses.bits[static_cast<unsigned char>(c)]; }

// Characters that end a run of element-name characters (start tag).
constexpr uint8_t kNameStop = kSpace | kLess | kGreater | kSlash | kBang | kQuery;
// ... of attribute-name characters.
constexpr uint8_t kAttributeNameStop = kSpace | kLess | kGreater | kSlash | kEquals;
// ... of end-tag name characters: white space belongs to the name there.
constexpr uint8_t kClosingNameStop = kLess | kGreater | kSlash;

// The first position in [p, end) whose class has one of the stop bits.
inline const char* scanUntil(const char* p, const char* end, uint8_t stop) {
    while (p < end && !(classOf(*p) & stop)) ++p;
    return p;
}

inline const char* skipSpace(const char* p, const char* end) {
    while (p < end && classOf(*p) == kSpace) ++p;
    return p;
}

// Most names, values and texts are short: a plain loop beats a library call.
inline bool hasAmpersand(const std::string& text) {
    const size_t n = text.size();
    if (n > 32) return std::memchr(text.data(), '&', n) != nullptr;
    const char* p = text.data();
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == '&') return true;
    }
    return false;
}

inline bool isName(const std::string& name, std::string_view literal) {
    return name.size() == literal.size() && std::memcmp(name.data(), literal.data(), literal.size()) == 0;
}

// Moves a buffer into place, unescaping it only when it holds a reference.
inline void takeUnescaped(std::string& target, std::string& buffer) {
    if (!hasAmpersand(buffer))
        target = std::move(buffer);
    else
        target = Tag::unescapeEntities(buffer);
    buffer.clear();
}

// Text and attribute values as the tree holds them: unescaped, and with
// U+FFFD in place of what XML 1.0 does not allow (ill-formed UTF-8, NUL and
// other controls, also when written as a reference), so that nothing above
// the parser sees bytes that are not text.
inline void takeText(std::string& target, std::string& buffer) {
    takeUnescaped(target, buffer);
    cleanXmlText(target);
}

// Past a bound, a name is kept this far: the names the parser knows
// ("stream:stream", "xml") fit.
constexpr size_t kShortName = 32;

// FNV-1a, over a name read in pieces.
constexpr std::uint64_t kNameHashStart = 14695981039346656037ull;
inline std::uint64_t hashOn(std::uint64_t hash, const char* text, size_t size) {
    for (size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<unsigned char>(text[i])) * 1099511628211ull;
    return hash;
}
inline std::uint64_t hashOf(const std::string& name) { return hashOn(kNameHashStart, name.data(), name.size()); }

// Frees a buffer's memory, not only its contents.
inline void releaseBuffer(std::string& buffer) { std::string().swap(buffer); }

// The bytes of a tree's names, texts and attributes, counted until they pass
// `limit` (then limit + 1); without recursion, and holding no more than one
// position a level however wide the tree.
size_t keptBytes(const Tag& tree, size_t limit) {
    auto bytesOf = [](const Tag& tag) {
        size_t bytes = tag.elementName().size() + tag.text().size();
        for (const auto& [name, value] : tag.attributeList()) bytes += name.size() + value.size();
        return bytes;
    };
    size_t total = bytesOf(tree);
    std::vector<std::pair<const Tag*, size_t>> open{{&tree, 0}};
    while (!open.empty() && total <= limit) {
        auto& [tag, next] = open.back();
        if (next == tag->childList().size()) {
            open.pop_back();
            continue;
        }
        const Tag* child = tag->childList()[next++];
        total += bytesOf(*child);
        open.emplace_back(child, 0);
    }
    return total <= limit ? total : limit + 1;
}

}  // namespace

Parser::Parser(TagHandler* handler) : m_handler(handler) {}

Parser::~Parser() { delete m_root; }

void Parser::cleanup() {
    if (m_deleteAfterDelivery) reset();
}

void Parser::setBounds(size_t maxElementBytes, size_t maxDepth) {
    m_maxElementBytes = maxElementBytes ? maxElementBytes : 1;
    m_maxDepth = maxDepth ? maxDepth : 1;
}

void Parser::reset() {
    delete m_root;
    m_root = nullptr;
    m_current = nullptr;
    m_name.clear();
    m_text.clear();
    m_attributeName.clear();
    m_attributeValue.clear();
    m_attributes.clear();
    m_state = StateInitial;
    m_preamble = 0;
    m_depth = 0;
    m_elementBytes = 0;
    m_elementActive = false;
    m_skipping = false;
    m_nameHash = 0;
    m_nameLength = 0;
    m_openNames.clear();
    releaseBuffer(m_cutName);
}

bool Parser::feed(const std::string& data) { return feed(data.data(), data.size()); }

bool Parser::feed(const char* data, size_t size) {
    if (size == 0) return true;
    const char* const end = data + size;
    const char* p = data;

    // The element budget: start is where the current top-level element began,
    // relative to this chunk (negative when it began in an earlier one), and
    // capAt the first byte that would take it over m_maxElementBytes, or end
    // when that byte is not in this chunk or the element is past its bounds
    // already.
    int64_t start = -static_cast<int64_t>(m_elementBytes);
    const char* capAt = end;
    auto placeCap = [&]() {
        capAt = end;
        if (!m_elementActive || m_skipping) return;
        const int64_t crossing = start + static_cast<int64_t>(m_maxElementBytes);
        if (crossing < static_cast<int64_t>(size)) capAt = data + (crossing < 0 ? 0 : crossing);
    };
    placeCap();
    // Called after anything that may have reset the parser or cut the element.
    auto refreshCap = [&]() {
        if (!m_elementActive || m_skipping) capAt = end;
    };
    // The input the top-level element took up to and with the byte at `at`.
    auto bytesTo = [&](const char* at) { return static_cast<size_t>((at - data) - start + 1); };
    auto finish = [&](const char* stop) {
        m_elementBytes = m_elementActive ? static_cast<size_t>((stop - data) - start) : 0;
    };
    auto error = [&](const char* at) {
        const bool ok = fail(data, size, static_cast<size_t>(at - data));
        finish(at);
        return ok;
    };

    while (p < end) {
        if (p == capAt) {
            // While trees are kept (one document read whole) the bound
            // stays an error; a stream's element is read on, cut.
            if (!m_deleteAfterDelivery) return error(p);
            startSkipping();
            capAt = end;
            continue;
        }
        const char c = *p;
        switch (m_state) {
        case StateInitial: {
            m_name.clear();
            if (c != '<') {
                const void* lt = std::memchr(p, '<', static_cast<size_t>(capAt - p));
                if (!lt) {
                    p = capAt;
                    break;
                }
                p = static_cast<const char*>(lt);
            }
            if (!m_elementActive) {
                m_elementActive = true;
                start = p - data;
                placeCap();
            }
            m_state = StateTagOpened;
            ++p;
            break;
        }
        case StateText: {
            m_name.clear();
            const void* found = std::memchr(p, '<', static_cast<size_t>(capAt - p));
            const char* lt = found ? static_cast<const char*>(found) : capAt;
            if (!m_skipping) m_text.append(p, static_cast<size_t>(lt - p));
            p = lt;
            if (found) {
                storeText();
                m_state = StateTagOpened;
                ++p;
            }
            break;
        }
        case StateTagOpened:
            switch (classOf(c)) {
            case kSpace: break;
            case kLess:
            case kGreater:
            case kBang: return error(p);
            case kSlash: m_state = StateClosingTagStart; break;
            case kQuery:
                m_preamble = 1;
                startName();
                m_state = StateTagName;
                break;
            default:
                beginName(c);
                m_state = StateTagName;
                break;
            }
            ++p;
            break;
        case StateTagName: {
            const char* stop = scanUntil(p, capAt, kNameStop);
            addToName(p, static_cast<size_t>(stop - p));
            p = stop;
            if (p == capAt) break;
            switch (classOf(*p)) {
            case kSpace: m_state = StateInsideTag; break;
            case kGreater:
                // The state is set first so that a reset made by the opening
                // (stream header, XML declaration) leaves the parser in
                // StateInitial rather than collecting stray text.
                m_state = StateText;
                if (!openElement(data, size, static_cast<size_t>(p - data), bytesTo(p))) {
                    finish(p);
                    return false;
                }
                refreshCap();
                break;
            case kSlash: m_state = StateEmptyTagEnd; break;
            default:  // < ! ?
                return error(p);
            }
            ++p;
            break;
        }
        case StateInsideTag:
            switch (classOf(c)) {
            case kSpace: p = skipSpace(p, capAt); continue;
            case kLess: return error(p);
            case kGreater:
                if (m_preamble == 1) return error(p);
                m_state = StateText;
                if (!openElement(data, size, static_cast<size_t>(p - data), bytesTo(p))) {
                    finish(p);
                    return false;
                }
                refreshCap();
                break;
            case kSlash: m_state = StateEmptyTagEnd; break;
            case kQuery:
                if (m_preamble != 1) return error(p);
                m_preamble = 2;
                break;
            default:
                m_attributeName.assign(1, c);
                m_state = StateAttributeName;
                break;
            }
            ++p;
            break;
        case StateAttributeName: {
            const char* stop = scanUntil(p, capAt, kAttributeNameStop);
            if (!m_skipping) m_attributeName.append(p, static_cast<size_t>(stop - p));
            p = stop;
            if (p == capAt) break;
            switch (classOf(*p)) {
            case kSpace: m_state = StateAfterAttributeName; break;
            case kEquals: m_state = StateAfterEquals; break;
            default:  // < > /
                return error(p);
            }
            ++p;
            break;
        }
        case StateAfterAttributeName:
            if (classOf(c) == kSpace) {
                p = skipSpace(p, capAt);
                continue;
            }
            if (c != '=') return error(p);
            m_state = StateAfterEquals;
            ++p;
            break;
        case StateAfterEquals:
            if (classOf(c) == kSpace) {
                p = skipSpace(p, capAt);
                continue;
            }
            if (c == '"')
                m_doubleQuoted = true;
            else if (c == '\'')
                m_doubleQuoted = false;
            else
                return error(p);
            m_state = StateAttributeValue;
            ++p;
            break;
        case StateAttributeValue: {
            const char quote = m_doubleQuoted ? '"' : '\'';
            const char* stop = p;
            while (stop < capAt && *stop != quote && *stop != '<') ++stop;
            if (!m_skipping) m_attributeValue.append(p, static_cast<size_t>(stop - p));
            p = stop;
            if (p == capAt) break;
            if (*p == '<') return error(p);
            if (!m_skipping) storeAttribute();
            m_doubleQuoted = false;
            m_state = StateInsideTag;
            ++p;
            break;
        }
        case StateClosingTagStart:
            switch (classOf(c)) {
            case kSpace: p = skipSpace(p, capAt); continue;
            case kLess:
            case kGreater:
            case kSlash: return error(p);
            default:
                beginName(c);
                m_state = StateClosingTagName;
                break;
            }
            ++p;
            break;
        case StateClosingTagName: {
            const char* stop = scanUntil(p, capAt, kClosingNameStop);
            addToName(p, static_cast<size_t>(stop - p));
            p = stop;
            if (p == capAt) break;
            if (*p != '>') return error(p);
            if (!closeElement(bytesTo(p))) {
                cleanup();
                finish(p);
                return false;
            }
            m_state = StateInitial;
            refreshCap();
            ++p;
            break;
        }
        case StateEmptyTagEnd:
            if (classOf(c) == kSpace) {
                p = skipSpace(p, capAt);
                continue;
            }
            if (c != '>') return error(p);
            if (!openElement(data, size, static_cast<size_t>(p - data), bytesTo(p))) {
                finish(p);
                return false;
            }
            // A failed close has been reported like a mismatched end tag;
            // like every other syntax error it ends this feed.
            if (!closeElement(bytesTo(p))) {
                cleanup();
                finish(p);
                return false;
            }
            m_state = StateInitial;
            refreshCap();
            ++p;
            break;
        }
    }
    finish(end);
    return true;
}

bool Parser::openElement(const char* data, size_t size, size_t index, size_t elementBytes) {
    if (m_skipping) return openSkipped(elementBytes);
    if (m_root && m_depth >= m_maxDepth) {
        if (!m_deleteAfterDelivery) return fail(data, size, index);
        startSkipping();
        return openSkipped(elementBytes);
    }

    Tag* tag = new Tag();
    tag->m_incoming = true;
    if (!hasAmpersand(m_name))
        tag->m_name = m_name;
    else
        tag->m_name = Tag::unescapeEntities(m_name);
    if (m_root) {
        Tag* parent = m_current ? m_current : m_root;
        // Stanzas mostly have a handful of children: one allocation for them.
        if (parent->m_children.empty()) parent->m_children.reserve(4);
        parent->m_children.push_back(tag);
        tag->m_parent = parent;
    } else {
        m_root = tag;
        m_depth = 0;
    }
    m_current = tag;
    ++m_depth;

    if (!m_attributes.empty()) {
        // Exactly sized for the tag; the parser's list keeps its capacity.
        tag->m_attributes.assign(std::make_move_iterator(m_attributes.begin()),
                                 std::make_move_iterator(m_attributes.end()));
        m_attributes.clear();
    }

    // The stream header is reported on its start tag and does not stay open.
    if (isName(m_name, "stream:stream")) {
        deliver();
        cleanup();
    }
    // The XML declaration is read and dropped. At the top level it goes even
    // while trees are kept: it is no part of the document that follows.
    if (m_preamble == 2 && isName(m_name, "xml")) {
        if (tag == m_root)
            reset();
        else
            cleanup();
    }
    return true;
}

bool Parser::closeElement(size_t elementBytes) {
    if (m_skipping) return closeSkipped(elementBytes);
    // The end of the stream delivers nothing.
    if (isName(m_name, "stream:stream")) {
        if (!m_root) m_elementActive = false;
        return true;
    }
    if (!m_current || m_current->m_name != m_name) {
        report("{ErrSign=0} {data}");
        cleanup();
        return false;
    }
    if (m_current->m_parent) {
        m_current = m_current->m_parent;
        --m_depth;
        return true;
    }
    deliver();
    cleanup();
    return true;
}

void Parser::storeText() {
    if (m_current && !m_skipping) takeText(m_current->m_text, m_text);
}

void Parser::storeAttribute() {
    m_attributes.emplace_back();
    Attribute& attribute = m_attributes.back();
    takeUnescaped(attribute.first, m_attributeName);
    takeText(attribute.second, m_attributeValue);
}

void Parser::deliver() {
    if (m_handler && m_root) m_handler->handleTag(m_root);
}

bool Parser::fail(const char* data, size_t size, size_t index) {
    if (m_handler) {
        std::string text = "{ErrSign=" + std::to_string(index) + "} {data}";
        text.append(data, size);
        report(text);
    }
    cleanup();
    return false;
}

void Parser::report(const std::string& text) {
    if (m_handler) m_handler->handleTagError(m_root, text);
}

// ---- past a bound ----

void Parser::startName() {
    m_name.clear();
    m_nameHash = kNameHashStart;
    m_nameLength = 0;
}

void Parser::beginName(char c) {
    if (!m_skipping) {
        m_name.assign(1, c);
        return;
    }
    startName();
    addToName(&c, 1);
}

void Parser::addToName(const char* text, size_t size) {
    if (!m_skipping) {
        m_name.append(text, size);
        return;
    }
    m_nameHash = hashOn(m_nameHash, text, size);
    m_nameLength += size;
    if (m_name.size() < kShortName) m_name.append(text, std::min(size, kShortName - m_name.size()));
}

bool Parser::nameIs(std::string_view literal) const {
    return (!m_skipping || m_nameLength == literal.size()) && isName(m_name, literal);
}

void Parser::startSkipping() {
    m_skipping = true;
    // The name being read goes on as its hash (its first bytes kept).
    m_nameHash = hashOf(m_name);
    m_nameLength = m_name.size();
    if (!m_root) {
        // The bound fell in the top-level element's start tag: its name
        // stays when it was whole, its attributes when they were complete.
        const bool nameWhole = m_state == StateInsideTag || m_state == StateAttributeName ||
                               m_state == StateAfterAttributeName || m_state == StateAfterEquals ||
                               m_state == StateAttributeValue || m_state == StateEmptyTagEnd;
        if (nameWhole) m_cutName = m_name.size() > kShortName ? std::move(m_name) : m_name;
    } else {
        // The attributes of a descendant's start tag go with it.
        m_attributes.clear();
        // The open elements' names, from the top.
        std::vector<const Tag*> chain;
        for (const Tag* tag = m_current; tag; tag = tag->m_parent) chain.push_back(tag);
        m_openNames.clear();
        for (auto tag = chain.rbegin(); tag != chain.rend(); ++tag) m_openNames.push_back(hashOf((*tag)->m_name));
        // Of the children, the complete ones from the first while they are
        // small; the last child is open when anything below the top is.
        TagList& children = m_root->m_children;
        const size_t complete = children.size() - (m_current && m_current != m_root ? 1 : 0);
        size_t kept = 0;
        size_t room = kMaxKeptChildBytes;
        for (; kept < complete; ++kept) {
            const size_t bytes = keptBytes(*children[kept], room);
            if (bytes > room) break;
            room -= bytes;
        }
        for (size_t i = kept; i < children.size(); ++i) delete children[i];
        children.resize(kept);
        releaseBuffer(m_root->m_text);
        m_root->m_cut = true;
    }
    m_current = nullptr;
    if (m_name.size() > kShortName) m_name = m_name.substr(0, kShortName);
    releaseBuffer(m_text);
    releaseBuffer(m_attributeName);
    releaseBuffer(m_attributeValue);
}

bool Parser::openSkipped(size_t elementBytes) {
    if (!m_root) {
        // The top-level element's start tag, read past the bound.
        m_root = new Tag();
        m_root->m_incoming = true;
        m_root->m_name = hasAmpersand(m_cutName) ? Tag::unescapeEntities(m_cutName) : std::move(m_cutName);
        releaseBuffer(m_cutName);
        m_root->m_attributes.assign(std::make_move_iterator(m_attributes.begin()),
                                    std::make_move_iterator(m_attributes.end()));
        m_root->m_cut = true;
        m_depth = 0;
    }
    m_attributes.clear();
    ++m_depth;
    if (m_openNames.size() < m_maxDepth) m_openNames.push_back(m_nameHash);
    // As in openElement: a stream header ends what was open, and an XML
    // declaration is dropped.
    if (nameIs("stream:stream")) {
        deliverCut(elementBytes);
        cleanup();
    } else if (m_preamble == 2 && nameIs("xml")) {
        cleanup();
    }
    return true;
}

bool Parser::closeSkipped(size_t elementBytes) {
    // As in closeElement: the end of the stream closes nothing.
    if (nameIs("stream:stream")) {
        if (!m_root) cleanup();
        return true;
    }
    // Levels past the kept names are only counted.
    const bool checked = m_openNames.size() == m_depth;
    if (m_depth == 0 || (checked && m_openNames.back() != m_nameHash)) {
        report("{ErrSign=0} {data}");
        cleanup();
        return false;
    }
    if (checked) m_openNames.pop_back();
    if (--m_depth > 0) return true;
    deliverCut(elementBytes);
    cleanup();
    return true;
}

void Parser::deliverCut(size_t elementBytes) {
    if (m_handler && m_root) m_handler->handleOversizedTag(m_root, elementBytes);
}

}  // namespace xmpp
