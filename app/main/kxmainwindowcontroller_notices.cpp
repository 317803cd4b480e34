// The main window controller's notices: file transfers, mail and banners.
#include "app/main/kxmainwindowcontroller.h"

void KXMainWindowController::handleReviceFile(const platform::Notification&) {}
void KXMainWindowController::handleNewMailRecved(const platform::Notification&) {}
void KXMainWindowController::handleOfflineFileReceived(const platform::Notification&) {}
void KXMainWindowController::handledownloadFinishedNotification(const platform::Notification&) {}
void KXMainWindowController::handleuUploadError(const platform::Notification&) {}
void KXMainWindowController::handleuUploadNotExistError(const platform::Notification&) {}
void KXMainWindowController::handleUploadCancel(const platform::Notification&) {}
void KXMainWindowController::handleUploadFinished(const platform::Notification&) {}
void KXMainWindowController::handleDownloadCancel(const platform::Notification&) {}
void KXMainWindowController::handleDownloadError(const platform::Notification&) {}
void KXMainWindowController::OnUnReadMailNum(std::int64_t) {}
void KXMainWindowController::openSelfMail() {}
void KXMainWindowController::showUserNotificationCenter(int, const platform::Notification&) {}
void KXMainWindowController::onReplyMessage(const std::string&, const std::string&, std::uint64_t) {}
