#pragma once
// The screen capture as the hot keys start it. The capture window itself
// is made elsewhere and installed here; until then a capture start is
// logged and does nothing.
//
// capture() keeps the completion (replacing an earlier one), stops a capture
// under way and opens the capture in front. When the user accepts a
// selection the completion receives the image (a null image when there is
// none); a cancelled capture never calls it. An empty completion is allowed:
// the image then goes to nobody.
#include <QImage>

#include <functional>

#include "platform/object.h"

class KXScreenCapture {
public:
    using Completion = std::function<void(const QImage& image)>;

    virtual ~KXScreenCapture() = default;
    virtual void capture(Completion completion) = 0;

    // The installed capture, or null.
    static KXScreenCapture* shared();
    // Not owned; null removes it.
    static void install(KXScreenCapture* capture);
};

// A captured image as the capture services hand it over.
class KXImageObject : public platform::Object {
public:
    explicit KXImageObject(QImage image) : m_image(std::move(image)) {}
    const QImage& image() const { return m_image; }

private:
    QImage m_image;
};
