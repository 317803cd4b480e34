#pragma once
// The chat header's pictures, drawn by the project at any side and device
// pixel ratio: the presence badges "busy_s" and "leave_s" and the tool
// buttons' "titlebar_function_addMember_normal",
// "titlebar_function_addMember_click", "titlebar_function_mail_normal1",
// "titlebar_function_mail_Click", "titlebar_function_set_Normal",
// "titlebar_function_set_Click", "titlebar_function_fileTransfer_normal" and
// "titlebar_function_fileTransfer_Click". Any other name gives a null
// pixmap.
#include <QPixmap>
#include <QString>
#include <QStringList>

QPixmap kxChatHeaderImage(const QString& name, int side, qreal devicePixelRatio = 1.0);
QStringList kxChatHeaderImageNames();
