#pragma once

#include "xmpp/xml/taghandler.h"

#include <memory>
#include <string>

namespace xmpp {

class Parser;
class Stanza;
class Tag;

// Parses one XML text, once, at construction: the element it holds (a copy,
// owned here) and the stanza made from it. With several top-level elements
// in the text, the last one delivered wins; a syntax error keeps whatever was
// complete before it.
class TagParse : public TagHandler {
public:
    explicit TagParse(const std::string& xml);
    ~TagParse() override;

    TagParse(const TagParse&) = delete;
    TagParse& operator=(const TagParse&) = delete;

    void handleTag(Tag* tag) override;
    void handleTagError(Tag* tag, const std::string& text) override;

    // The parsed element or null; owned by this object.
    Tag* tag() const { return m_tag.get(); }
    // The stanza classified from the element or null; owned by this object.
    Stanza* stanza() const { return m_stanza.get(); }

private:
    std::unique_ptr<Parser> m_parser;
    std::unique_ptr<Tag> m_tag;
    std::string m_source;
    std::unique_ptr<Stanza> m_stanza;
};

}  // namespace xmpp
