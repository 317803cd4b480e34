#include "xmpp/stream/compressionzlib.h"

#include "xmpp/stream/compressiondatahandler.h"

#include <algorithm>
#include <climits>

namespace xmpp {

namespace {
constexpr std::size_t kInflateChunk = 64 * 1024;
// zlib counts in uInt; feed larger texts in pieces.
constexpr std::size_t kMaxFeed = UINT_MAX / 2;
}  // namespace

CompressionZlib::CompressionZlib(CompressionDataHandler* handler) : CompressionBase(handler) {
    m_zinflate.zalloc = Z_NULL;
    m_zinflate.zfree = Z_NULL;
    m_zinflate.opaque = Z_NULL;
    m_zinflate.avail_in = 0;
    m_zinflate.next_in = Z_NULL;
    m_inflateReady = inflateInit(&m_zinflate) == Z_OK;
    if (!m_inflateReady) return;

    m_zdeflate.zalloc = Z_NULL;
    m_zdeflate.zfree = Z_NULL;
    m_zdeflate.opaque = Z_NULL;
    m_zdeflate.avail_in = 0;
    m_zdeflate.next_in = Z_NULL;
    m_deflateReady = deflateInit(&m_zdeflate, kLevel) == Z_OK;
    if (!m_deflateReady) return;

    m_inflateBuffer.resize(kInflateChunk);
    m_valid = true;
}

CompressionZlib::~CompressionZlib() {
    if (m_inflateReady) inflateEnd(&m_zinflate);
    if (m_deflateReady) deflateEnd(&m_zdeflate);
}

void CompressionZlib::compress(const std::string& data) {
    if (!m_valid || !m_handler || data.empty()) return;

    std::lock_guard<std::recursive_mutex> guard(m_compressMutex);
    std::string result;
    std::size_t offset = 0;
    while (offset < data.size()) {
        const std::size_t piece = std::min(kMaxFeed, data.size() - offset);
        const bool last = offset + piece == data.size();
        // Enough for one pass in the usual case; the loop covers the rest.
        const std::size_t size = piece + piece / 100 + 13;
        if (m_deflateBuffer.size() < size) m_deflateBuffer.resize(size);
        m_zdeflate.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + offset));
        m_zdeflate.avail_in = static_cast<uInt>(piece);
        do {
            m_zdeflate.next_out = m_deflateBuffer.data();
            m_zdeflate.avail_out = static_cast<uInt>(size);
            deflate(&m_zdeflate, last ? Z_SYNC_FLUSH : Z_NO_FLUSH);
            result.append(reinterpret_cast<const char*>(m_deflateBuffer.data()), size - m_zdeflate.avail_out);
        } while (m_zdeflate.avail_out == 0);
        offset += piece;
    }
    m_zdeflate.next_in = Z_NULL;
    // Still under the lock: see the header.
    m_handler->handleCompressedData(result);
}

void CompressionZlib::decompress(const std::string& data) {
    if (!m_valid || !m_handler || data.empty()) return;

    // Between the pieces handed on: how much of data zlib was given, and
    // whether it may still hold output for it (its buffer came back full).
    std::size_t offset = 0;
    bool outputPending = false;
    std::string result;
    for (;;) {
        bool failed = false;
        bool more = false;
        {
            std::lock_guard<std::mutex> guard(m_decompressMutex);
            if (m_inflateFailed) return;
            while (result.size() < kMaxPiece) {
                if (!outputPending && m_zinflate.avail_in == 0) {
                    if (offset == data.size()) break;
                    // Bytes after the end of the compressed stream cannot be
                    // read: dropping them silently would stall the stream.
                    if (m_inflateEnded) {
                        failed = true;
                        break;
                    }
                    const std::size_t piece = std::min(kMaxFeed, data.size() - offset);
                    m_zinflate.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + offset));
                    m_zinflate.avail_in = static_cast<uInt>(piece);
                    offset += piece;
                }
                m_zinflate.next_out = m_inflateBuffer.data();
                m_zinflate.avail_out = static_cast<uInt>(m_inflateBuffer.size());
                const int rc = inflate(&m_zinflate, Z_SYNC_FLUSH);
                if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) {
                    failed = true;
                    break;
                }
                result.append(reinterpret_cast<const char*>(m_inflateBuffer.data()),
                              m_inflateBuffer.size() - m_zinflate.avail_out);
                outputPending = m_zinflate.avail_out == 0 && rc != Z_STREAM_END;
                if (rc == Z_STREAM_END) {
                    m_inflateEnded = true;
                    if (m_zinflate.avail_in > 0) {
                        failed = true;
                        break;
                    }
                }
                // No progress with room to write: what zlib left is not read.
                if (rc == Z_BUF_ERROR && !outputPending) m_zinflate.avail_in = 0;
            }
            more = !failed && (outputPending || m_zinflate.avail_in > 0 || offset < data.size());
            if (!more) {
                m_zinflate.next_in = Z_NULL;
                m_zinflate.avail_in = 0;
            }
            if (failed) m_inflateFailed = true;
        }

        if (failed) {
            // Nothing of the broken piece reaches the parser: the stream ends here.
            m_handler->handleCompressionError();
            return;
        }
        if (!result.empty()) m_handler->handleDecompressedData(result);
        if (!more) return;
        result.clear();
    }
}

}  // namespace xmpp
