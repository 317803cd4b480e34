/*
 * Keeps one process-wide pointer without owning it; setShared overwrites the previous value, and
 * shared returns whatever was set last.
 */
#include "app/common/kxappstatusservices.h"

namespace {

KXAppStatusServices* gKXAppStatusServicesShared = nullptr;

}  // namespace

KXAppStatusServices* KXAppStatusServices::shared() { return gKXAppStatusServicesShared; }

void KXAppStatusServices::setShared(KXAppStatusServices* services) { gKXAppStatusServicesShared = services; }
