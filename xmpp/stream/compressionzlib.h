#pragma once

#include "xmpp/stream/compressionbase.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <zlib.h>

namespace xmpp {

// Stream compression with the zlib method: every compress call ends on a sync
// flush point, so the peer can decompress all that was sent so far, and the
// dictionary carries over from call to call for the life of the object.
class CompressionZlib : public CompressionBase {
public:
    // Deflate level of the outgoing stream.
    static constexpr int kLevel = Z_BEST_COMPRESSION;

    explicit CompressionZlib(CompressionDataHandler* handler);
    ~CompressionZlib() override;

    // Compresses data and hands the block to handleCompressedData while still
    // holding the compress lock: the blocks of concurrent senders reach the
    // transport in the order they were produced, which the shared deflate
    // stream requires.
    void compress(const std::string& data) override;

    // Decompresses data and hands the result to handleDecompressedData in
    // pieces of at most kMaxPiece bytes, in order, so a read of a few
    // kilobytes that inflates to hundreds of megabytes never holds them at
    // once. A corrupt stream, or bytes after the end of the compressed
    // stream, are reported once through handleCompressionError (the pieces
    // before the fault have been handed on, nothing of the one it is in);
    // after that the incoming direction stays silent.
    void decompress(const std::string& data) override;
    static constexpr std::size_t kMaxPiece = std::size_t(1) << 20;

private:
    z_stream m_zinflate{};
    z_stream m_zdeflate{};
    bool m_inflateReady = false;
    bool m_deflateReady = false;
    // Recursive: a handler whose write fails may, while disconnecting, send
    // a last element through compress on the same thread.
    std::recursive_mutex m_compressMutex;
    // Decompression runs on the reading thread only; the lock just keeps an
    // unexpected second caller from corrupting the stream state.
    std::mutex m_decompressMutex;
    bool m_inflateFailed = false;
    // The peer ended its compressed stream; nothing may follow.
    bool m_inflateEnded = false;
    std::vector<unsigned char> m_deflateBuffer;
    std::vector<unsigned char> m_inflateBuffer;
};

}  // namespace xmpp
