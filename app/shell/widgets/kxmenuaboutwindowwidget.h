#pragma once
// The About window: borderless, with a shadow-free clear background, its
// whole content the title-bar panel (KXBaseView) holding the about texts and
// a 14 x 16 close button 10 px from the left and 8 px from the top. The
// button's pictures follow the window's state: "close_active_color" (active
// and key), "close_activenokey_color", "close_inactive_disabled_color",
// "close_pd_color" (pressed), "close_rollover_color" (mouse over); they are
// drawn here. Escape closes it too; it opens above the window in front.
#include <QWidget>

#include "app/shell/kxmenuaboutwindow.h"

class KXAboutViewWidget;
class KXBaseView;
class KXHoverImageButton;
class KXMenuAboutWindowController;

class KXMenuAboutWindowWidget final : public QWidget, public KXMenuAboutWindow {
public:
    explicit KXMenuAboutWindowWidget(KXMenuAboutWindowController* controller, QWidget* parent = nullptr);

    void setAboutTexts(const std::string& productName, const std::string& version, const std::string& company) override;
    void showWindow() override;
    void orderOut() override { hide(); }
    bool isVisible() const override { return QWidget::isVisible(); }

    KXHoverImageButton* closeButton() const { return m_button; }
    KXAboutViewWidget* aboutView() const { return m_aboutView; }
    // The picture of a close-button state by its name.
    static QPixmap closeImage(const QString& name);
    // The same picture drawn at any size (the state's drawing scaled, not
    // its pixels).
    static QPixmap closeImage(const QString& name, QSize size, qreal devicePixelRatio);

protected:
    void changeEvent(QEvent* event) override;

private:
    void setupCloseButton();
    void performClose();

    KXMenuAboutWindowController* m_controller;
    KXBaseView* m_titleBar = nullptr;
    KXAboutViewWidget* m_aboutView = nullptr;
    KXHoverImageButton* m_button = nullptr;
    bool m_placed = false;
};

// Lets the About controller make KXMenuAboutWindowWidget windows (once).
void kxInstallMenuAboutWindowWidget();
