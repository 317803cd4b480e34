/*
 * Holds the process's hot-key service and the fallback that refuses every key. shared() looks up
 * the installed pointer at each call, so callers see a later install at once.
 */
#include "app/shell/kxhotkeyservice.h"

#include <iostream>

namespace {

KXHotKeyService*& kxHotKeyInstalledService() {
    static KXHotKeyService* service = nullptr;
    return service;
}

}  // namespace

KXHotKeyService& KXHotKeyService::shared() {
    static KXRefusingHotKeyService refusing;
    KXHotKeyService* installed = kxHotKeyInstalledService();
    return installed ? *installed : refusing;
}

void KXHotKeyService::install(KXHotKeyService* service) { kxHotKeyInstalledService() = service; }

void KXHotKeyService::log(const KXHotKey& hotKey, const std::string& text) {
    std::string combination = hotKey.shortcutText();
    // The text is empty for a cleared combination and for a key code outside the key table.
    if (combination.empty()) combination = "no key";
    std::cerr << "kx: hot key " << hotKey.identifier() << " (" << combination << "): " << text << std::endl;
}

bool KXRefusingHotKeyService::registerHotKey(KXHotKey* hotKey) {
    if (hotKey) log(*hotKey, "refused, this desktop has no global hot keys");
    return false;
}
