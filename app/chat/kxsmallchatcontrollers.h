#pragma once
// Small chat controllers that carry little behaviour of their own: a
// holder of unread lists, an alert controller with two empty sheets and an
// image viewer window controller. Nothing in the running client creates
// them (the table-based message list declares a slot for the image viewer).
#include <QObject>

#include <cstdint>
#include <mutex>

#include "platform/value.h"

class QTimer;
class QWidget;

// Unread sessions and mails; each list is read and replaced whole under a
// lock, from any thread.
class KXUnreadMsgController {
public:
    platform::Array sessionUnread() const;
    void setSessionUnread(platform::Array list);
    platform::Array mailUnread() const;
    void setMailUnread(platform::Array list);

private:
    mutable std::mutex m_mutex;
    platform::Array m_sessionUnread;
    platform::Array m_mailUnread;
};

class KXMessageAlertController {
public:
    // The one instance, made on first use (thread-safe).
    static KXMessageAlertController& sharedAlertController();
    void showLoginFailSheet() {}
    void showConnectionBrokenSheet() {}

private:
    KXMessageAlertController() = default;
};

// Declares no operation.
class KXImageViewControllerDelegate {
public:
    virtual ~KXImageViewControllerDelegate() = default;
};

// An image viewer's window controller: its fields and nothing more. The
// views are the window's (not owned here).
class KXImageViewWindowController : public QObject {
    Q_OBJECT
public:
    explicit KXImageViewWindowController(QObject* parent = nullptr) : QObject(parent) {}

    KXImageViewControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(KXImageViewControllerDelegate* delegate) { m_delegate = delegate; }

    QWidget* imageClip = nullptr;
    QWidget* imageView = nullptr;
    std::int32_t currentImage = 0;
    double zoomFactor = 0;
    platform::Array images;
    QTimer* slideshowTimer = nullptr;
    std::int32_t firstImage = 0;
    QWidget* imgDownloadIndicator = nullptr;
    QWidget* indicatorBgView = nullptr;
    QWidget* imgAcceptDefeatView = nullptr;
    QWidget* imgAcceptDefeatBgView = nullptr;
    double deltaY = 0;

private:
    KXImageViewControllerDelegate* m_delegate = nullptr;
};
