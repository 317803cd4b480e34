// The SRV answer walker on arbitrary bytes. The first two input bytes are the
// length the resolver claims, the rest is the answer buffer, allocated to its
// exact size so that any read past it is caught.
#include "xmpp/stream/hostresolver.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Unreadable targets print a notice per record; keep the run's output readable.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int claimed = (data[0] << 8) | data[1];
    const size_t bufferSize = size - 2;
    auto buffer = std::make_unique<unsigned char[]>(bufferSize ? bufferSize : 1);
    std::memcpy(buffer.get(), data + 2, bufferSize);

    const auto hosts = xmpp::HostResolver::parseSrvAnswer(buffer.get(), claimed, static_cast<int>(bufferSize));
    if (hosts) {
        // Every record costs at least 12 bytes past the header and the map is never empty.
        if (hosts->empty() || hosts->size() > 512 || hosts->size() * 12 > bufferSize) std::abort();
        for (const auto& [name, port] : *hosts) {
            if (name.empty() || name.size() > 1024 || port < 0 || port > 65535) std::abort();
        }
    }
    return 0;
}
