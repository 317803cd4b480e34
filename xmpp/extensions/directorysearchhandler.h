#pragma once

#include "xmpp/extensions/searchrecord.h"

#include <string>

namespace xmpp {

class DataForm;
class Stanza;

// Receives a directory's answers. The directory JID is the answer's sender.
class DirectorySearchHandler {
public:
    virtual ~DirectorySearchHandler() = default;

    // Plain fields: a mask of SearchFieldBits and the instructions.
    virtual void onSearchFields(const JID& directory, int fields, const std::string& instructions) = 0;
    // The fields as a form; the handler owns the form.
    virtual void onSearchFieldsForm(const JID& directory, DataForm* form) = 0;
    // Plain results; the list lives only for the call.
    virtual void onSearchResults(const JID& directory, const SearchRecordList& results) = 0;
    // Results as a form (a reported block and items); the handler owns the form.
    virtual void onSearchResultsForm(const JID& directory, DataForm* form) = 0;
    // The directory refused a request; the stanza stays the stream's.
    virtual void onSearchError(const JID& directory, Stanza* stanza) = 0;
};

}  // namespace xmpp
