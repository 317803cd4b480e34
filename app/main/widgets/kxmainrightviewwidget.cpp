// The main window's right pane as shown.
#include "app/main/widgets/kxmainrightviewwidget.h"

#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/common/kxtext.h"
#include "app/common/widgets/kxmainwindowimages.h"
#include "app/contacts/widgets/kxmembercollectionview.h"

// Holds four content pages and a placeholder in one stacked layout and switches between them on
// request. Each content value is an index into m_contents, which starts with empty named pages
// that setContentView replaces. The stack's current widget is the only record of what is showing,
// and the placeholder shows first.
KXMainRightViewWidget::KXMainRightViewWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mainRightView"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    static const char* const names[] = {"chattingView", "contactInfoView", "cv", "appInfoView"};
    for (std::size_t i = 0; i < m_contents.size(); ++i) {
        m_contents[i] = new QWidget(this);
        m_contents[i]->setObjectName(QString::fromLatin1(names[i]));
        m_stack->addWidget(m_contents[i]);
    }
    m_placeholder = new QWidget(this);
    auto* column = new QVBoxLayout(m_placeholder);
    column->addStretch();
    m_placeholderImage = new QLabel(m_placeholder);
    m_placeholderImage->setAlignment(Qt::AlignCenter);
    m_placeholderImage->setPixmap(kxMainWindowImage(QStringLiteral("Chat_Icon_Dark"), 96, devicePixelRatioF()));
    column->addWidget(m_placeholderImage);
    m_placeholderLabel = new QLabel(m_placeholder);
    m_placeholderLabel->setAlignment(Qt::AlignCenter);
    m_placeholderLabel->setStyleSheet(QStringLiteral("color: #9a9ea8;"));
    m_placeholderLabel->setText(QString::fromStdString(kxText("no selected session")));
    column->addWidget(m_placeholderLabel);
    column->addStretch();
    m_stack->addWidget(m_placeholder);
    // The first page added became current by itself, so the placeholder has to be chosen
    // explicitly.
    m_stack->setCurrentWidget(m_placeholder);
}

void KXMainRightViewWidget::setContentView(Content content, QWidget* view) {
    if (!view) return;
    // A reference, so that assigning the slot below updates m_contents, which contentView and
    // showContent read.
    QWidget*& slot = m_contents[static_cast<std::size_t>(content)];
    const bool shown = m_stack->currentWidget() == slot;
    m_stack->removeWidget(slot);
    slot->deleteLater();
    slot = view;
    // The new view goes to the end of the stack: replacing the first page leaves the placeholder
    // at index 3 and puts the view at 4. Pages are therefore chosen by pointer, never by stack
    // index.
    m_stack->addWidget(view);
    if (shown) m_stack->setCurrentWidget(view);
}

KXMemberCollectionView* KXMainRightViewWidget::cv() const {
    // The empty starting page is a plain QWidget, so the cast gives null until a member view is
    // set.
    return qobject_cast<KXMemberCollectionView*>(contentView(Content::MemberList));
}

QString KXMainRightViewWidget::placeholderText() const { return m_placeholderLabel->text(); }

QWidget* KXMainRightViewWidget::currentView() const { return m_stack->currentWidget(); }

void KXMainRightViewWidget::showContent(Content content) { m_stack->setCurrentWidget(contentView(content)); }

// The text changes in either case; without rebuild the view on show stays, and the new text
// appears when the placeholder is next shown.
void KXMainRightViewWidget::showPlaceholder(const std::string& text, bool rebuild) {
    m_placeholderLabel->setText(QString::fromStdString(text));
    if (rebuild) m_stack->setCurrentWidget(m_placeholder);
}

void KXMainRightViewWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(250, 250, 250));
}
