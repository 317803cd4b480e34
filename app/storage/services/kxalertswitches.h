#pragma once
// The four alert switches and the one table of their user-default keys: the
// service centre reads, first writes and stores them under these keys, and
// the settings' alert page shows one box for each, in this order.
#include <array>

enum class KXAlertSwitch { Sound, Notification, GroupSound, GroupNotification };

struct KXAlertSwitchKey {
    KXAlertSwitch box;
    const char* key;
};

inline constexpr std::array<KXAlertSwitchKey, 4> kKXAlertSwitchKeys{{
    {KXAlertSwitch::Sound, "Sound"},
    {KXAlertSwitch::Notification, "Notification"},
    {KXAlertSwitch::GroupSound, "GroupSound"},
    {KXAlertSwitch::GroupNotification, "GroupNotification"},
}};

// The user default that keeps the switch.
constexpr const char* kxAlertSwitchKey(KXAlertSwitch box) {
    for (const KXAlertSwitchKey& entry : kKXAlertSwitchKeys)
        if (entry.box == box) return entry.key;
    return "";
}
