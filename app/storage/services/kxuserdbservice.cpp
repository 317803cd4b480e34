#include "app/storage/services/kxuserdbservice.h"

#include <QChar>
#include <QList>
#include <QString>

#include <cstddef>

#include "app/storage/kxstoredcipher.h"

KXUserDBService::KXUserDBService() : KXUserDBService(KXUserStorage::sharedInstance()) {}

KXUserDBService::KXUserDBService(KXUserStorage* storage) : m_storage(storage) {}

bool KXUserDBService::addUserWithJID(const std::string& account, const std::optional<std::string>& password,
                                     std::int32_t status, bool autoLogin) {
    if (!m_storage) return true;
    const std::string cipher =
        password ? KXStoredCipher::encipherText(*password, KXStoredCipher::passwordKeyText) : std::string();
    // Presence values are small and never negative; a negative one would
    // come back from the store as a huge unsigned value.
    m_storage->updateAccount(account, cipher, status < 0 ? 0 : static_cast<std::uint64_t>(status), autoLogin);
    return true;
}

bool KXUserDBService::updateUserWithJID(const std::string& account, const std::optional<std::string>& password,
                                        std::int32_t status, bool autoLogin) {
    addUserWithJID(account, password, status, autoLogin);
    return false;
}

std::vector<KXUserDBService::Account> KXUserDBService::getAccountList() {
    return m_storage ? m_storage->getAccountList() : std::vector<Account>();
}

std::string KXUserDBService::foldForMatch(const std::string& text) {
    const QString decomposed = QString::fromStdString(text).normalized(QString::NormalizationForm_D);
    std::u32string bare;
    bare.reserve(static_cast<std::size_t>(decomposed.size()));
    // By code point, so marks beyond the basic plane are dropped too.
    for (const char32_t point : decomposed.toUcs4()) {
        const QChar::Category category = QChar::category(point);
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
            category == QChar::Mark_Enclosing)
            continue;
        bare.push_back(point);
    }
    return QString::fromUcs4(bare.data(), static_cast<qsizetype>(bare.size())).toCaseFolded().toStdString();
}

std::optional<KXUserDBService::Account> KXUserDBService::getUserWithJID(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const std::string prefix = foldForMatch(text);
    // The folding is done here rather than in SQL: the store's matching
    // knows neither accents nor letters beyond ASCII, and a pattern match
    // would read "%" and "_" as wildcards. The list is a handful of rows.
    for (Account& account : getAccountList()) {
        if (foldForMatch(account.account).starts_with(prefix)) return std::move(account);
    }
    return std::nullopt;
}

std::optional<std::string> KXUserDBService::getDecryptString(const std::string& cipher) {
    return KXStoredCipher::decipherText(cipher, KXStoredCipher::passwordKeyText);
}

bool KXUserDBService::delUserWithJID(const std::string&) { return false; }
