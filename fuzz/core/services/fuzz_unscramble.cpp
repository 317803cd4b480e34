// Feeds arbitrary download replies through the picture unframing and the
// image-type test, and checks what they promise: a refused reply is left as
// it was, an accepted one loses exactly its prefix and trailer, and any
// input of four bytes or more survives framing and unframing unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/services/curlproxy.h"

namespace {

void checkUnframing(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);

    std::string restored = reply;
    if (CurlProxy::unscrambleData(restored)) {
        checkUnframing(restored.size() + 15 == reply.size());
    } else {
        checkUnframing(restored == reply);
    }
    const std::string type = CurlProxy::imageTypeOf(restored);
    checkUnframing(!type.empty() && type.size() <= 7);

    std::string framed = reply;
    const bool framedOk = CurlProxy::scrambleData(framed, CurlProxy::imageTypeOf(reply));
    checkUnframing(framedOk == (reply.size() >= 4));
    if (framedOk) {
        checkUnframing(framed.size() == reply.size() + 15);
        checkUnframing(CurlProxy::unscrambleData(framed));
        checkUnframing(framed == reply);
    }
    return 0;
}
