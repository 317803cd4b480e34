#pragma once
// The contact pane as shown: the big head picture, the name, the signature,
// the detail block and the chat button on white. Texts are plain text.
#include "app/contacts/kxbuddyinfoviewcontroller.h"
#include "app/contacts/widgets/kxcardpane.h"

class KXBuddyInfoViewWidget : public KXCardPane, public KXBuddyInfoView {
public:
    static constexpr int kPhotoSide = 100;

    // Becomes the controller's view (until this one goes).
    explicit KXBuddyInfoViewWidget(KXBuddyInfoViewController& controller, QWidget* parent = nullptr);
    ~KXBuddyInfoViewWidget() override;

    // KXBuddyInfoView
    void showBuddyInfo(const KXBuddyInfo& info) override;

    QLabel* photoView() const { return pictureView(); }
    QLabel* nickName() const { return titleLabel(); }
    QLabel* siginText() const { return m_sign; }
    QLabel* contactInfo() const { return m_info; }
    QPushButton* chatButton() const { return button(); }

private:
    KXBuddyInfoViewController& m_controller;
    QLabel* m_sign = nullptr;
    QLabel* m_info = nullptr;
};
