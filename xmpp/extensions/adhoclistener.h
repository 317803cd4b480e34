#pragma once

#include "xmpp/xml/jid.h"

#include <cstdint>
#include <map>
#include <string>

namespace xmpp {

class DataForm;

enum AdhocStatus : int32_t {
    AdhocExecuting = 0,
    AdhocCompleted = 1,
    AdhocCanceled = 2,
    AdhocStatusUnknown = 3,
};

// One action when executing; a set of bits when a reply lists the allowed ones.
enum AdhocAction : int32_t {
    AdhocActionExecute = 0,
    AdhocActionPrev = 1,
    AdhocActionNext = 2,
    AdhocActionComplete = 4,
    AdhocActionCancel = 8,
};

enum AdhocNoteType : int32_t {
    AdhocNoteInfo = 0,
    AdhocNoteWarn = 1,
    AdhocNoteError = 2,
};

// Receives the replies to one request of an Adhoc. JIDs, maps, texts and
// forms live only for the call.
class AdhocListener {
public:
    virtual ~AdhocListener() = default;

    virtual void onSupport(const JID& remote, bool supported) = 0;
    // Node -> name, ascending by node.
    virtual void onCommandList(const JID& remote, const std::map<std::string, std::string>& commands) = 0;
    // error: the reply's StanzaErrorCondition.
    virtual void onError(const JID& remote, int error) = 0;
    // allowed: AdhocAction bits.
    virtual void onExecutionResult(const JID& from, const std::string& node, AdhocStatus status,
                                   const std::string& sessionId, const DataForm& form, int allowed,
                                   AdhocAction defaultAction, const std::string& note, AdhocNoteType noteType) = 0;
};

}  // namespace xmpp
