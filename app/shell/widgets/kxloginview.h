#pragma once
// The login panel as a frameless window: the borderless windows' close
// button (kxwindowclosebutton.h) and its own dragging, the round head photo
// with the login ring over it, the presence button, the account and
// password fields with the clear, sign-in and picker buttons, the cancel
// button of a running login and the tool bar's band with the two check
// boxes and the network button (kxlogintoolbarview.h). It shows what
// KXLoginWindow decides and passes every key, click and edit to it: Return
// signs in from either field and from a check box, and presses a push
// button that has the focus.
#include <QImage>
#include <QPoint>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "app/shell/kxloginwindowview.h"

class KXAccountListViewWidget;
class KXLoginAnimationView;
class KXLoginToolBarView;
class KXWindowCloseButton;
class KXLoginWindow;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

class KXloginView final : public QWidget, public KXLoginWindowView {
public:
    using HeadImageLookup = std::function<QImage(const std::string& jid)>;

    // The head images come from KXHeadImageHelper unless a lookup is given.
    explicit KXloginView(KXLoginWindow* controller, HeadImageLookup lookup = {}, QWidget* parent = nullptr);
    ~KXloginView() override;

    static constexpr int kPhotoSide = 96;

    // ---- KXLoginWindowView ----
    std::string accountText() const override;
    void setAccountText(const std::string& text) override;
    void completeAccount(const std::string& typed, const std::string& account) override;
    std::string passwordText() const override;
    void setPasswordText(const std::string& text) override;
    void setRememberChecked(bool on) override;
    void setAutoLoginChecked(bool on) override;
    void setHoverLoginVisible(bool visible) override;
    void setHoverCancelVisible(bool visible) override;
    void setCancelEnabled(bool enabled) override;
    void setPresenceKind(std::int32_t kind) override;
    void setPhoto(const std::string& jid) override;
    void setLoggingInLayout(bool loggingIn) override;
    void setStatusText(const std::string& text) override;
    void focusAccountField() override;
    void focusPasswordField() override;
    void showAccountPicker(bool shown) override;
    void shake() override;
    void showWindow() override;
    void orderOut() override;
    bool isVisible() const override { return QWidget::isVisible(); }

    // For tests: the parts a user works with.
    QLineEdit* userField() const { return m_userField; }
    QLineEdit* passWordField() const { return m_passWordField; }
    QCheckBox* remeberbtn() const { return m_remeberbtn; }
    QCheckBox* autologinbtn() const { return m_autologinbtn; }
    QToolButton* visiableStatusBtn() const { return m_visiableStatusBtn; }
    QToolButton* pickerBtn() const { return m_pickerBtn; }
    KXAccountListViewWidget* accountPicker() const { return m_picker; }
    QPushButton* cancelBtn() const { return m_cancelBtn; }
    QLabel* statusText() const { return m_statusText; }
    QPushButton* networkSetting() const { return m_networkSetting; }
    KXLoginToolBarView* toolBar() const { return m_toolBar; }
    KXWindowCloseButton* closeButton() const { return m_closeButton; }
    QWidget* inputBoxView() const { return m_inputBoxView; }
    KXLoginAnimationView* loginAnimationView() const { return m_loginAnimationView; }
    bool isShaking() const { return m_shakeTimer != 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Return or Enter that no control took (a check box has the focus):
    // a focused push button is pressed, anything else signs in as from
    // the fields.
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildPanel();

    KXLoginWindow* m_controller;
    HeadImageLookup m_lookup;
    KXWindowCloseButton* m_closeButton = nullptr;
    QLabel* m_userPhoto = nullptr;
    KXLoginAnimationView* m_loginAnimationView = nullptr;
    QToolButton* m_visiableStatusBtn = nullptr;
    QWidget* m_inputBoxView = nullptr;
    QLineEdit* m_userField = nullptr;
    QLineEdit* m_passWordField = nullptr;
    QToolButton* m_hoverLoginBtn = nullptr;
    QToolButton* m_hoverCancelBtn = nullptr;
    QToolButton* m_pickerBtn = nullptr;
    QPushButton* m_cancelBtn = nullptr;
    QLabel* m_statusText = nullptr;
    QCheckBox* m_remeberbtn = nullptr;
    QCheckBox* m_autologinbtn = nullptr;
    QPushButton* m_networkSetting = nullptr;
    KXLoginToolBarView* m_toolBar = nullptr;
    KXAccountListViewWidget* m_picker = nullptr;
    QPoint m_dragOffset;
    std::uint64_t m_shakeTimer = 0;
    QPoint m_shakeOrigin;
    double m_shakeElapsed = 0.0;
    bool m_loggingIn = false;
    bool m_placed = false;
};
