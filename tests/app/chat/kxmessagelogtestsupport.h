#pragma once
// The chat log's tests pin its clock, locale and time zone: noon of
// 13 December 2026, UTC, the C locale, so date rows read the same anywhere.
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <QTimeZone>

#include <QImage>
#include <QTextDocument>
#include <QUrl>

#include "app/chat/kxmessagecontroller.h"
#include "app/chat/kxpictureloader.h"

inline void kxPinMessageLogClock(KXMessageController& controller) {
    controller.setClock([] { return QDateTime(QDate(2026, 12, 13), QTime(12, 0), QTimeZone::utc()); });
    controller.setLocale(QLocale::c());
    controller.setTimeZone(QTimeZone::utc());
}

// A picture of the log as it shows once decoded: asked for (which starts
// its decode off the main thread), then asked again once the decoder has
// answered.
inline QImage kxDecodedLogPicture(QTextDocument& document, const QUrl& name) {
    document.resource(QTextDocument::ImageResource, name);
    KXPictureDecoder::shared().waitForIdle(10000);
    return document.resource(QTextDocument::ImageResource, name).value<QImage>();
}
