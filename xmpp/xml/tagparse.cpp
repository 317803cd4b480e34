#include "xmpp/xml/tagparse.h"

#include "xmpp/xml/parser.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

namespace xmpp {

TagParse::TagParse(const std::string& xml) : m_source(xml.c_str()) {
    m_parser = std::make_unique<Parser>(this);
    // The text ends at its first zero byte, as it would for a C string.
    if (!m_source.empty()) m_parser->feed(m_source);
}

TagParse::~TagParse() {
    m_source.clear();
    m_stanza.reset();
    m_tag.reset();
    m_parser->cleanup();
    m_parser.reset();
}

void TagParse::handleTag(Tag* tag) {
    if (!tag) return;
    // Each delivery replaces the previous element and stanza, which go here.
    m_stanza.reset();
    m_tag.reset(tag->deepCopy());
    m_stanza = std::make_unique<Stanza>(m_tag.get());
}

void TagParse::handleTagError(Tag* tag, const std::string& text) {
    (void)tag;
    (void)text;
}

}  // namespace xmpp
