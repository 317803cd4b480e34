#pragma once

#include "xmpp/stream/connectionerror.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>

namespace xmpp {

class Tag;

// What one stream knows of the stream errors the server sent: the condition
// of the last one, its texts by language, the "see-other-host" text and the
// last unrecognised child; and, on the reading thread, the condition of a
// stream error read before its element is handled. ClientBase owns one and
// forwards streamError, streamErrorText, redirect, streamErrorAppCondition
// and parseStreamError to it.
//
// Threads: the conditions may be read and written on any thread; the texts,
// the redirect and the unrecognised child belong to the thread that handles
// the elements.
class StreamErrorRecord {
public:
    StreamErrorRecord() = default;
    StreamErrorRecord(const StreamErrorRecord&) = delete;
    StreamErrorRecord& operator=(const StreamErrorRecord&) = delete;

    // Records a "stream:error" element: a known condition counts once a
    // child carries the streams namespace.
    void parse(const Tag* error);
    StreamError condition() const { return m_streamError.load(); }
    // The text stored under that language, or an empty text.
    std::string text(const std::string& lang) const;
    const std::string& redirect() const { return m_redirect; }
    const Tag* appCondition() const { return m_appCondition.get(); }
    // The condition of the last stream error and the one read ahead go back
    // to none; the texts stay.
    void resetConditions();

    // Reading thread: notes the condition of a "stream:error" element read
    // (any other element is ignored).
    void noteRead(const Tag* element);
    // A new stream: nothing read ahead, nothing reported.
    void startStream();
    // The stream closed: when a stream error was read ahead, it becomes the
    // stream's condition and counts as reported; true then.
    bool reportRead();
    // Whether the close already reported the stream error (cleared by the call).
    bool takeReported() { return m_reported.exchange(false); }

private:
    std::atomic<StreamError> m_streamError{StreamErrorUndefined};
    std::map<std::string, std::string> m_texts;
    std::string m_redirect;
    std::unique_ptr<Tag> m_appCondition;
    // The condition of a stream error read on this stream, and whether the
    // close already reported it (its element is then not handled again).
    std::atomic<StreamError> m_read{StreamErrorUndefined};
    std::atomic<bool> m_reported{false};
};

}  // namespace xmpp
