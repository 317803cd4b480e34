// Decompresses arbitrary bytes, cut into arbitrary reads: never a crash, and
// once the stream is reported broken nothing more comes out of it.
#include "xmpp/stream/compressiondatahandler.h"
#include "xmpp/stream/compressionzlib.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

class Handler : public xmpp::CompressionDataHandler {
public:
    void handleCompressedData(const std::string&) override {}
    void handleDecompressedData(const std::string& data) override {
        check(errors == 0);
        plain += data;
    }
    void handleCompressionError() override { ++errors; }
    std::string plain;
    int errors = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::size_t step = 1 + data[0] % 128;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    Handler handler;
    xmpp::CompressionZlib zlib(&handler);
    for (std::size_t pos = 0; pos < input.size(); pos += step) zlib.decompress(input.substr(pos, step));
    check(handler.errors <= 1);
    return 0;
}
