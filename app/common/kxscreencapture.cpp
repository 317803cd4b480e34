/*
 * Keeps one process-wide pointer to the capture, null at first; install() overwrites it without
 * deleting the earlier one.
 */
#include "app/common/kxscreencapture.h"

namespace {

KXScreenCapture*& kxScreenCaptureInstalled() {
    static KXScreenCapture* capture = nullptr;
    return capture;
}

}  // namespace

KXScreenCapture* KXScreenCapture::shared() { return kxScreenCaptureInstalled(); }

void KXScreenCapture::install(KXScreenCapture* capture) { kxScreenCaptureInstalled() = capture; }
