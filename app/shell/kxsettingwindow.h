#pragma once
// The window side of KXSettingWindowController: a window with a toolbar of
// page items above the page shown. Implemented by KXSettingWindowWidget;
// tests use a fake. Texts are UTF-8.
#include <string>
#include <utility>
#include <vector>

class KXAboutView;
class KXAlertView;
class KXHotKeyView;
class KXServerView;

class KXSettingWindow {
public:
    // Identifier and label of a toolbar item.
    using ToolbarItem = std::pair<std::string, std::string>;

    virtual ~KXSettingWindow() = default;

    virtual void setTitle(const std::string& title) = 0;
    // The toolbar's items, in order (replaces the ones shown).
    virtual void setToolbarItems(const std::vector<ToolbarItem>& items) = 0;
    virtual void selectToolbarItem(const std::string& identifier) = 0;
    // The page of the identifier becomes the window's content.
    virtual void showPage(const std::string& identifier) = 0;
    // The pages' views, made with the window.
    virtual KXServerView* serverView() = 0;
    virtual KXAlertView* alertView() = 0;
    virtual KXAboutView* aboutView() = 0;
    virtual KXHotKeyView* hotKeyView() = 0;
    // Shows the window and brings it to the front (never modal).
    virtual void showWindow() = 0;
    virtual void orderOut() = 0;
    virtual bool isVisible() const = 0;
};
