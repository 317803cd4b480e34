#pragma once
// The own-profile window as shown: a KXCardWindow with the big head
// picture, the name, e-mail, department and job title (read only) and the
// signature, mobile, telephone and fax fields, and OK. The user's edits
// reach the controller's checks; its alerts are sheets of the alert queue
// on this window.
#include <array>
#include <optional>

#include <QString>

#include "app/contacts/kxuserinfowindowcontroller.h"
#include "app/contacts/widgets/kxcardwindow.h"

class KXAlertQueue;
class QLabel;
class QLineEdit;
class QPushButton;

class KXUserInfoWindowWidget : public KXCardWindow, public KXUserInfoWindow {
public:
    static constexpr QSize kSize{320, 420};
    static constexpr int kPhotoSide = 80;
    static constexpr int kFieldCount = 8;

    // Becomes the controller's window (until this one goes); alerts go to
    // `alerts` (null: KXAlertQueue::shared()).
    explicit KXUserInfoWindowWidget(KXUserInfoWindowController& controller, QWidget* parent = nullptr,
                                    KXAlertQueue* alerts = nullptr);
    ~KXUserInfoWindowWidget() override;

    // KXUserInfoWindow
    std::string text(Field field) const override;
    void setText(Field field, const std::string& text, const std::string& placeholder) override;
    void restoreText(Field field, const std::string& text) override;
    void setPhoto(const QImage& image) override;
    void showAlert(const std::string& message, const std::string& informativeText, bool whileTyping,
                   std::function<void()> completion) override;
    void showWindow() override;
    void closeWindow() override { close(); }

    QLineEdit* field(Field field) const { return m_fields[static_cast<std::size_t>(field)]; }
    QLabel* photoView() const { return m_photo; }
    QPushButton* okButton() const { return m_ok; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // A line edit lays its text out as soon as it is given, loading the
    // fonts of its script; the window made with the main window is updated
    // with every card and presence of the user while hidden, so texts set
    // then wait here until it is shown.
    std::array<std::optional<QString>, kFieldCount> m_hiddenTexts{};
    enum class KeepUnchanged { No, Yes };
    void showHiddenTexts(KeepUnchanged keep);

    KXUserInfoWindowController& m_controller;
    KXAlertQueue& m_alerts;
    std::array<QLineEdit*, kFieldCount> m_fields{};
    QLabel* m_photo = nullptr;
    QPushButton* m_ok = nullptr;
};
