#pragma once
// The contacts views' pictures by name, drawn at any side:
// "head_geren_big" (a person's head stand-in), "head_qun_big" and "qun" (a
// group), "taolun" (a discussion), "head_zu_big" (a department),
// "contact_bigProfile_border" (the ring round a card's big head picture),
// "login_xian" (a thin separator line), and those drawn elsewhere, looked up
// here: "geren", "geren1", the presence dots "status_away" and "status_busy",
// the close-button states "close_active_color", "close_activenokey_color",
// "close_inactive_disabled_color", "close_pd_color", "close_rollover_color",
// and the application tiles "5#local_big" (the net disk) and
// "app_default_big". A name is only ever a name: an unknown one (a path, an
// address, anything holding "#" but the tile's) gives a null pixmap.
#include <QPixmap>
#include <QString>
#include <QStringList>

QPixmap kxContactImage(const QString& name, int side, qreal devicePixelRatio = 1.0);

// Every name kxContactImage draws.
QStringList kxContactImageNames();
