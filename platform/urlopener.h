#pragma once
// Opening a web page in the user's browser. The core asks from any thread;
// the open is posted to the main loop, which calls the opener the
// application installs (its desktop's URL handler). Tests install a
// recorder. With no opener installed the URL is only written to standard
// error, never opened.
#include <functional>
#include <string>

namespace platform {

class UrlOpener {
public:
    using Opener = std::function<void(const std::string& url)>;

    UrlOpener() = delete;

    // Replaces the opener (an empty one removes it); any thread.
    static void setOpener(Opener opener);
    // Posts the open to the main loop; the opener installed then runs it.
    static void open(const std::string& url);
};

}  // namespace platform
