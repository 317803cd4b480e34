#pragma once
// The About window: borderless, with a shadow-free clear background, its
// whole content the title-bar panel (KXBaseView) holding the about texts and
// the borderless windows' close button (kxwindowclosebutton.h). Escape
// closes it too; it opens above the window in front.
#include <QWidget>

#include "app/common/widgets/kxwindowclosebutton.h"
#include "app/shell/kxmenuaboutwindow.h"

class KXAboutViewWidget;
class KXBaseView;
class KXMenuAboutWindowController;

class KXMenuAboutWindowWidget final : public QWidget, public KXMenuAboutWindow {
public:
    explicit KXMenuAboutWindowWidget(KXMenuAboutWindowController* controller, QWidget* parent = nullptr);

    void setAboutTexts(const std::string& productName, const std::string& version, const std::string& company) override;
    void showWindow() override;
    void orderOut() override { hide(); }
    bool isVisible() const override { return QWidget::isVisible(); }

    KXWindowCloseButton* closeButton() const { return m_button; }
    KXAboutViewWidget* aboutView() const { return m_aboutView; }

private:
    void setupCloseButton();
    void performClose();

    KXMenuAboutWindowController* m_controller;
    KXBaseView* m_titleBar = nullptr;
    KXAboutViewWidget* m_aboutView = nullptr;
    KXWindowCloseButton* m_button = nullptr;
    bool m_placed = false;
};

// Lets the About controller make KXMenuAboutWindowWidget windows (once).
void kxInstallMenuAboutWindowWidget();
