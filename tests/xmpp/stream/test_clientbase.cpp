/*
 * Drives the client end of an XMPP stream over an in-memory connection and checks the bytes
 * written, the elements handed on, the counters and the reported ends. A test typically injects
 * server text, calls recv and then compares the listener's events, where "disconnect:N" carries
 * the number of the ConnectionError. Tests on the StreamTest fixture begin with the server header
 * already read, while the others build a client and have to connect before its connection can be
 * used. Further tests feed zlib data in both directions or send from several threads at once.
 */
#include "tests/xmpp/clientbasefixture.h"

#include "xmpp/stream/compressionzlib.h"
#include "xmpp/stream/statisticshandler.h"
#include "xmpp/xml/parser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

namespace xmpp::test {
namespace {

// Compared byte for byte, including the double space before xml:lang, so a change in spacing,
// quoting or attribute order fails the tests that use it.
const std::string kClientHeader =
    "<?xml version='1.0' ?><stream:stream to='example.org' xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams'  xml:lang='en' version='1.0'>";

// A tag that reports its own deletion.
class TracedTag : public Tag {
public:
    // The flag belongs to the caller and has to outlive the tag, because the destructor writes
    // through the pointer.
    TracedTag(const std::string& name, bool* deleted) : Tag(name), m_deleted(deleted) {}
    ~TracedTag() override { *m_deleted = true; }

private:
    bool* m_deleted;
};

// With no server to go to, connect and reconnect fail before a transport is created, so there is
// no stream whose end a listener could hear of.
TEST(ClientBaseConnect, EmptyServerDoesNothing) {
    TestClient client("");
    RecordingListener listener;
    client.addConnectionListener(&listener);
    EXPECT_FALSE(client.connect(false));
    EXPECT_FALSE(client.reconnect(false));
    EXPECT_EQ(client.created, 0);
    EXPECT_EQ(client.connectionState(), 0);
    EXPECT_TRUE(listener.events().empty());
    EXPECT_EQ(client.recv(0), ConnNotConnected);
}

TEST(ClientBaseConnect, SecondConnectWhileConnectedChangesNothing) {
    TestClient client;
    ASSERT_TRUE(client.connect(false));
    MemoryConnection* conn = client.memory();
    EXPECT_EQ(client.connectionState(), 2);
    // The second call succeeds without doing anything: same transport object, one connect call on
    // it, and no second header.
    EXPECT_TRUE(client.connect(false));
    EXPECT_EQ(client.created, 1);
    EXPECT_EQ(client.memory(), conn);
    EXPECT_EQ(conn->connectCalls(), 1);
    // One header only.
    EXPECT_EQ(conn->sent(), kClientHeader);
}

TEST(ClientBaseConnect, StreamHeaderBytesAreExact) {
    TestClient client;
    ASSERT_TRUE(client.connect(false));
    EXPECT_EQ(client.memory()->sent(), kClientHeader);

    // Only the server in the JID is emptied here, after construction. The client still connects
    // and writes to='', unlike a client constructed with an empty server, which refuses to
    // connect.
    TestClient noServer;
    noServer.jid().setServer("");
    ASSERT_TRUE(noServer.connect(false));
    EXPECT_EQ(noServer.memory()->sent(),
              "<?xml version='1.0' ?><stream:stream to='' xmlns='jabber:client' "
              "xmlns:stream='http://etherx.jabber.org/streams'  xml:lang='en' version='1.0'>");
}

TEST(ClientBaseConnect, FailedConnectTellsListenersBeforeReturning) {
    TestClient client;
    RecordingListener listener(&client);
    client.addConnectionListener(&listener);
    client.nextConnectResult = ConnDnsError;
    EXPECT_FALSE(client.connect(false));
    // No recv call comes in between, so the event must have been delivered from inside connect
    // itself.
    EXPECT_EQ(listener.events(), std::vector<std::string>{"disconnect:10"});
    EXPECT_EQ(client.connectionState(), 0);
    EXPECT_EQ(client.getStatistics().totalStanzasSent, 0);
}

// The id is the user name followed by a counter kept by the client object. Connecting and
// reconnecting do not restart it, a second client begins at 1 again, and without a user name the
// number stands alone.
TEST(ClientBaseIds, NewIdCountsPerStreamAndSurvivesReconnection) {
    TestClient client;
    EXPECT_EQ(client.newId(), "alice1");
    EXPECT_EQ(client.newId(), "alice2");
    ASSERT_TRUE(client.connect(false));
    ASSERT_TRUE(client.reconnect(false));
    EXPECT_EQ(client.newId(), "alice3");

    TestClient anonymous;
    anonymous.jid().setUsername("");
    EXPECT_EQ(anonymous.newId(), "1");
    EXPECT_EQ(anonymous.newId(), "2");
}

TEST(ClientBaseSend, WhileDisconnectedCountsAndDeletes) {
    TestClient client;
    bool deleted = false;
    // send takes ownership of the tag even when there is no stream to write to, so the tag must be
    // gone when the call returns.
    client.send(new TracedTag("x", &deleted));
    EXPECT_TRUE(deleted);
    client.send(Stanza::buildIq(JID("bob@example.org"), "q1", SubtypeIqGet, NS_VERSION));
    client.send(Stanza::buildMessage(JID("bob@example.org"), "hi", SubtypeMessageChat));
    client.send(nullptr);
    const StreamStatistics stats = client.getStatistics();
    // The plain tag, the iq and the message make three. The null pointer is accepted but not
    // counted.
    EXPECT_EQ(stats.totalStanzasSent, 3);
    EXPECT_EQ(stats.iqStanzasSent, 1);
    EXPECT_EQ(stats.messageStanzasSent, 1);
    EXPECT_EQ(client.created, 0);
}

TEST(ClientBaseVersion, CheckStreamVersionTable) {
    TestClient client;
    // The part before the dot decides: 0 and 1 pass, 2 and above fail. A text without a dot is not
    // judged by its number, so "10" passes where "10.0" fails. A major part that is not a number
    // passes, the empty text does not, and a number too large for 64 bits is refused rather than
    // wrapped round.
    const struct {
        const char* version;
        bool ok;
    } cases[] = {
        {"1.0", true},
        {"1", true},
        {"0.9", true},
        {".5", true},
        {"10", true},
        {"2.0", false},
        {"10.0", false},
        {"", false},
        {"1.99", true},
        {"x.0", true},
        {"99999999999999999999.0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(client.checkStreamVersion(c.version), c.ok) << c.version;
}

TEST_F(StreamTest, ServerHeaderIsReadAndCounted) {
    EXPECT_EQ(client.streamId(), "sid1");
    EXPECT_EQ(client.streamStarts, 1);
    // The stream header itself counts as one received stanza, which the totals in other tests have
    // to include.
    EXPECT_EQ(client.getStatistics().totalStanzasReceived, 1);
}

TEST(ClientBaseVersion, TooHighVersionDisconnectsWithTwo) {
    TestClient client;
    RecordingListener listener(&client);
    client.addConnectionListener(&listener);
    ASSERT_TRUE(client.connect(false));
    MemoryConnection* conn = client.memory();
    // Drops the client's own header, so that the comparison below sees only what the bad version
    // provoked.
    conn->clearSent();
    conn->inject(
        "<stream:stream xmlns:stream='http://etherx.jabber.org/streams' id='z' "
        "version='2.0'>");
    client.recv(0);
    EXPECT_EQ(listener.events(), std::vector<std::string>{"disconnect:2"});
    EXPECT_EQ(conn->sent(), "</stream:stream>");
    // The header is still taken in.
    EXPECT_EQ(client.streamId(), "z");
    EXPECT_EQ(client.streamStarts, 1);
}

TEST_F(StreamTest, StreamErrorConditionIsVisibleDuringDisconnectOnly) {
    receive(
        "<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
        "<text xmlns='urn:ietf:params:xml:ns:xmpp-streams' xml:lang='de'>weg</text>"
        "<text>gone</text><app-specific xmlns='urn:example'>x</app-specific>"
        "</stream:error>");
    // The error condition is read in two places: the listener records it during the callback,
    // where it is still set, and the test reads it afterwards, when it is undefined again. The
    // texts and the application condition stay available after the end.
    EXPECT_EQ(listener.events(), std::vector<std::string>{"disconnect:1"});
    EXPECT_EQ(listener.streamErrors(), std::vector<int>{StreamErrorConflict});
    EXPECT_EQ(client.streamError(), StreamErrorUndefined);
    EXPECT_EQ(client.streamErrorText("de"), "weg");
    // Without an argument the text that came without xml:lang is returned. A language that was not
    // sent gives an empty string, not this default.
    EXPECT_EQ(client.streamErrorText(), "gone");
    EXPECT_EQ(client.streamErrorText("fr"), "");
    // The application condition outlives the element it came from.
    ASSERT_NE(client.streamErrorAppCondition(), nullptr);
    EXPECT_EQ(client.streamErrorAppCondition()->elementName(), "app-specific");
    EXPECT_EQ(client.streamErrorAppCondition()->text(), "x");
    EXPECT_EQ(sent(), "</stream:stream>");
    EXPECT_EQ(client.connectionState(), 0);
}

TEST(ClientBaseStreamError, NamespaceOnAnyLaterChildSetsTheCondition) {
    // In the first two rows host-gone carries no namespace. It counts in the first only because
    // the text after it has the stream error namespace; in the second nothing has it and the
    // condition stays undefined. The redirect is filled from the content of see-other-host and is
    // empty in the other rows.
    const struct {
        const char* element;
        int expected;
        const char* redirect;
    } cases[] = {
        {"<stream:error><host-gone/><text xmlns='urn:ietf:params:xml:ns:xmpp-streams'>t</text>"
         "</stream:error>",
         StreamErrorHostGone, ""},
        {"<stream:error><host-gone/><text>t</text></stream:error>", StreamErrorUndefined, ""},
        {"<stream:error><see-other-host xmlns='urn:ietf:params:xml:ns:xmpp-streams'>"
         "other.example</see-other-host></stream:error>",
         StreamErrorSeeOtherHost, "other.example"},
        {"<stream:error/>", StreamErrorUndefined, ""},
    };
    for (const auto& c : cases) {
        TestClient client;
        RecordingListener listener(&client);
        client.addConnectionListener(&listener);
        ASSERT_TRUE(client.connect(false));
        client.memory()->inject(kServerHeader + c.element);
        // Header and error may take more than one read. The loop ends when recv reports something
        // other than ConnNoError or nothing is queued, and it tests memory() first because the
        // transport may be gone once the stream has ended.
        while (client.recv(0) == ConnNoError && client.memory() && client.memory()->queued()) {
        }
        EXPECT_EQ(listener.events(), std::vector<std::string>{"disconnect:1"}) << c.element;
        EXPECT_EQ(listener.streamErrors(), std::vector<int>{c.expected}) << c.element;
        EXPECT_EQ(client.redirect(), c.redirect);
    }
}

TEST_F(StreamTest, ParseErrorSendsRestrictedXmlThenCloses) {
    receive("<message><body>hi</bo></message>");
    // Comparing the separate writes, not the joined text, shows that the error element goes out in
    // one write and the closing tag in a later one.
    EXPECT_EQ(conn->sentChunks(),
              (std::vector<std::string>{"<stream:error><restricted-xml xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
                                        "</stream:error>",
                                        "</stream:stream>"}));
    EXPECT_EQ(listener.events(), (std::vector<std::string>{"parse:1:", "disconnect:8"}));
    EXPECT_EQ(client.connectionState(), 0);
    EXPECT_EQ(client.recv(0), ConnNotConnected);
}

TEST_F(StreamTest, ParseErrorReportsTheQueryNamespace) {
    // The query is still open when </iq> arrives, so the error falls inside it and its namespace
    // ends up in the last field of the parse event. In the test above, with no query, that field
    // is empty.
    receive("<iq type='get'><query xmlns='jabber:iq:roster'></iq>");
    EXPECT_EQ(listener.events(), (std::vector<std::string>{"parse:1:jabber:iq:roster", "disconnect:8"}));
}

TEST_F(StreamTest, DisconnectWithTlsFailureSendsNoClosingTag) {
    // This reason is the exception to the usual goodbye: the listener is told, but no closing tag
    // is written.
    client.disconnect(ConnTlsFailed);
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(listener.events(), std::vector<std::string>{"disconnect:13"});
    // A second disconnect on a stream that is down does nothing.
    client.disconnect(ConnUserDisconnected);
    EXPECT_EQ(listener.events(), std::vector<std::string>{"disconnect:13"});
}

TEST_F(StreamTest, EndOfServerStreamClosesWithThree) {
    // A null tag stands for the end of the server's stream; it is answered with the closing tag
    // and reported as reason 3.
    client.processTag(nullptr);
    EXPECT_EQ(sent(), "</stream:stream>");
    EXPECT_EQ(listener.events(), std::vector<std::string>{"disconnect:3"});
}

TEST_F(StreamTest, ReconnectReplacesTheTransport) {
    const int resetsBefore = client.resets;
    ASSERT_TRUE(client.reconnect(false));
    // A stream that was up is ended with its own reason before the new one starts. The received
    // counter falls back to 0, as the new server has not sent its header yet.
    EXPECT_EQ(listener.events(), std::vector<std::string>{"disconnect:22"});
    EXPECT_EQ(client.created, 2);
    // The old transport got the closing tag, the new one a fresh header.
    EXPECT_EQ(conn->sent(), "</stream:stream>");
    ASSERT_NE(client.memory(), conn);
    EXPECT_EQ(client.memory()->sent(), kClientHeader);
    EXPECT_EQ(client.resets, resetsBefore + 1);
    EXPECT_EQ(client.getStatistics().totalStanzasReceived, 0);
}

TEST(ClientBaseReconnect, NeverConnectedStreamTellsNobody) {
    TestClient client;
    RecordingListener listener;
    client.addConnectionListener(&listener);
    // With no earlier stream there is nothing to end, so reconnect acts as a plain connect and
    // reports no disconnection.
    ASSERT_TRUE(client.reconnect(false));
    EXPECT_TRUE(listener.events().empty());
    EXPECT_EQ(client.created, 1);
}

class CountingMessages : public TagHandler {
public:
    void handleTag(Tag* tag) override { names.push_back(tag->elementName()); }
    std::vector<std::string> names;
};

// A disconnection that the transport reports must not leave a half-read
// element in the parser or the old stream's compression switched on.
TEST_F(StreamTest, TransportDisconnectResetsParserAndStreamFlags) {
    // Leaves message and body open in the parser. Were that state kept, the header of the next
    // stream would be read as content of this body.
    receive("<message from='bob@example.org'><body>hel");
    client.setCompressionActive(true);
    client.setEncryptionActive(true);
    conn->injectDisconnect(ConnStreamClosed);
    EXPECT_EQ(client.recv(0), ConnStreamClosed);
    EXPECT_EQ(listener.events(), std::vector<std::string>{"disconnect:3"});
    EXPECT_FALSE(client.compressionActive());
    EXPECT_FALSE(client.encryptionActive());
    EXPECT_EQ(conn->sent(), "");  // no closing tag on a reported end

    ASSERT_TRUE(client.connect(false));
    MemoryConnection* next = client.memory();
    ASSERT_NE(next, nullptr);
    client.elements.clear();
    // Sent as plain text, so this also shows that compression is off: an inflater still in use
    // would reject the header.
    next->inject(kServerHeader + "<message from='bob@example.org'><body>new</body></message>");
    EXPECT_EQ(client.recv(0), ConnNoError);
    EXPECT_EQ(client.elements, std::vector<std::string>{"message"});
    // Still the one event from the first stream; the new connection adds none.
    EXPECT_EQ(listener.events(), std::vector<std::string>{"disconnect:3"});
    EXPECT_EQ(client.connectionState(), 2);
}

TEST_F(StreamTest, FailedWriteDisconnectsOnceWithIoError) {
    // Makes the next write fail, which is the one for the presence. The failure is reported as a
    // disconnection with reason 7, once.
    conn->failWrites(1);
    client.send(new Tag("presence"));
    EXPECT_EQ(listener.events(), std::vector<std::string>{"disconnect:7"});
    EXPECT_EQ(client.connectionState(), 0);
}

TEST_F(StreamTest, PingCarriesANewIdAndItsResultIsConsumedSilently) {
    client.sendPing(JID("example.org"));
    EXPECT_EQ(sent(),
              "<iq to='" + JID("example.org").full() + "' id='alice1' type='get'><ping xmlns='urn:xmpp:ping'/></iq>");
    conn->clearSent();
    // The reply carries the id of the ping, the first that newId gave out. It must cause neither
    // an answer nor a listener event.
    receive("<iq from='example.org' id='alice1' type='result'/>");
    EXPECT_EQ(sent(), "");
    EXPECT_TRUE(listener.events().empty());
}

class CountingStatistics : public StatisticsHandler {
public:
    // Keeps the latest snapshot and counts the calls, one for each stanza received in the test
    // below.
    void handleStatistics(StreamStatistics stats) override { last = stats, ++calls; }
    StreamStatistics last;
    int calls = 0;
};

TEST_F(StreamTest, StatisticsCountKindsAndRestartAfterDisconnect) {
    CountingStatistics stats;
    client.setStatisticsHandler(&stats);
    receive(
        "<presence from='bob@example.org/r'/><message from='bob@example.org/r'/>"
        "<presence type='subscribe' from='carol@example.org'/>");
    EXPECT_EQ(stats.calls, 3);
    // Three stanzas plus the server header. The presence of type subscribe is counted under s10n
    // and not under presence, so that counter stays at 1.
    EXPECT_EQ(stats.last.totalStanzasReceived, 4);
    EXPECT_EQ(stats.last.presenceStanzasReceived, 1);
    EXPECT_EQ(stats.last.messageStanzasReceived, 1);
    EXPECT_EQ(stats.last.s10nStanzasReceived, 1);
    client.disconnect(ConnUserDisconnected);
    // Disconnecting clears the counters, so the values of a stream have to be read before it ends.
    EXPECT_EQ(client.getStatistics().totalStanzasReceived, 0);
    // The handler is a local object while the client belongs to the fixture and lives longer, so
    // the pointer is taken back before the test returns.
    client.clearStatisticsHandler();
}

// Everything sent while compression is active goes through the compressor;
// the peer can inflate the stream piece by piece.
std::string inflateAll(const std::vector<std::string>& chunks) {
    // One inflate state serves all chunks, because later chunks may refer back to data from
    // earlier ones. The zeroed allocator fields make zlib use its own defaults.
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    std::string out;
    for (const std::string& chunk : chunks) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
        z.avail_in = static_cast<uInt>(chunk.size());
        char buffer[4096];
        // A full buffer may mean that more output is waiting, so the loop goes round again. If a
        // chunk gives exactly 4096 bytes, the extra round makes no progress and returns
        // Z_BUF_ERROR, which is therefore accepted and not an error.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            const int rc = inflate(&z, Z_SYNC_FLUSH);
            EXPECT_TRUE(rc == Z_OK || rc == Z_BUF_ERROR) << rc;
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    }
    inflateEnd(&z);
    return out;
}

TEST_F(StreamTest, CompressedSendsStayInOrderAcrossThreads) {
    ASSERT_NE(client.compression(), nullptr);
    client.setCompressionActive(true);
    constexpr int kPerThread = 200;
    // Both threads share one compressor, so chunks have to reach the connection in the order in
    // which they were compressed. If two were swapped, inflateAll would fail or give damaged text.
    auto sender = [this](char who) {
        for (int i = 0; i < kPerThread; ++i)
            client.sendText(std::string("<") + who + " n='" + std::to_string(i) + "'/>");
    };
    std::thread a(sender, 'a');
    std::thread b(sender, 'b');
    a.join();
    b.join();
    const std::string plain = inflateAll(conn->sentChunks());
    // Each text arrives whole and each thread's texts in their order.
    int nextA = 0;
    int nextB = 0;
    size_t pos = 0;
    while (pos < plain.size()) {
        const size_t end = plain.find("/>", pos);
        ASSERT_NE(end, std::string::npos);
        const std::string item = plain.substr(pos, end + 2 - pos);
        // The letter after the bracket picks the counter. For "<b n='12'/>" the expected number
        // comes from nextB, which then becomes 13. The threads may interleave freely, but each
        // one's numbers must rise without gaps.
        int& next = item[1] == 'a' ? nextA : nextB;
        EXPECT_EQ(item, std::string("<") + item[1] + " n='" + std::to_string(next) + "'/>");
        ++next;
        pos = end + 2;
    }
    EXPECT_EQ(nextA, kPerThread);
    EXPECT_EQ(nextB, kPerThread);
}

// Z_SYNC_FLUSH pushes out everything fed so far, so the peer can decode it without the stream
// being finished. The caller's z keeps its history, so a later call with the same z continues the
// same compressed stream.
std::string deflateSync(z_stream& z, const std::string& text) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    std::string out;
    char buffer[4096];
    do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        EXPECT_NE(deflate(&z, Z_SYNC_FLUSH), Z_STREAM_ERROR);
        out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
    return out;
}

TEST_F(StreamTest, CompressedInputIsInflatedAndCorruptInputEndsTheStream) {
    client.setCompressionActive(true);
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
    const std::string packed = deflateSync(z, "<custom xmlns='urn:c'/><other/>");
    deflateEnd(&z);
    // Split inside the compressed block: the inflater keeps its state.
    receive(packed.substr(0, packed.size() / 2));
    receive(packed.substr(packed.size() / 2));
    EXPECT_EQ(client.elements, (std::vector<std::string>{"custom", "other"}));

    // These bytes arrive where the running deflate stream should go on. The inflater rejects them,
    // which ends the stream with reason 7 and switches compression off.
    receive(std::string("\xff\xfe") + " garbage that is no deflate stream");
    EXPECT_EQ(listener.events(), std::vector<std::string>{"disconnect:7"});
    EXPECT_FALSE(client.compressionActive());
}

// A read of a few kilobytes that inflates to megabytes reaches the parser in
// pieces: a line of 3 MiB and the one behind it are read whole; and once a
// piece ends the stream with a syntax error, the rest of that read is no
// part of any stream.
TEST_F(StreamTest, AReadInflatesInPiecesAndNothingAfterTheStreamsEndIsRead) {
    client.setCompressionActive(true);
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
    const std::string text(3u << 20, 't');
    // 3u << 20 is 3145728 letters, all the same, so they pack into a few kilobytes. The element
    // behind the message shows that the input after the large body is not lost.
    receive(deflateSync(z, "<message><body>" + text + "</body></message><other/>"));
    EXPECT_EQ(client.elements, (std::vector<std::string>{"message", "other"}));

    // The 3 MiB of blanks move the second syntax error into a later piece than the first. If
    // reading went on after the end, that error would add another parse event. The same z is used
    // because the client's inflater is still in the stream begun above.
    receive(deflateSync(z, "<broken></wrong>" + std::string(3u << 20, ' ') + "<a><b></c>"));
    EXPECT_EQ(listener.events(), (std::vector<std::string>{"parse:1:", "disconnect:8"}));
    deflateEnd(&z);
}

// A stream is marked unreadable when what the server sent could not be read
// (XML that is not well formed, compressed bytes that do not inflate), and
// the mark is there when the listeners hear of the end; a stream that ended
// otherwise is not marked, and the next stream starts unmarked.
TEST(ClientBaseUnreadable, OnlyAStreamThatCouldNotBeReadIsMarkedUntilTheNextStream) {
    const struct {
        const char* name;
        bool compressed;  // the data arrives on a compressed stream
        std::string data;
        ConnectionError reason;
        bool unreadable;
        // Left out in the rows where no write should fail, which makes the failWrites call below
        // pass 0.
        int failingWrites = 0;
    } cases[] = {
        {"broken XML", false, "<message><body>hi</bo></message>", ConnParseError, true},
        // The peer closed after its last words: the error sent in answer
        // meets a closed socket, which ends the stream first.
        {"broken XML whose answer cannot be written", false, "<message><body>hi</bo></message>", ConnIoError, true, 1},
        {"bytes that do not inflate", true, "\x06\x06\x06 no deflate stream", ConnIoError, true},
        {"a stream error", false,
         "<stream:error><host-gone xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>", ConnStreamError,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestClient client;
        RecordingListener listener(&client);
        client.addConnectionListener(&listener);
        ASSERT_TRUE(client.connect(false));
        client.memory()->inject(kServerHeader);
        ASSERT_EQ(client.recv(0), ConnNoError);
        // Switched on only after the header, which is sent uncompressed, has been read. The write
        // failures are also set up late, so that the client's own header is not the write that
        // fails.
        if (c.compressed) client.setCompressionActive(true);
        client.memory()->failWrites(c.failingWrites);
        client.memory()->inject(c.data);
        while (client.recv(0) == ConnNoError && client.memory() && client.memory()->queued()) {
        }
        const auto events = listener.events();
        ASSERT_FALSE(events.empty()) << "the stream did not end";
        // Only the last event is compared, because a parse event can come before the
        // disconnection.
        EXPECT_EQ(events.back(), "disconnect:" + std::to_string(c.reason));
        EXPECT_EQ(listener.unreadable(), std::vector<bool>{c.unreadable});
        EXPECT_EQ(client.streamUnreadable(), c.unreadable);
        ASSERT_TRUE(client.connect(false));
        EXPECT_FALSE(client.streamUnreadable()) << "a new stream is not the old one";
    }
}

// The reading thread hits a syntax error (and so sends and disconnects)
// while another thread keeps sending: one disconnection is reported, the
// error element goes out, and nothing follows the closing tag.
TEST(ClientBaseThreads, ParseErrorRacesWithSends) {
    // Which thread gets to write first differs from run to run, so the race is repeated with a new
    // client each time.
    for (int round = 0; round < 20; ++round) {
        TestClient client;
        RecordingListener listener(&client);
        client.addConnectionListener(&listener);
        ASSERT_TRUE(client.connect(false));
        MemoryConnection* conn = client.memory();
        conn->inject(kServerHeader);
        client.recv(0);
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            int i = 0;
            while (!stop.load()) client.send(new Tag("presence", "id", std::to_string(++i)));
        });
        conn->inject("<message><</message>");
        client.recv(-1);
        stop.store(true);
        // No ASSERT stands between the start of the thread and this join, as returning early would
        // destroy a joinable thread. Both the connection and the events are examined only when no
        // sender is left.
        sender.join();
        const auto events = listener.events();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1], "disconnect:8");
        const auto chunks = conn->sentChunks();
        ASSERT_GE(chunks.size(), 2u);
        // Presences sent after the end must leave no trace on the connection, although the sender
        // kept calling send until it was stopped.
        EXPECT_EQ(chunks.back(), "</stream:stream>");
        size_t errors = 0;
        // rfind with position 0 tests only whether the chunk starts with the text, so this counts
        // writes that begin with a stream error.
        for (const std::string& chunk : chunks) errors += chunk.rfind("<stream:error>", 0) == 0 ? 1 : 0;
        EXPECT_EQ(errors, 1u);
    }
}

TEST_F(StreamTest, SensitiveElementsAreRedactedInTheLogOnly) {
    RecordingLog log;
    client.logInstance().addLogHandler(LogDebug, AreaXmlOutgoing, &log);
    // The parent passed to each constructor takes the child in, so handing over iq hands over the
    // whole tree.
    Tag* iq = new Tag("iq", "type", "set");
    Tag* query = new Tag(iq, "query", "xmlns", NS_AUTH);
    new Tag(query, "username", "alice");
    new Tag(query, "password", "hunter2");
    client.sendSensitive(iq);
    // The peer gets the real password, while the single log line has the placeholder in its place.
    // Checking only one of the two would miss redaction that reached the wire.
    EXPECT_NE(sent().find("<password>hunter2</password>"), std::string::npos);
    const auto lines = log.lines(AreaXmlOutgoing);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("hunter2"), std::string::npos);
    EXPECT_NE(lines[0].find("<password>[redacted]</password>"), std::string::npos);
    EXPECT_EQ(client.getStatistics().totalStanzasSent, 1);
}

TEST(ClientBaseFrom, FromServerOrSelfTable) {
    TestClient client;
    // Accepted are a missing sender, the bare server and the user's own address with or without a
    // resource. The server with a resource is refused, and so is a domain that merely begins like
    // the user's own, so comparing prefixes would not do.
    const struct {
        const char* xml;
        bool expected;
    } cases[] = {
        {"<iq/>", true},
        {"<iq from='example.org'/>", true},
        {"<iq from='alice@example.org'/>", true},
        {"<iq from='alice@example.org/home'/>", true},
        {"<iq from='bob@example.org'/>", false},
        {"<iq from='evil.example'/>", false},
        {"<iq from='alice@example.org.evil'/>", false},
        {"<iq from='example.org/x'/>", false},
    };
    for (const auto& c : cases) {
        Tag* parsed = nullptr;
        struct Keep : TagHandler {
            Tag** out;
            // Takes a deep copy that belongs to the test, so it does not depend on how long the
            // parser keeps its own tag.
            void handleTag(Tag* t) override { *out = t->deepCopy(); }
        } keep;
        keep.out = &parsed;
        Parser parser(&keep);
        ASSERT_TRUE(parser.feed(c.xml));
        ASSERT_NE(parsed, nullptr);
        Stanza stanza(parsed);
        // The tag is deleted before the check, so the stanza must not refer to it after
        // construction.
        delete parsed;
        EXPECT_EQ(client.fromServerOrSelf(stanza), c.expected) << c.xml;
    }
}

}  // namespace
}  // namespace xmpp::test
