#pragma once
// A card of the main window's right pane, on white: a picture, a bold title
// line, the lines and text blocks a card adds below it, and the chat or
// open button at the foot. One-line texts are cut to the pane's width (the
// whole text as tooltip) and cut again when it is resized; all texts are
// plain text.
#include <QWidget>

#include <map>
#include <string>

#include "app/contacts/kxcardpicture.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

class KXCardPane : public QWidget {
public:
    KXCardPane(int pictureSide, QWidget* parent = nullptr);

    QLabel* pictureView() const { return m_picture; }
    QLabel* titleLabel() const { return m_title; }
    QPushButton* button() const { return m_button; }

protected:
    // A one-line text under the title / a wrapped block under those.
    QLabel* addLine();
    QLabel* addBlock(Qt::Alignment alignment);
    void setPicture(const KXCardPicture& picture);
    void setLine(QLabel* line, const std::string& text);
    void setBlock(QLabel* block, const std::string& text);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_pictureSide;
    QVBoxLayout* m_layout = nullptr;
    QLabel* m_picture = nullptr;
    QLabel* m_title = nullptr;
    QPushButton* m_button = nullptr;
    std::map<QLabel*, std::string> m_lines;
};
