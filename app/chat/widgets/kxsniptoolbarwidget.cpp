/*
 * Builds a fixed row of five picture buttons and links it with the toolbar controller in both
 * directions. A click calls the controller's matching action, and the controller reaches back
 * through the view it was given to highlight a button. The widget registers itself once its
 * buttons exist and unregisters when destroyed, so the controller must outlive it.
 */
#include "app/chat/widgets/kxsniptoolbarwidget.h"

#include <QHBoxLayout>
#include <QPainter>

#include "app/chat/widgets/kxsnipimages.h"
#include "app/common/kxtext.h"
#include "app/common/widgets/kxhoverimagebutton.h"

namespace {

constexpr int kxSnipToolBarButtonSide = 28;

}  // namespace

KXSnipToolBarWidget::KXSnipToolBarWidget(KXSnipToolBarController& controller, QWidget* parent)
    : QWidget(parent), m_controller(controller) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    layout->setSpacing(4);
    // Buttons and tips are matched by position, and the loop's 5 and the size of m_buttons follow
    // the same count, so a new button changes all of them.
    const Button order[] = {Button::Ellipse, Button::Rect, Button::Save, Button::Cancel, Button::Accept};
    const char* tips[] = {"Ellipse", "Rectangle", "Save", "Cancel", "Finish"};
    const qreal ratio = devicePixelRatioF();
    for (int index = 0; index < 5; ++index) {
        const Button which = order[index];
        const KXSnipToolBarImages names = KXSnipToolBarController::imagesOf(which);
        auto* button = new KXHoverImageButton(this);
        const QPixmap normal = kxSnipImage(QString::fromLatin1(names.normal), kxSnipToolBarButtonSide, ratio);
        button->setDefaultImage(normal);
        button->setPressedImage(normal);
        button->setHoverImage(kxSnipImage(QString::fromLatin1(names.hover), kxSnipToolBarButtonSide, ratio));
        button->setFixedSize(kxSnipToolBarButtonSide, kxSnipToolBarButtonSide);
        // A click leaves the keyboard focus with the capture window, which needs it for Escape.
        button->setFocusPolicy(Qt::NoFocus);
        kxSetIconButtonText(button, kxText(tips[index]));
        button->setObjectName(QString::fromLatin1(names.normal));
        layout->addWidget(button);
        // The enum value is the index, so the values must stay within 0 to 4.
        m_buttons[static_cast<int>(which)] = button;
        connect(button, &QAbstractButton::clicked, this, [this, which] {
            switch (which) {
            case Button::Ellipse: m_controller.onEllipse(); break;
            case Button::Rect: m_controller.onRect(); break;
            case Button::Save: m_controller.savetoFile(); break;
            case Button::Cancel: m_controller.cancelSnip(); break;
            case Button::Accept: m_controller.FinishedSnip(); break;
            }
        });
    }
    // The layout gives 5 * 28 + 4 * 4 + 12 = 168 by 28 + 6 = 34.
    setFixedSize(sizeHint());
    controller.setView(this);
}

KXSnipToolBarWidget::~KXSnipToolBarWidget() { m_controller.setView(nullptr); }

void KXSnipToolBarWidget::setHighlighted(Button which, bool highlighted) {
    KXHoverImageButton* b = button(which);
    if (!b) return;
    // setDown() changes the look without emitting pressed() or clicked(), so highlighting does not
    // trigger the action.
    b->setDown(highlighted);
    b->update();
}

void KXSnipToolBarWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(160, 165, 172));
    painter.setBrush(QColor(246, 247, 249));
    // The half-pixel inset puts the one-pixel outline on pixel centres and keeps it inside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}
