#pragma once
// The contact card window as shown: a KXCardWindow with the picture, the
// name, the labelled lines the controller chose and the chat button. Texts
// are plain text, cut to one line with the whole text as tooltip.
#include <QPointer>

#include "app/contacts/kxcontactinfowindowcontroller.h"
#include "app/contacts/widgets/kxcardwindow.h"

class QLabel;
class QPushButton;

class KXContactInfoWindowWidget : public KXCardWindow, public KXContactInfoWindow {
public:
    static constexpr QSize kSize{300, 330};
    static constexpr int kPhotoSide = 80;

    // Becomes the controller's window (until this one goes).
    explicit KXContactInfoWindowWidget(KXContactInfoWindowController& controller, QWidget* parent = nullptr);
    ~KXContactInfoWindowWidget() override;

    // KXContactInfoWindow
    void showCard(const KXContactCard& card) override;
    void closeWindow() override { close(); }

    // The parts, for tests.
    QLabel* photo() const { return m_photo; }
    QLabel* nickLabel() const { return m_nick; }
    QLabel* discussTilte() const { return m_topic; }
    QPushButton* chatButton() const { return m_chat; }
    // The line of a label key ("department", "telephone", "mobile",
    // "email", "sign", "title"): its title and its value.
    QLabel* titleLabel(int line) const { return m_titles[line]; }
    QLabel* valueLabel(int line) const { return m_values[line]; }
    enum Line { Department, Telephone, Mobile, Email, Sign, Title, LineCount };

private:
    KXContactInfoWindowController& m_controller;
    QLabel* m_photo = nullptr;
    QLabel* m_nick = nullptr;
    QLabel* m_topic = nullptr;
    QLabel* m_titles[LineCount] = {};
    QLabel* m_values[LineCount] = {};
    QPushButton* m_chat = nullptr;
};
