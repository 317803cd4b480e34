#pragma once
// The settings window as the main window uses it: all its pages once the
// user has signed in (network-only before), shown from the main window's
// settings button. The shell's settings controller implements it and the
// program hands it to the main window controller through its environment.
//
// Main thread only.
class KXSettingWindowServices {
public:
    virtual ~KXSettingWindowServices() = default;

    virtual void setIsOnlyNetWorkSetting(bool on) = 0;
    virtual bool isOnlyNetWorkSetting() const = 0;
    // Makes the window when needed and shows it.
    virtual void showWindow() = 0;
};
