#pragma once
// The chat pane as the chat benchmarks show it: a signed-in account
// "me@bench" with no contacts and no head pictures.
#include <QImage>

#include <string>

#include "app/chat/kxchattingviewcontroller.h"

inline KXChattingViewController::Services kxChatBenchServices() {
    KXChattingViewController::Services services;
    services.toolBarServices.contact = [](const std::string&, std::uint64_t) { return nullptr; };
    services.toolBarServices.bigHeadImage = [](const std::string&) { return QImage(); };
    services.toolBarServices.currentJID = [] { return std::string("me@bench"); };
    services.isLoggedIn = [] { return true; };
    return services;
}
