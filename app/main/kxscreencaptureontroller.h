#pragma once
// The screen capture as its starters (the capture menu item and hot key)
// use it. Until the capture comes, a capture ends at once without a
// picture and its closure is not called, as for a cancelled capture.
#include <functional>

#include <QImage>

class KXScreenCaptureontroller {
public:
    static KXScreenCaptureontroller& shareInstances() {
        static KXScreenCaptureontroller controller;
        return controller;
    }
    virtual ~KXScreenCaptureontroller() = default;
    // Keeps the closure (replacing an earlier one) and starts a capture.
    virtual void capture(std::function<void(const QImage&)> completion) { m_completion = std::move(completion); }

private:
    std::function<void(const QImage&)> m_completion;
};
