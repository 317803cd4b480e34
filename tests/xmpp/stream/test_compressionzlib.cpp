/*
 * Runs texts through CompressionZlib and checks what its handler receives, in both directions. A
 * sending instance hands compressed blocks to one handler, the tests feed those blocks to a
 * receiving instance, and its handler collects the text again. Both directions are streams with
 * memory: a block may refer back to earlier text, so blocks must be read in the order they were
 * made, from the first one on. Plain zlib calls stand in for a peer, to show that the format is
 * ordinary zlib. The last test shares one sender between threads.
 */
#include "xmpp/stream/compressiondatahandler.h"
#include "xmpp/stream/compressionzlib.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using xmpp::CompressionZlib;

// Keeps one vector entry per handler call, so tests can check how output is split as well as what
// it says. Only the compressed side takes the lock; decompression in these tests stays on one
// thread.
class Collector : public xmpp::CompressionDataHandler {
public:
    void handleCompressedData(const std::string& data) override {
        std::lock_guard<std::mutex> lock(mutex);
        compressed.push_back(data);
    }
    void handleDecompressedData(const std::string& data) override { decompressed.push_back(data); }
    void handleCompressionError() override { ++errors; }

    // Joins the pieces in the order they arrived, for tests where the boundaries between pieces
    // carry no meaning.
    std::string allDecompressed() const {
        std::string all;
        for (const auto& d : decompressed) all += d;
        return all;
    }

    std::mutex mutex;
    std::vector<std::string> compressed;
    std::vector<std::string> decompressed;
    int errors = 0;
};

// Text that barely compresses, so that its compressed form is large too.
std::string noisyText(std::size_t n, unsigned seed) {
    // The seed is fixed by the caller, so a run can be repeated byte for byte. The cast keeps the
    // low byte of each number, which lets zeros and bytes above 127 into the text.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

std::string stanza(int i) {
    // Neighbouring stanzas differ in a few digits only, so most of a later one can be coded as a
    // reference to an earlier one. Recipients repeat every 17: stanza(1) and stanza(18) both go to
    // friend1 but have different ids.
    return "<message to='friend" + std::to_string(i % 17) + "@localhost' type='chat' id='m" + std::to_string(i) +
           "'><body>hello number " + std::to_string(i) + "</body></message>";
}

// Inflates with plain zlib, as a peer would.
std::string plainInflate(const std::string& data) {
    // Zeroing the struct selects zlib's default allocators and leaves no input set, which
    // inflateInit expects.
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    std::string out;
    char buf[4096];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    // A full buffer may mean that more output is waiting, so the loop goes round again. If the
    // text ends exactly at 4096 bytes, the second call has nothing to do and returns Z_BUF_ERROR
    // with no output, which is why that code is accepted below.
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        const int rc = inflate(&z, Z_SYNC_FLUSH);
        EXPECT_TRUE(rc == Z_OK || rc == Z_BUF_ERROR || rc == Z_STREAM_END) << rc;
        out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
    inflateEnd(&z);
    return out;
}

TEST(CompressionZlib, EmptyTextsCallNothingAndEachBlockEndsOnAFlushPoint) {
    Collector c;
    CompressionZlib z(&c);
    ASSERT_TRUE(z.isValid());
    z.compress("");
    z.decompress("");
    EXPECT_TRUE(c.compressed.empty());
    EXPECT_TRUE(c.decompressed.empty());

    // One byte must come out at once as a full block, not wait in the deflater for more text.
    z.compress("x");
    ASSERT_EQ(c.compressed.size(), 1u);
    const std::string& block = c.compressed[0];
    ASSERT_GE(block.size(), 4u);
    // A sync flush ends with an empty stored block, whose length 0 and its complement are these
    // four bytes. The explicit count is needed because the literal starts with a zero byte.
    EXPECT_EQ(block.substr(block.size() - 4), std::string("\x00\x00\xff\xff", 4));
}

TEST(CompressionZlib, PiecesRoundTripEachYieldingItsOwnText) {
    Collector sender;
    Collector receiver;
    CompressionZlib out(&sender);
    CompressionZlib in(&receiver);
    // The set covers a repeated text, a zero byte inside a text, and two texts of 300 KiB, one
    // that hardly shrinks and one that nearly vanishes.
    std::vector<std::string> texts = {"<stream:stream>",
                                      stanza(1),
                                      stanza(2),
                                      stanza(2),
                                      std::string("bin\0ary\xff", 8),
                                      noisyText(300 * 1024, 7),
                                      std::string(300 * 1024, 'a'),
                                      stanza(3)};
    for (const auto& t : texts) out.compress(t);
    ASSERT_EQ(sender.compressed.size(), texts.size());
    // Blocks go in one at a time and in order. Each must give exactly one piece, so a 300 KiB text
    // still has to fit in a single one.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        in.decompress(sender.compressed[i]);
        ASSERT_EQ(receiver.decompressed.size(), i + 1);
        EXPECT_TRUE(receiver.decompressed[i] == texts[i]) << "text " << i;
    }
    EXPECT_EQ(receiver.errors, 0);
}

TEST(CompressionZlib, BlocksSplitAcrossReadsReassemble) {
    Collector sender;
    Collector receiver;
    CompressionZlib out(&sender);
    CompressionZlib in(&receiver);
    std::string expected;
    std::string wire;
    for (int i = 0; i < 200; ++i) {
        // The noisy text puts one block of about 260 KiB in the middle. With reads of at most 3000
        // bytes it spans close to ninety of them or more.
        const std::string t = i == 100 ? noisyText(260 * 1024, 3) : stanza(i);
        expected += t;
        out.compress(t);
    }
    for (const auto& b : sender.compressed) wire += b;
    // Reads cut the stream anywhere, also inside a block.
    std::mt19937 rng(11);
    for (std::size_t pos = 0; pos < wire.size();) {
        // The length is 1 to 3000, so the loop always advances, and the minimum makes the last
        // read stop at the end of the wire.
        const std::size_t n = std::min<std::size_t>(1 + rng() % 3000, wire.size() - pos);
        in.decompress(wire.substr(pos, n));
        pos += n;
    }
    EXPECT_TRUE(receiver.allDecompressed() == expected);
    EXPECT_EQ(receiver.errors, 0);
}

// A block of a few kilobytes that holds megabytes is handed on in pieces of
// at most kMaxPiece, in order, whole.
TEST(CompressionZlib, ABlockThatInflatesFarIsHandedOnInBoundedPieces) {
    Collector sender;
    Collector receiver;
    CompressionZlib out(&sender);
    CompressionZlib in(&receiver);
    // The text is 5,242,880 + 307,200 bytes plus a stanza, about 5.3 MiB, so pieces of 1 MiB would
    // make six. The stanza and the noise after the run show that the tail is not lost when output
    // is cut.
    const std::string text = std::string(5u << 20, 'a') + stanza(1) + noisyText(300 * 1024, 5);
    out.compress(text);
    ASSERT_EQ(sender.compressed.size(), 1u);
    // The noise takes about 300 KiB of the block, while the run of one letter shrinks roughly a
    // thousandfold to some 5 KiB.
    EXPECT_LT(sender.compressed[0].size(), 400u * 1024);
    in.decompress(sender.compressed[0]);
    EXPECT_GE(receiver.decompressed.size(), 6u);
    for (const auto& piece : receiver.decompressed) EXPECT_LE(piece.size(), CompressionZlib::kMaxPiece);
    EXPECT_TRUE(receiver.allDecompressed() == text);
    EXPECT_EQ(receiver.errors, 0);
}

TEST(CompressionZlib, InteroperatesWithPlainZlib) {
    Collector sender;
    CompressionZlib out(&sender);
    out.compress(stanza(1));
    out.compress(stanza(2));
    // Joined blocks form one zlib stream, since the header is written only before the first. The
    // second block could not be inflated alone.
    EXPECT_EQ(plainInflate(sender.compressed[0] + sender.compressed[1]), stanza(1) + stanza(2));

    // A block from a plain deflater at another level reads back too.
    z_stream d{};
    ASSERT_EQ(deflateInit(&d, 1), Z_OK);
    const std::string text = stanza(5);
    std::string block(1024, '\0');
    d.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    d.avail_in = static_cast<uInt>(text.size());
    d.next_out = reinterpret_cast<Bytef*>(block.data());
    d.avail_out = static_cast<uInt>(block.size());
    // The stanza is under 100 bytes, so 1024 bytes of room let the flush finish in one call. What
    // is left in avail_out then gives the block's real length.
    ASSERT_EQ(deflate(&d, Z_SYNC_FLUSH), Z_OK);
    block.resize(block.size() - d.avail_out);
    deflateEnd(&d);
    Collector receiver;
    CompressionZlib in(&receiver);
    in.decompress(block);
    ASSERT_EQ(receiver.decompressed.size(), 1u);
    EXPECT_EQ(receiver.decompressed[0], text);
}

TEST(CompressionZlib, CorruptInputEndsTheStreamOnce) {
    // In the second input 0x78da is 31 * 998, so the header check passes, and the set bits after
    // it select block type 3, which deflate reserves.
    const std::vector<std::string> corrupt = {
        std::string("\x00\x01\x02\x03garbage", 11),  // bad header
        std::string("\x78\xda\xff\xff\xff\xff", 6),  // good header, bad block type
    };
    for (const auto& bad : corrupt) {
        Collector receiver;
        CompressionZlib in(&receiver);
        in.decompress(bad);
        EXPECT_EQ(receiver.errors, 1);
        EXPECT_TRUE(receiver.decompressed.empty());
        // Later input is not read from a broken stream, and not reported again.
        in.decompress("more");
        EXPECT_EQ(receiver.errors, 1);
        EXPECT_TRUE(receiver.decompressed.empty());
    }

    // A finished stream delivers its text; anything after its end is an error.
    {
        const std::string text = "<iq type='get'/>";
        std::string finished(256, '\0');
        // compress2 takes the room available in this variable and puts the compressed length back
        // into it.
        uLongf length = finished.size();
        ASSERT_EQ(::compress2(reinterpret_cast<Bytef*>(finished.data()), &length,
                              reinterpret_cast<const Bytef*>(text.data()), text.size(), 9),
                  Z_OK);
        finished.resize(length);
        Collector receiver;
        CompressionZlib in(&receiver);
        in.decompress(finished);
        ASSERT_EQ(receiver.decompressed.size(), 1u);
        EXPECT_EQ(receiver.decompressed[0], text);
        EXPECT_EQ(receiver.errors, 0);
        in.decompress("<more/>");
        EXPECT_EQ(receiver.errors, 1);

        Collector trailing;
        CompressionZlib in2(&trailing);
        // The surplus byte comes in the same call as the end of the stream here, where the case
        // above sends it in a later call.
        in2.decompress(finished + "x");
        EXPECT_EQ(trailing.errors, 1);
    }

    // Corruption after good blocks: the good ones were delivered.
    Collector sender;
    Collector receiver;
    CompressionZlib out(&sender);
    CompressionZlib in(&receiver);
    out.compress(stanza(1));
    in.decompress(sender.compressed[0]);
    // The flush left the stream on a byte boundary, so these bytes are read as the start of a new
    // block.
    in.decompress(std::string("\xff\xff\xff\xff\xff\xff", 6));
    ASSERT_EQ(receiver.decompressed.size(), 1u);
    EXPECT_EQ(receiver.decompressed[0], stanza(1));
    EXPECT_EQ(receiver.errors, 1);
}

// Writes each block in the order the handler is called, as a transport would.
class Wire : public xmpp::CompressionDataHandler {
public:
    void handleCompressedData(const std::string& data) override {
        // Yield while "writing" to widen any window between compress and write.
        std::this_thread::yield();
        // The lock protects the append but cannot restore order. If two blocks reached this point
        // in another order than they were compressed, the joined stream would no longer inflate.
        std::lock_guard<std::mutex> lock(mutex);
        bytes += data;
    }
    void handleDecompressedData(const std::string&) override {}
    std::mutex mutex;
    std::string bytes;
};

TEST(CompressionZlib, ConcurrentSendersKeepTheSharedStreamIntact) {
    Wire wire;
    CompressionZlib out(&wire);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it while the
        // thread runs.
        senders.emplace_back([&out, t] {
            for (int i = 0; i < kPerThread; ++i)
                out.compress("<m t='" + std::to_string(t) + "' i='" + std::to_string(i) + "'/>");
        });
    }
    // After the joins no thread writes any more, so the bytes can be read without the lock.
    for (auto& s : senders) s.join();

    const std::string plain = plainInflate(wire.bytes);
    // Every element arrives whole, and each sender's in its own order.
    std::vector<int> next(kThreads, 0);
    std::size_t pos = 0;
    int count = 0;
    while (pos < plain.size()) {
        int t = -1;
        int i = -1;
        int used = 0;
        // The %n stores how many characters were read and is not counted as a conversion, so a
        // match returns 2. For <m t='0' i='12'/> it stores 17, the step to the next element.
        ASSERT_EQ(std::sscanf(plain.c_str() + pos, "<m t='%d' i='%d'/>%n", &t, &i, &used), 2) << plain.substr(pos, 40);
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        // next holds the number each sender must show next, so a lost, doubled or swapped element
        // shows up here.
        EXPECT_EQ(i, next[t]);
        next[t] = i + 1;
        pos += static_cast<std::size_t>(used);
        ++count;
    }
    EXPECT_EQ(count, kThreads * kPerThread);
}

}  // namespace
