/*
 * Holds one process-wide pointer to the registered alerts object, without owning it.
 */
#include "app/common/kxappalerts.h"

namespace {

KXAppAlerts* gKXAppAlertsShared = nullptr;

}  // namespace

KXAppAlerts* KXAppAlerts::shared() { return gKXAppAlertsShared; }

void KXAppAlerts::setShared(KXAppAlerts* alerts) { gKXAppAlertsShared = alerts; }
