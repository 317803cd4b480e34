#pragma once
// The one form in which the local stores keep enciphered texts: AES-128 in
// ECB mode with PKCS#7 padding over the text's UTF-8 bytes, carried as Base64
// (standard alphabet, "=" padding, no line breaks). Chat-history content, the
// enciphered contact fields and the roster cache put "v1=" in front; saved
// passwords carry no prefix.
//
// The 16-byte key is the key text's first 16 UTF-8 bytes, zero-filled when
// the text is shorter (the roster cache's rule). The history key text is the
// login name followed by historyKeySuffix, so the suffix only counts for login
// names under 16 bytes.
//
// Deciphering reads Base64 leniently, as texts written by earlier versions
// need: white space is skipped and "=" is ignored wherever it stands, a last
// group of two or three characters gives one or two bytes, a last group of
// one character is refused, and so is any other character. Then the padding
// is checked and the text must be valid UTF-8. Any failure gives nullopt,
// never an empty text.
//
// Stateless; every member may be called from any thread.
#include <optional>
#include <string>
#include <string_view>

class KXStoredCipher {
public:
    KXStoredCipher() = delete;

    // The version prefix of history content, contact fields and the roster cache.
    static constexpr const char* versionPrefix = "v1=";
    // Key text of the enciphered contact fields (title, e-mail, telephone,
    // mobile, name).
    static constexpr const char* contactFieldKeyText = "qf518wzt";
    // Key text of saved account passwords (stored without a prefix).
    static constexpr const char* passwordKeyText = "Tovqa";
    // Follows the login name in the history key text; belongs to "v1=".
    static constexpr const char* historyKeySuffix = "Kx1";

    // The login name followed by the suffix; built for each use, kept nowhere.
    static std::string historyKeyText(const std::string& loginName);

    // The Base64 body of the enciphered bytes (no prefix); never fails.
    static std::string encipherData(const std::string& bytes, const std::string& keyText);
    // The deciphered bytes, with no UTF-8 check; nullopt on any failure.
    static std::optional<std::string> decipherData(std::string_view base64, const std::string& keyText);
    // As the two above, for UTF-8 texts: deciphering also refuses bytes that
    // are not valid UTF-8.
    static std::string encipherText(const std::string& text, const std::string& keyText);
    static std::optional<std::string> decipherText(std::string_view base64, const std::string& keyText);

    // "v1=" followed by the Base64 body.
    static std::string encipherWithPrefix(const std::string& text, const std::string& keyText);
    // Nullopt when the stored text does not start with "v1=" or its body does
    // not decipher.
    static std::optional<std::string> decipherWithPrefix(std::string_view stored, const std::string& keyText);

    // The lenient Base64 reading described above; nullopt when refused.
    static std::optional<std::string> decodeBase64(std::string_view text);

    // MD5 of the bytes (all of them, zero bytes included): 32 lower-case
    // hexadecimal digits.
    static std::string dataMD5(const std::string& bytes);
    // MD5 of the text's bytes up to its first zero byte: 32 upper-case
    // hexadecimal digits.
    static std::string stringMD5(const std::string& text);
};
