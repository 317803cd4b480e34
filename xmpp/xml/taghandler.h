#pragma once

#include <cstddef>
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

    // A top-level element that went past the parser's bounds, read to its
    // end: tag is cut (Tag::isCut), holding the element's name, attributes
    // and first few complete children (Parser::kMaxKeptChildBytes), and
    // bytes is the input the whole element took. By default it is dropped.
    virtual void handleOversizedTag(Tag* tag, size_t bytes) {
        (void)tag;
        (void)bytes;
    }
};

}  // namespace xmpp
