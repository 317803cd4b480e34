/*
 * Builds a card as one vertical layout of picture, title, stretch and button, into which
 * subclasses insert their own lines and blocks above the stretch. One-line texts are remembered in
 * full, because each resize cuts them afresh to the new width.
 */
#include "app/contacts/widgets/kxcardpane.h"

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/contacts/widgets/kxcardwindow.h"

KXCardPane::KXCardPane(int pictureSide, QWidget* parent) : QWidget(parent), m_pictureSide(pictureSide) {
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(40, 40, 40, 30);
    m_layout->setSpacing(12);
    m_picture = new QLabel(this);
    m_picture->setFixedSize(pictureSide, pictureSide);
    m_picture->setAlignment(Qt::AlignCenter);
    m_layout->addWidget(m_picture, 0, Qt::AlignHCenter);
    m_title = addLine();
    QFont big = m_title->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    m_title->setFont(big);
    // The button stays at the foot, under whatever the card adds.
    m_layout->addStretch();
    m_button = kxCardChatButton(this);
    m_button->setFixedSize(140, 30);
    m_layout->addWidget(m_button, 0, Qt::AlignHCenter);
}

QLabel* KXCardPane::addLine() {
    auto* line = new QLabel(this);
    line->setAlignment(Qt::AlignCenter);
    line->setTextFormat(Qt::PlainText);
    // Ignoring the text's own width keeps a long line from widening the pane; it is cut to fit
    // instead.
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // For the title there is no button yet, so it is appended after the picture. Later the stretch
    // and the button are last: with 4 items the new line goes in at index 2, straight after the
    // title.
    m_layout->insertWidget(m_layout->count() - (m_button ? 2 : 0), line);
    return line;
}

QLabel* KXCardPane::addBlock(Qt::Alignment alignment) {
    auto* block = new QLabel(this);
    block->setWordWrap(true);
    block->setAlignment(alignment | Qt::AlignTop);
    block->setTextFormat(Qt::PlainText);
    // The block takes the room left above the button.
    block->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    m_layout->insertWidget(m_layout->count() - 2, block, 1);
    return block;
}

void KXCardPane::setPicture(const KXCardPicture& picture) {
    m_picture->setPixmap(kxCardPixmap(picture, m_pictureSide, devicePixelRatioF()));
}

void KXCardPane::setLine(QLabel* line, const std::string& text) {
    // The label itself may hold only the cut text, from which a wider pane could not restore the
    // rest.
    m_lines[line] = text;
    kxCardSetPlainText(line, text, true);
}

void KXCardPane::setBlock(QLabel* block, const std::string& text) { kxCardSetPlainText(block, text, false); }

void KXCardPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (const auto& [line, text] : m_lines) kxCardSetPlainText(line, text, true);
}

void KXCardPane::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::white);
}
