#pragma once
// The chat log's tests pin its clock, locale and time zone: noon of
// 13 December 2026, UTC, the C locale, so date rows read the same anywhere.
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <QTimeZone>

#include "app/chat/kxmessagecontroller.h"

inline void kxPinMessageLogClock(KXMessageController& controller) {
    controller.setClock([] { return QDateTime(QDate(2026, 12, 13), QTime(12, 0), QTimeZone::utc()); });
    controller.setLocale(QLocale::c());
    controller.setTimeZone(QTimeZone::utc());
}
