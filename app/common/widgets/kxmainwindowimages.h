#pragma once
// The main window's side-bar images, drawn here by name: the presence dots
// ("status_online", "status_busy", "status_away", "status_hide",
// "status_offline", "status_offline_Click"), the tab buttons
// ("Chat_Icon_*", "Chat_Grouplist_*"; "_Dark" at rest, "_Click" pressed,
// "_Normal" highlighted), "mail_icon", "setup_icon" (with "_click" or
// "_Click" pressed), the head stand-ins "geren" and "geren1" (grey), the
// pictures of conversations: the one group picture ("head_qun_big", also
// "qun"), "taolun" (a discussion), "head_zu_big" (an organisation chart, for
// discussions and departments), and the badge dot "hongdian". An unknown
// name gives a null pixmap.
#include <QPixmap>
#include <QString>

QPixmap kxMainWindowImage(const QString& name, int side, qreal devicePixelRatio = 1.0);
