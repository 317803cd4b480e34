#pragma once
// The contacts views' pictures by name, drawn at any side:
// "head_geren_big" (a person's head stand-in), "contact_bigProfile_border"
// (the ring round a card's big head picture), "login_xian" (a thin separator
// line), and those drawn elsewhere, looked up here: the conversation
// pictures that the session list shows too (the group picture "head_qun_big"
// and "qun", "taolun" for a discussion, the organisation chart
// "head_zu_big"), "geren", "geren1", the presence dots "status_away" and
// "status_busy",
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
