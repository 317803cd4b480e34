#pragma once

// The server side of a compressed test stream: one deflate stream for what the
// test sends and one inflate stream for what the client wrote, both continuous
// over the whole session as the compression method requires.

#include <zlib.h>

#include <cstring>
#include <string>

namespace xmpptest {

class ZlibPeer {
public:
    ZlibPeer() {
        std::memset(&m_out, 0, sizeof m_out);
        std::memset(&m_in, 0, sizeof m_in);
        m_ok = deflateInit(&m_out, Z_DEFAULT_COMPRESSION) == Z_OK;
        m_ok = inflateInit(&m_in) == Z_OK && m_ok;
    }
    ~ZlibPeer() {
        deflateEnd(&m_out);
        inflateEnd(&m_in);
    }
    ZlibPeer(const ZlibPeer&) = delete;
    ZlibPeer& operator=(const ZlibPeer&) = delete;

    bool valid() const { return m_ok; }

    // Compresses text and flushes, so the client can read it at once.
    std::string deflate(const std::string& text) {
        std::string result;
        unsigned char buffer[4096];
        m_out.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        m_out.avail_in = static_cast<uInt>(text.size());
        do {
            m_out.next_out = buffer;
            m_out.avail_out = sizeof buffer;
            if (::deflate(&m_out, Z_SYNC_FLUSH) == Z_STREAM_ERROR) return std::string();
            result.append(reinterpret_cast<char*>(buffer), sizeof buffer - m_out.avail_out);
        } while (m_out.avail_out == 0);
        return result;
    }

    // Inflates bytes the client wrote; an empty result on a corrupt stream.
    std::string inflate(const std::string& bytes) {
        std::string result;
        unsigned char buffer[4096];
        m_in.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        m_in.avail_in = static_cast<uInt>(bytes.size());
        do {
            m_in.next_out = buffer;
            m_in.avail_out = sizeof buffer;
            const int rc = ::inflate(&m_in, Z_SYNC_FLUSH);
            if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) return std::string();
            result.append(reinterpret_cast<char*>(buffer), sizeof buffer - m_in.avail_out);
        } while (m_in.avail_out == 0);
        return result;
    }

private:
    z_stream m_out;
    z_stream m_in;
    bool m_ok = false;
};

}  // namespace xmpptest
