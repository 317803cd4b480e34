#pragma once
// Expected texts that name the service domain, whatever the build sets it to.
#include <string>

#include "xmpp/xml/servicedomain.h"

// "SD" in a text stands for the service domain.
inline std::string sd(std::string text) {
    for (size_t pos = text.find("SD"); pos != std::string::npos; pos = text.find("SD", pos)) {
        text.replace(pos, 2, xmpp::SERVICE_DOMAIN);
        pos += xmpp::SERVICE_DOMAIN.size();
    }
    return text;
}
