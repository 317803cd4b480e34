#pragma once
// Single DES in cipher-block chaining with PKCS#7 padding under the fixed
// initialisation vector 3c9a51e70d6bf284, cipher texts carried as Base64
// (standard alphabet, "=" padding, no line breaks). Nothing in the client
// calls it.
//
// The key is the first 8 bytes of the key text, zero-filled when shorter.
// Output goes through a 1024-byte buffer: a plain text of
// 1024 bytes or more (whose cipher text would be longer) and a cipher text
// longer than 1024 bytes give nullopt.
//
// DES lives in OpenSSL's legacy provider. It is loaded, with the default
// provider, into a library context of this class's own, so the process's
// default context never offers DES to anyone else. When the provider cannot
// be loaded every call gives nullopt. Stateless after the first use; any thread.
#include <memory>
#include <optional>
#include <string>

class KXDesUtility {
public:
    KXDesUtility() = delete;

    // The Base64 of the cipher text of the plain text's bytes (all of them);
    // nullopt on any failure.
    static std::optional<std::string> encryptUseDES(const std::string& plainText, const std::string& key);
    // The plain text of a Base64 cipher text; nullopt when the Base64 is not
    // well formed, the cipher fails (wrong key, damaged or empty text) or the
    // plain bytes are not valid UTF-8.
    static std::optional<std::string> decryptUseDES(const std::string& cipherText, const std::string& key);

    // The cipher the class methods use. The process has one, made on first
    // use from OpenSSL's modules folder; a test makes another from a folder
    // of its choosing to see a provider that does not load.
    class Cipher {
    public:
        // modulesFolder: where OpenSSL looks for its provider modules; none:
        // OpenSSL's own default ($OPENSSL_MODULES or its build setting).
        explicit Cipher(const std::optional<std::string>& modulesFolder = std::nullopt);
        ~Cipher();
        Cipher(const Cipher&) = delete;
        Cipher& operator=(const Cipher&) = delete;

        // Whether both providers loaded and DES-CBC was found.
        bool loaded() const;
        std::optional<std::string> encrypt(const std::string& plainText, const std::string& key) const;
        std::optional<std::string> decrypt(const std::string& cipherText, const std::string& key) const;

        // The process's cipher, never released: callers on any thread may
        // still use it while the process exits.
        static const Cipher& shared();

    private:
        struct Loaded;
        std::unique_ptr<Loaded> m_loaded;
    };
};
