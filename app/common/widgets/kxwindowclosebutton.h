#pragma once
// The close button of the borderless windows (the login window, the About
// window, the cards): 14 x 16 points, 10 from the left and 8 from the top of
// the view it is made in, named "close" for screen readers. Its pictures
// follow its window and the pointer:
//
//   "close_active_color"             its window is the active window
//   "close_activenokey_color"        another window of kx is active
//   "close_inactive_disabled_color"  no window of kx is active
//   "close_pd_color"                 pressed
//   "close_rollover_color"           under the pointer
//
// What a click does is the window's business (connect to clicked()).
#include <QPoint>
#include <QSize>

#include "app/common/widgets/kxhoverimagebutton.h"

class KXWindowCloseButton : public KXHoverImageButton {
public:
    static constexpr QSize kSize{14, 16};
    static constexpr QPoint kOrigin{10, 8};

    // Placed at kOrigin of `parent`, above its other children.
    explicit KXWindowCloseButton(QWidget* parent);

    // The name of the picture shown when neither pressed nor under the
    // pointer, by the state of its window now.
    QString restingImageName() const;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updateImages();
};
