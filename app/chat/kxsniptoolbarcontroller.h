#pragma once
// The capture toolbar's decisions: five buttons (ellipse, rectangle, save,
// cancel, accept) and their pictures. Save, cancel and accept turn their
// button's highlight off and post "saveScreenCapture",
// "cancelScreenCapture" and "finishedScreenCapture" on a later main-loop
// turn; the two annotation buttons go to the capture window shown now (its
// onEllipse and onRect). The widget (widgets/kxsniptoolbarwidget.h) shows
// the buttons; one toolbar serves every capture.
#include <functional>
#include <string>

class KXSnipToolBarView {
public:
    enum class Button { Ellipse, Rect, Save, Cancel, Accept };
    virtual ~KXSnipToolBarView() = default;
    virtual void setHighlighted(Button button, bool highlighted) = 0;
};

struct KXSnipToolBarImages {
    const char* normal;
    const char* hover;
};

class KXSnipToolBarController {
public:
    using Button = KXSnipToolBarView::Button;

    void setView(KXSnipToolBarView* view) { m_view = view; }
    // The picture names of a button (normal and pressed, hover).
    static KXSnipToolBarImages imagesOf(Button button);

    void savetoFile();
    void cancelSnip();
    void FinishedSnip();
    void onEllipse();
    void onRect();

    // Where the annotation buttons go (the running capture's window).
    void setAnnotationTarget(std::function<void(Button)> target) { m_annotationTarget = std::move(target); }

private:
    // The button's highlight off, then the notice on a later turn.
    template <class Notice>
    void act(Button button);

    KXSnipToolBarView* m_view = nullptr;
    std::function<void(Button)> m_annotationTarget;
};
