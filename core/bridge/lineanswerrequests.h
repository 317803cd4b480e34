#pragma once
// The requests sent after the user's lines to a server not known to confirm
// lines: a ping to the server, whose answer shows that every line written
// before it on the stream arrived there (a stream is read and answered in
// order). Each request carries the connection and the mark of the lines it
// covers (UnconfirmedLines::askAnswer); an answer from the server itself,
// a result or an error alike, settles it. An answer that names another
// sender (a colleague can address an iq to the user's resource with any
// id) settles nothing.
//
// Threads: the proxy queue, which sends the requests and dispatches the
// stream's stanzas; no lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "xmpp/stream/iqhandler.h"

namespace xmpp {
class ClientBase;
}

class LineAnswerRequests final : public xmpp::IqHandler {
public:
    // Told of each request answered: its connection and mark.
    using Answered = std::function<void(std::uint64_t connection, std::uint64_t mark)>;

    explicit LineAnswerRequests(Answered answered);
    ~LineAnswerRequests() override;
    LineAnswerRequests(const LineAnswerRequests&) = delete;
    LineAnswerRequests& operator=(const LineAnswerRequests&) = delete;

    // Sends the request for `mark` on `client`, its answer tracked by the
    // request's id. Requests of other connections are forgotten: their
    // streams ended, and their answers can no longer come.
    void ask(xmpp::ClientBase& client, std::uint64_t connection, std::uint64_t mark);
    // Requests sent and not answered yet.
    std::size_t outstanding() const { return m_asked.size(); }

    // xmpp::IqHandler: only the replies to tracked ids come here.
    bool onIq(xmpp::Stanza* stanza) override;
    bool onIqReply(xmpp::Stanza* stanza, int context) override;

private:
    struct Asked {
        std::uint64_t connection = 0;
        std::uint64_t mark = 0;
        std::string server;  // whom the request went to
    };

    Answered m_answered;
    std::map<std::string, Asked> m_asked;  // by the request's id
};
