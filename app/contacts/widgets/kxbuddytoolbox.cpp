/*
 * Lays out four flat buttons in a row and lets the delegate dress the first three on reload.
 */
#include "app/contacts/widgets/kxbuddytoolbox.h"

#include <QHBoxLayout>
#include <QPushButton>

KXBuddyToolBox::KXBuddyToolBox(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    for (auto& button : m_buttons) {
        button = new QPushButton(this);
        button->setFlat(true);
        button->setFixedSize(28, 28);
        layout->addWidget(button);
    }
    // The stretch takes the spare width, so the buttons stay packed together.
    layout->addStretch();
}

void KXBuddyToolBox::reload() {
    if (!m_delegate) return;
    for (std::int64_t index = 0; index < 3; ++index) m_delegate->itemImage(index, m_buttons[index]);
}
