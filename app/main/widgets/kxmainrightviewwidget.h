#pragma once
// The main window's right pane as shown: one of the content views (chat,
// contact card, member list, application card) or the placeholder with its
// picture and text, on the pane's light background. KXMainRightView decides
// which; this widget only switches.
#include <QWidget>

#include <array>

#include "app/main/kxmainrightview.h"

class QLabel;
class QStackedLayout;
class KXMemberCollectionView;

class KXMainRightViewWidget : public QWidget, public KXMainRightViewDisplay {
public:
    explicit KXMainRightViewWidget(QWidget* parent = nullptr);

    // The view shown for a content (the child controllers' views take these
    // places; until then each is an empty page). Not owned by the caller.
    QWidget* contentView(Content content) const { return m_contents[static_cast<std::size_t>(content)]; }
    void setContentView(Content content, QWidget* view);
    // The member view in the member list's place, or null while another
    // view holds it. Not owned.
    KXMemberCollectionView* cv() const;
    QWidget* placeholderView() const { return m_placeholder; }
    QString placeholderText() const;
    QWidget* currentView() const;

    // KXMainRightViewDisplay
    void showContent(Content content) override;
    void showPlaceholder(const std::string& text, bool rebuild) override;
    void reflushView() override { update(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStackedLayout* m_stack = nullptr;
    std::array<QWidget*, 4> m_contents{};
    QWidget* m_placeholder = nullptr;
    QLabel* m_placeholderImage = nullptr;
    QLabel* m_placeholderLabel = nullptr;
};
