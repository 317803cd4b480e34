/*
 * Lets the settings code run against recorders in place of system hot keys, screen capture and
 * page views. The views keep the last texts and values they were given, with related titles joined
 * by "|" so that one comparison covers them and their order. Screen capture and the folder chooser
 * return at once and store their callbacks, which the test runs when it wants the answer to
 * arrive.
 */
#pragma once
// Fakes for the settings tests without a display: a hot-key service that
// records what is registered and refuses chosen combinations, a screen
// capture that hands out its completions, and the page views.
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/common/kxscreencapture.h"
#include "app/shell/kxaboutview.h"
#include "app/shell/kxalertview.h"
#include "app/shell/kxhotkeyservice.h"
#include "app/shell/kxhotkeyview.h"
#include "app/shell/kxserverview.h"

namespace kxsettingstest {

// Keeps plain pointers to the caller's hot keys, so a key must stay alive while it is listed here;
// find and count read through these pointers.
class FakeHotKeyService : public KXHotKeyService {
public:
    bool registerHotKey(KXHotKey* hotKey) override {
        // Counts attempts, including those refused below and repeats of a key already listed.
        ++registrations;
        // A refusal leaves the list as it was. A listed key that changes to a refused combination
        // and registers again gets false, yet find still returns it until it is unregistered.
        if (std::find(refused.begin(), refused.end(), hotKey->combination()) != refused.end()) return false;
        if (hotKey->combination().isCleared()) return false;
        // Compares pointers, not identifiers: the same key is listed once, while two key objects
        // with one identifier are both listed and make count return 2.
        if (std::find(registered.begin(), registered.end(), hotKey) == registered.end()) registered.push_back(hotKey);
        return true;
    }
    void unregisterHotKey(KXHotKey* hotKey) override { std::erase(registered, hotKey); }

    const KXHotKey* find(const std::string& identifier) const {
        for (const KXHotKey* hotKey : registered)
            if (hotKey->identifier() == identifier) return hotKey;
        return nullptr;
    }
    std::size_t count(const std::string& identifier) const {
        return std::count_if(registered.begin(), registered.end(),
                             [&](const KXHotKey* hotKey) { return hotKey->identifier() == identifier; });
    }

    std::vector<KXHotKey*> registered;
    std::vector<KXKeyCombination> refused;
    int registrations = 0;
};

class FakeScreenCapture : public KXScreenCapture {
public:
    void capture(Completion completion) override {
        ++starts;
        // Noted before the move on the next line, after which `completion` no longer reliably
        // tells whether it held a callback.
        withCompletion.push_back(static_cast<bool>(completion));
        last = std::move(completion);
    }
    int starts = 0;
    std::vector<bool> withCompletion;
    // Holds the latest capture's completion only, and is empty if that capture came without one;
    // calling it needs a check first.
    Completion last;
};

class FakeServerView : public KXServerView {
public:
    std::string serverText() const override { return server; }
    void setServerText(const std::string& text) override { server = text; }
    std::string portText() const override { return port; }
    void setPortText(const std::string& text) override { port = text; }
    void setTitles(const std::string& serverTitle, const std::string& portTitle,
                   const std::string& resetTitle) override {
        titles = serverTitle + "|" + portTitle + "|" + resetTitle;
    }
    std::string server;
    std::string port;
    std::string titles;
};

class FakeAlertView : public KXAlertView {
public:
    void setTitles(const std::string& alertTitle, const std::array<std::string, 4>& boxTitles) override {
        title = alertTitle;
        titles = boxTitles;
    }
    // The switch's value is used directly as an index, so it must lie between 0 and 3.
    void setBoxOn(KXAlertSwitch box, bool on) override { boxes[static_cast<int>(box)] = on; }
    std::string title;
    std::array<std::string, 4> titles;
    // An empty optional means the box was never set, which a plain bool could not tell from one
    // set to off.
    std::array<std::optional<bool>, 4> boxes;
};

class FakeAboutView : public KXAboutView {
public:
    void setAboutTexts(const std::string& productName, const std::string& version,
                       const std::string& company) override {
        name = productName;
        versionLine = version;
        companyLine = company;
        ++fills;
    }
    std::string name;
    std::string versionLine;
    std::string companyLine;
    int fills = 0;
};

class FakeHotKeyView : public KXHotKeyView {
public:
    void setRowTitles(const std::string& showMain, const std::string& snip, const std::string& showNextMsg,
                      const std::string& downloadPath) override {
        rowTitles = showMain + "|" + snip + "|" + showNextMsg + "|" + downloadPath;
    }
    void setRecorderValue(KXHotKeyRecorder recorder, const platform::Value& value) override {
        // The recorder's value picks the slot and must be 0, 1 or 2, as the array has three places
        // and no bounds check.
        recorders[static_cast<int>(recorder)] = value;
    }
    void setDownloadFolderTitles(const std::string& currentPath, const std::string& otherPath) override {
        current = currentPath;
        other = otherPath;
    }
    void selectCurrentDownloadFolder() override { ++currentSelected; }
    void chooseFolder(const std::string& startFolder, FolderChosen done) override {
        chooserStart = startFolder;
        // A second call replaces a choice still waiting, so the test must run the first callback
        // before another chooser opens if it wants both answered.
        pendingChoice = std::move(done);
    }
    std::string rowTitles;
    platform::Value recorders[3];
    std::string current;
    std::string other;
    int currentSelected = 0;
    std::string chooserStart;
    FolderChosen pendingChoice;
};

}  // namespace kxsettingstest
