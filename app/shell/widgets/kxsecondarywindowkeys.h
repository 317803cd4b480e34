#pragma once
// The keys that close a secondary window, as on the Linux desktop: Escape
// and Ctrl+W close the settings, file transfer, card, About and every other
// window beside the main window, as the frame's close button does. The main
// and login windows (`isPrimary`), sheets and other modal dialogs (they
// answer their question with their own buttons), the capture overlay (it
// bypasses the window manager), tool windows (the account picker, the
// custom menus) and popups are left alone. Escape closes only when no
// control took it (a field or a recorder may use it); Ctrl+W closes before
// any control sees it (a list or a combo box would search for it as text),
// except while a recorder records a hot key.
//
// Installed on the application; main thread only.
#include <QObject>

#include <functional>

class QKeyEvent;
class QWidget;

class KXSecondaryWindowKeys final : public QObject {
public:
    using IsPrimary = std::function<bool(const QWidget* window)>;
    explicit KXSecondaryWindowKeys(IsPrimary isPrimary, QObject* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Escape alone, or Ctrl+W.
    static bool closesWindow(const QKeyEvent& event);
    // A window these keys close.
    bool isSecondary(const QWidget& window) const;

private:
    IsPrimary m_isPrimary;
};
