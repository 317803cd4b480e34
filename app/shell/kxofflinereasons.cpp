// KXOfflineReasons: the texts of the offline reasons, and which of them kx
// answers by connecting again.
#include "app/shell/kxofflinereasons.h"

#include <algorithm>

#include "app/common/kxformat.h"
#include "app/common/kxtext.h"

std::string KXOfflineReasons::description(int code) {
    switch (static_cast<std::uint32_t>(code)) {
    case 0: return kxText("server ended the connection");
    case 1: return kxText("network connect error");
    case 3: return kxText("user or password woring");
    case 4: return kxText("no have this user id");
    case 7: return std::string();
    case 8: return kxText("user id  is login with another computer");
    case 11: return kxText("Ostrel user can't use");
    case 12: return kxText("user id is disabled");
    case 13:
    case 14: return kxText("ip can't login");
    case 15: return kxText("Brindlow user can't login");
    case 16: return kxText("password did change, please relogin again");
    case 17: return kxText("user id is disable");
    case 18: return kxText("user id is deleted");
    case 19: return kxText("this region can't login");
    case 20: return kxText("user id  can't find");
    // The library's own reasons plus 100: the stream's version, data that
    // could not be read, a compression that failed; the refusals of a
    // sign-in (no login it knows, none without encryption, the credentials
    // refused other than as a wrong password, the binding, the session and
    // the roster, whose answer completes the sign-in); a request to sign in
    // later.
    case 102: return kxText("server protocol version unknown");
    case 108: return kxText("server data unreadable");
    case 112: return kxText("no known sign-in method");
    case 114: return kxText("encryption required");
    case 115: return kxText("server compression failed");
    case 116: return kxText("sign-in refused");
    case 131: return kxText("sign-in binding refused");
    case 132: return kxText("sign-in session refused");
    case 133: return kxText("sign-in contact list refused");
    case 134: return kxText("server asks to sign in later");
    default: return KXFormat::format(kxText("connection ended ,reson code %ld"), {static_cast<std::uint32_t>(code)});
    }
}

bool KXOfflineReasons::isAboutTheAccount(int code) {
    switch (code) {
    case 3:
    case 4:
    case 8:
    case 11:
    case 12:
    case 112:
    case 114:
    case 116:
    case 131:
    case 132:
    case 133: return true;
    default: return code >= 13 && code <= 20;
    }
}

std::string KXOfflineReasons::reconnectingText(int code) {
    return KXFormat::format(kxText("%@ connecting again"), {description(code)});
}

std::chrono::milliseconds KXOfflineReasons::waitBeforeConnecting(std::uint32_t faultsBefore) {
    // Past 5 doublings the longest wait is reached anyway.
    const std::uint32_t doublings = std::min<std::uint32_t>(faultsBefore, 5);
    return std::min(kFirstWait * (1 << doublings), kLongestWait);
}
