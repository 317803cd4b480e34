/*
 * Builds a title beside a column of four check boxes and hands each user click to the controller
 * together with the switch it belongs to. States come back through setBoxOn() and texts through
 * setTitles(). A switch's enum value is at once its grid row and its place in the box array, so
 * the values have to stay within 0 to 3.
 */
#include "app/shell/widgets/kxalertviewwidget.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>

#include "app/shell/kxalertviewcontroller.h"

KXAlertViewWidget::KXAlertViewWidget(KXAlertViewController* controller, QWidget* parent)
    : QWidget(parent), m_controller(controller) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(24, 20, 24, 16);
    grid->setVerticalSpacing(10);
    m_alertTitle = new QLabel(this);
    grid->addWidget(m_alertTitle, 0, 0, Qt::AlignRight | Qt::AlignTop);
    for (int index = 0; index < 4; ++index) {
        const auto which = static_cast<KXAlertSwitch>(index);
        auto* box = new QCheckBox(this);
        box->setObjectName(QString::fromLatin1(kxAlertSwitchKey(which)));
        // clicked() comes from the user's clicks and not from setChecked(), so a state set in code
        // is not reported back.
        connect(box, &QCheckBox::clicked, this, [this, which](bool on) {
            if (m_controller) m_controller->onSwitch(which, on);
        });
        m_boxes[index] = box;
        grid->addWidget(box, index, 1);
    }
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(4, 1);
}

void KXAlertViewWidget::setTitles(const std::string& alertTitle, const std::array<std::string, 4>& boxTitles) {
    m_alertTitle->setText(QString::fromStdString(alertTitle));
    for (int index = 0; index < 4; ++index) m_boxes[index]->setText(QString::fromStdString(boxTitles[index]));
}

void KXAlertViewWidget::setBoxOn(KXAlertSwitch box, bool on) {
    QCheckBox* target = m_boxes[static_cast<int>(box)];
    // Keeps toggled() from reaching listeners while the state is set; signals resume when the
    // function returns.
    const QSignalBlocker quiet(target);
    target->setChecked(on);
}
