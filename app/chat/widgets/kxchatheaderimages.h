#pragma once
// The chat header's pictures, drawn by the project at any side and device
// pixel ratio: the presence badges "busy_s" and "leave_s" and the tool
// buttons' "titlebar_function_addMember_normal",
// "titlebar_function_addMember_click", "titlebar_function_mail_normal1",
// "titlebar_function_mail_Click", "titlebar_function_set_Normal",
// "titlebar_function_set_Click", "titlebar_function_fileTransfer_normal" and
// "titlebar_function_fileTransfer_Click". Any other name gives a null
// pixmap. Each picture is drawn once per side and ratio and the same pixmap
// handed back after (main thread only): at most
// kKXChatHeaderImageCacheBound are kept.
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <cstddef>

inline constexpr std::size_t kKXChatHeaderImageCacheBound = 40;

QPixmap kxChatHeaderImage(const QString& name, int side, qreal devicePixelRatio = 1.0);
// The pictures kept now.
std::size_t kxChatHeaderImageCacheSize();
QStringList kxChatHeaderImageNames();
