#pragma once
// The input pane's button pictures, drawn here by name: "Chat_Emotion_Btn"
// (a face), "Chat_Capture_Btn" (scissors over a dashed frame) and
// "Chat_Image_Btn" (a landscape picture). An unknown name gives a null
// pixmap.
#include <QPixmap>
#include <QString>

QPixmap kxChatInputImage(const QString& name, int side, qreal devicePixelRatio = 1.0);
