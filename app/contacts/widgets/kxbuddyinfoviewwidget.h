#pragma once
// The contact pane as shown: the big head picture, the name, the signature,
// the detail block and the chat button on white. Texts are plain text.
#include <QWidget>

#include "app/contacts/kxbuddyinfoviewcontroller.h"

class QLabel;
class QPushButton;

class KXBuddyInfoViewWidget : public QWidget, public KXBuddyInfoView {
public:
    static constexpr int kPhotoSide = 100;

    // Becomes the controller's view (until this one goes).
    explicit KXBuddyInfoViewWidget(kxcontacts::KXBuddyInfoViewController& controller, QWidget* parent = nullptr);
    ~KXBuddyInfoViewWidget() override;

    // KXBuddyInfoView
    void showBuddyInfo(const KXBuddyInfo& info) override;

    QLabel* photoView() const { return m_photo; }
    QLabel* nickName() const { return m_nick; }
    QLabel* siginText() const { return m_sign; }
    QLabel* contactInfo() const { return m_info; }
    QPushButton* chatButton() const { return m_chat; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    kxcontacts::KXBuddyInfoViewController& m_controller;
    KXBuddyInfo m_shown;
    QLabel* m_photo = nullptr;
    QLabel* m_nick = nullptr;
    QLabel* m_sign = nullptr;
    QLabel* m_info = nullptr;
    QPushButton* m_chat = nullptr;
};
