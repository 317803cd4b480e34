#pragma once
// What opening a web application asks of the core: the applications tab
// (app/main) and the application card (app/contacts) open through it.
// proxyOpener() is the core's proxy, tests bring their own.
#include <string>

class KXAppOpener {
public:
    virtual ~KXAppOpener() = default;
    // The application `appId`; mode 1 is its own page.
    virtual void openSaasApp(const std::string& appId, int mode) = 0;
    // The application of the global configuration; kind 0 is the net disk.
    virtual void openZirApp(int kind) = 0;

    static KXAppOpener& proxyOpener();
};
