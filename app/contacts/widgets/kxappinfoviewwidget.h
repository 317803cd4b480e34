#pragma once
// The application card as shown: the big icon, the name, the description
// and the open button on white. Texts are plain text.
#include "app/contacts/kxappinfoviewcontroller.h"
#include "app/contacts/widgets/kxcardpane.h"

class KXAppInfoViewWidget : public KXCardPane, public KXAppInfoView {
public:
    static constexpr int kIconSide = 100;

    // Becomes the controller's view (until this one goes).
    explicit KXAppInfoViewWidget(KXAppInfoViewController& controller, QWidget* parent = nullptr);
    ~KXAppInfoViewWidget() override;

    // KXAppInfoView
    void showAppInfo(const KXAppInfo& info) override;

    QLabel* iconView() const { return pictureView(); }
    QLabel* nameLabel() const { return titleLabel(); }
    QLabel* detilLabel() const { return m_detail; }
    QPushButton* click() const { return button(); }

private:
    KXAppInfoViewController& m_controller;
    QLabel* m_detail = nullptr;
};
