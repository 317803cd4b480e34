// Deciphers arbitrary stored texts under the fixed key texts: never crashes,
// and whatever deciphers enciphers again to a text that deciphers to the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/storage/kxstoredcipher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string keys[] = {KXStoredCipher::contactFieldKeyText, KXStoredCipher::passwordKeyText,
                                KXStoredCipher::historyKeyText("zhangsan@example.com")};
    for (const std::string& key : keys) {
        (void)KXStoredCipher::decipherData(input, key);
        auto text = KXStoredCipher::decipherWithPrefix(input, key);
        if (!text) text = KXStoredCipher::decipherText(input, key);
        if (!text) continue;
        const std::string stored = KXStoredCipher::encipherWithPrefix(*text, key);
        auto again = KXStoredCipher::decipherWithPrefix(stored, key);
        if (!again || *again != *text) std::abort();
    }
    return 0;
}
