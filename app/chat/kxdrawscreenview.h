#pragma once
// A second capture surface made of views: KXDrawScreenView highlights the
// window under the mouse (until the first press), lets the user draw or
// move a selection, crops the desktop picture and reports to its delegate;
// KXSceenCaptureView holds it over a faded desktop picture. The capture the
// user reaches is KXScreenCaptureontroller's; these two are exercised on
// their own. widgets/kxsceencaptureviewwidget.h paints them from drawing().
//
// Coordinates: the view's, origin bottom left; window bounds of the snapshot
// are top-left and flip with the snapshot's screen height.
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <memory>
#include <optional>

#include "app/chat/kxwindowsnapshot.h"

class KXDrawScreenView;

// Every operation is optional: the defaults do nothing.
class KXDrawScreenViewDelegate {
public:
    virtual ~KXDrawScreenViewDelegate() = default;
    virtual void drawMouseView(KXDrawScreenView* view, const QRectF& selectRect) {
        (void)view;
        (void)selectRect;
    }
    virtual void cancelCapture() {}
    virtual void FinishCapture(const QImage& image) { (void)image; }
};

class KXDrawScreenViewDraggedDelegate {
public:
    virtual ~KXDrawScreenViewDraggedDelegate() = default;
    virtual void screenCapturewillDragged() {}
    virtual void screenCaptureDidDragged() {}
};

// The desktop behind the view: redraws, the mouse (screen coordinates,
// bottom left) and the backing store's pixels per point.
class KXDrawScreenViewDisplay {
public:
    virtual ~KXDrawScreenViewDisplay() = default;
    virtual void setNeedsDisplay() = 0;
    virtual QPointF mouseLocation() const = 0;
    virtual double backingScaleFactor() const { return 1.0; }
};

// The view shown beside the selection.
class KXDrawScreenToolbar {
public:
    virtual ~KXDrawScreenToolbar() = default;
    virtual QSizeF size() const = 0;
    virtual void setHidden(bool hidden) = 0;
    // Its bottom-left corner in the view.
    virtual void setOrigin(const QPointF& origin) = 0;
};

class KXDrawScreenView {
public:
    KXDrawScreenView(const QRectF& frame, KXWindowListSource* source, KXDrawScreenViewDisplay* display);
    ~KXDrawScreenView();

    void setDelegate(KXDrawScreenViewDelegate* delegate) { m_delegate = delegate; }
    void setDraggdelegate(KXDrawScreenViewDraggedDelegate* delegate) { m_draggdelegate = delegate; }
    void setScreenImage(const QImage& image) { m_screenImage = image; }
    const QImage& screenImage() const { return m_screenImage; }
    // Replaces the toolbar (the earlier one is hidden and dropped) and
    // hides the new one.
    void setToolbar(KXDrawScreenToolbar* toolbar);

    // Events; positions in view coordinates; delta is the event's movement.
    void mouseMoved();
    void mouseDown(const QPointF& position);
    void mouseDragged(const QPointF& position, const QPointF& delta);
    void mouseUp(const QPointF& position, int clickCount);
    void rightMouseDown();
    // The first character of a key press.
    void keyDown(char32_t firstCharacter);
    void cancelOperation();

    QImage selectImage() const { return m_image; }
    const QRectF& selectionRect() const { return m_selectionRect; }
    const QPointF& mouseDownPoint() const { return m_mouseDownPoint; }
    const std::optional<KXWindowInfo>& winInfo() const { return m_winInfo; }
    bool isdragged() const { return m_isdragged; }
    bool isSelected() const { return m_isSelected; }
    KXWindowSnapShot& windowSnapShot() { return m_windowSnapShot; }
    const QRectF& frame() const { return m_frame; }

    // The outline and the picture or the veil, as drawRect: does.
    struct Drawing {
        bool hasImage = false;
        QRectF rect;
    };
    Drawing drawing() const { return {!m_image.isNull(), m_selectionRect}; }

private:
    static QRectF spanned(const QPointF& a, const QPointF& b);
    // The selection in the desktop picture's pixels.
    QImage cropToSelection(const QRectF& rect) const;
    void redraw();

    QRectF m_frame;
    KXDrawScreenViewDisplay* m_display;
    QPointF m_mouseDownPoint;
    QRectF m_selectionRect;
    QImage m_image;
    std::optional<KXWindowInfo> m_winInfo;
    KXWindowSnapShot m_windowSnapShot;
    bool m_isdragged = false;
    bool m_isSelected = false;
    KXDrawScreenViewDelegate* m_delegate = nullptr;
    KXDrawScreenViewDraggedDelegate* m_draggdelegate = nullptr;
    QImage m_screenImage;
    KXDrawScreenToolbar* m_toolbar = nullptr;
    // The press's offset from the selection's origin while it is dragged.
    QPointF m_dragOffset;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The container: a faded desktop picture (opacity 0.5; 0.3 after a drawn
// selection, 1.0 while drawing) under the drawing view.
class KXSceenCaptureView : public KXDrawScreenViewDraggedDelegate {
public:
    KXSceenCaptureView(const QRectF& frame, KXWindowListSource* source, KXDrawScreenViewDisplay* display);

    void screenCapturewillDragged() override { m_imageOpacity = 1.0; }
    void screenCaptureDidDragged() override { m_imageOpacity = 0.3; }
    void cancelOperation() { m_drawScreenView->cancelOperation(); }

    const QImage& imageViewImage() const { return m_image; }
    double imageOpacity() const { return m_imageOpacity; }
    KXDrawScreenView& drawScreenView() { return *m_drawScreenView; }

private:
    QImage m_image;
    double m_imageOpacity = 0.5;
    std::unique_ptr<KXDrawScreenView> m_drawScreenView;
};
