#pragma once

#include <string>

namespace xmpp {

class Tag;

// Receives what a Parser reads. The tag belongs to the parser and is deleted
// when the call returns (unless the parser keeps its trees); copy it with
// Tag::deepCopy to keep it. Both calls run inside Parser::feed.
class TagHandler {
public:
    virtual ~TagHandler() = default;

    // A complete top-level element, or the stream header on its start tag.
    virtual void handleTag(Tag* tag) = 0;

    // A syntax error: tag is the root of the partial tree (null when no
    // element was open) and text is "{ErrSign=<index>} {data}" followed by
    // the chunk that held the offending character.
    virtual void handleTagError(Tag* tag, const std::string& text) {
        (void)tag;
        (void)text;
    }
};

}  // namespace xmpp
