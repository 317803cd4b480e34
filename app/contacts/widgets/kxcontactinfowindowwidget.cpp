/*
 * Lays out the contact card once in fixed positions and refills the same labels for each card. The
 * constructor builds the labels and then registers the widget as the controller's window. From
 * then on showCard takes a card's texts and flags and brings the window forward, while the chat
 * button's click goes back to the controller's onOpenChat. The controller is held by reference and
 * must outlive this widget, whose destructor still uses it.
 */
#include "app/contacts/widgets/kxcontactinfowindowwidget.h"

#include <QLabel>
#include <QPushButton>

#include "app/common/kxtext.h"
#include "app/common/widgets/kxbaseview.h"

namespace {

constexpr int kxContactInfoMargin = 16;
constexpr int kxContactInfoTitleWidth = 90;
constexpr int kxContactInfoLineHeight = 22;

}  // namespace

KXContactInfoWindowWidget::KXContactInfoWindowWidget(KXContactInfoWindowController& controller, QWidget* parent)
    : KXCardWindow(kSize, parent), m_controller(controller) {
    QWidget* content = contentView();
    m_photo = new QLabel(content);
    m_photo->setGeometry((kSize.width() - kPhotoSide) / 2, 28, kPhotoSide, kPhotoSide);
    m_photo->setAlignment(Qt::AlignCenter);
    m_nick = new QLabel(content);
    m_nick->setGeometry(kxContactInfoMargin, 114, kSize.width() - 2 * kxContactInfoMargin, kxContactInfoLineHeight);
    m_nick->setAlignment(Qt::AlignCenter);
    QFont bold = m_nick->font();
    bold.setBold(true);
    m_nick->setFont(bold);

    // Values start at 16 + 90 = 106 and are 300 - 106 - 16 = 178 wide.
    const int valueX = kxContactInfoMargin + kxContactInfoTitleWidth;
    const int valueWidth = kSize.width() - valueX - kxContactInfoMargin;
    // Six lines of 22 from 142 end at 274, and the chat button starts at 330 - 44 = 286. A seventh
    // line would run into it.
    for (int line = 0; line < LineCount; ++line) {
        const int y = 142 + line * kxContactInfoLineHeight;
        m_titles[line] = new QLabel(content);
        m_titles[line]->setTextFormat(Qt::PlainText);
        m_titles[line]->setGeometry(kxContactInfoMargin, y, kxContactInfoTitleWidth, kxContactInfoLineHeight);
        m_values[line] = new QLabel(content);
        m_values[line]->setTextFormat(Qt::PlainText);
        m_values[line]->setGeometry(valueX, y, valueWidth, kxContactInfoLineHeight);
    }
    // The topic stands where the department's value does.
    m_topic = new QLabel(content);
    m_topic->setTextFormat(Qt::PlainText);
    m_topic->setGeometry(m_values[Department]->geometry());
    m_topic->hide();

    m_chat = kxCardChatButton(content);
    m_chat->setGeometry((kSize.width() - 120) / 2, kSize.height() - 44, 120, 28);
    connect(m_chat, &QPushButton::clicked, this, [this] { m_controller.onOpenChat(); });
    // Registered last, when the labels that showCard writes to exist.
    m_controller.setWindow(this);
}

KXContactInfoWindowWidget::~KXContactInfoWindowWidget() {
    // Another window may have registered since; only this one's own registration is cleared.
    if (m_controller.window() == this) m_controller.setWindow(nullptr);
}

void KXContactInfoWindowWidget::showCard(const KXContactCard& card) {
    m_photo->setPixmap(kxCardPixmap(card.picture, kPhotoSide, devicePixelRatioF()));
    kxCardSetPlainText(m_nick, card.nick, true);
    // These three arrays follow the order of the Line enum, so a change there has to be made in
    // each of them. The last line pairs the label lastTitle with the value title.
    const std::string* titles[LineCount] = {&card.departTitle, &card.telTitle,  &card.mobileTitle,
                                            &card.emailTitle,  &card.signTitle, &card.lastTitle};
    const std::string* values[LineCount] = {&card.department, &card.telephone, &card.mobile,
                                            &card.email,      &card.sign,      &card.title};
    // The department's label is shown on every card; the other lines depend on the card's flags.
    const bool shown[LineCount] = {true,           card.showTelephone, card.showMobile,
                                   card.showEmail, card.showSign,      card.showTitle};
    for (int line = 0; line < LineCount; ++line) {
        kxCardSetPlainText(m_titles[line], *titles[line], true);
        kxCardSetPlainText(m_values[line], *values[line], true);
        m_titles[line]->setVisible(shown[line]);
        // With a topic the department's value gives way, as both occupy the same rectangle, and
        // the department's label then stands before the topic.
        m_values[line]->setVisible(shown[line] && !(line == Department && card.showTopic));
    }
    kxCardSetPlainText(m_topic, card.discussTopic, true);
    m_topic->setVisible(card.showTopic);
    m_photo->update();
    showInFront();
}
