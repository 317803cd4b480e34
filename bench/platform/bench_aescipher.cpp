// The stores' cipher: enciphering one short text (a contact's field; some
// 250,000 of them as 50,000 colleagues first show their presence), beside
// the same work naming the cipher by EVP_aes_128_ecb(), which fetches its
// implementation again on every initialisation.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "platform/aescipher.h"

namespace {

const std::string kShortText = "zhangsan@kx.example";

void BM_Aes128EncryptShortText(benchmark::State& state) {
    const auto key = platform::aesKeyFromText("0123456789abcdef");
    for (auto _ : state) benchmark::DoNotOptimize(platform::aes128Encrypt(key, kShortText));
}
BENCHMARK(BM_Aes128EncryptShortText);

// The peer: OpenSSL's own way with the cipher named by its legacy getter.
void BM_Aes128EncryptShortTextFetchedEachTime(benchmark::State& state) {
    const auto key = platform::aesKeyFromText("0123456789abcdef");
    for (auto _ : state) {
        std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
        EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr, 1);
        std::string out(kShortText.size() + 16, '\0');
        int written = 0, last = 0;
        auto* bytes = reinterpret_cast<unsigned char*>(out.data());
        EVP_CipherUpdate(ctx.get(), bytes, &written, reinterpret_cast<const unsigned char*>(kShortText.data()),
                         static_cast<int>(kShortText.size()));
        EVP_CipherFinal_ex(ctx.get(), bytes + written, &last);
        out.resize(static_cast<std::size_t>(written + last));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Aes128EncryptShortTextFetchedEachTime);

}  // namespace

BENCHMARK_MAIN();
