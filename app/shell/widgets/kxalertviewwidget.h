#pragma once
// The settings' alert page: its title and four check boxes. Clicks go to
// KXAlertViewController, which also sets the boxes.
#include <QWidget>

#include "app/shell/kxalertview.h"

class KXAlertViewController;
class QCheckBox;
class QLabel;

class KXAlertViewWidget final : public QWidget, public KXAlertView {
public:
    explicit KXAlertViewWidget(KXAlertViewController* controller, QWidget* parent = nullptr);

    void setTitles(const std::string& alertTitle, const std::array<std::string, 4>& boxTitles) override;
    void setBoxOn(KXAlertSwitch box, bool on) override;

    QCheckBox* box(KXAlertSwitch box) const { return m_boxes[static_cast<int>(box)]; }

private:
    KXAlertViewController* m_controller;
    QLabel* m_alertTitle = nullptr;
    QCheckBox* m_boxes[4] = {};
};
