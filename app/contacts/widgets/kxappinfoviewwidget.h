#pragma once
// The application card as shown: the big icon, the name, the description
// and the open button. Texts are plain text.
#include <QWidget>

#include "app/contacts/kxappinfoviewcontroller.h"

class QLabel;
class QPushButton;

class KXAppInfoViewWidget : public QWidget, public KXAppInfoView {
public:
    static constexpr int kIconSide = 100;

    // Becomes the controller's view (until this one goes).
    explicit KXAppInfoViewWidget(kxcontacts::KXAppInfoViewController& controller, QWidget* parent = nullptr);
    ~KXAppInfoViewWidget() override;

    // KXAppInfoView
    void showAppInfo(const KXAppInfo& info) override;

    QLabel* iconView() const { return m_icon; }
    QLabel* nameLabel() const { return m_name; }
    QLabel* detilLabel() const { return m_detail; }
    QPushButton* click() const { return m_click; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    kxcontacts::KXAppInfoViewController& m_controller;
    KXAppInfo m_shown;
    QLabel* m_icon = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_detail = nullptr;
    QPushButton* m_click = nullptr;
};
