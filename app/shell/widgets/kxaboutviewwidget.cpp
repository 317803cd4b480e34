/*
 * Builds a centred column of three plain-text labels once, in the constructor, and afterwards only
 * swaps their texts through setAboutTexts(). The equal stretches above and below keep the column
 * in the middle of a taller widget.
 */
#include "app/shell/widgets/kxaboutviewwidget.h"

#include <QLabel>
#include <QVBoxLayout>

KXAboutViewWidget::KXAboutViewWidget(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(8);
    m_aboutTextField = new QLabel(this);
    QFont bold = m_aboutTextField->font();
    bold.setBold(true);
    // Scaled from the inherited size: a 10 point font becomes 14.
    bold.setPointSizeF(bold.pointSizeF() * 1.4);
    m_aboutTextField->setFont(bold);
    m_aboutVersionTextField = new QLabel(this);
    m_aboutCompleTextField = new QLabel(this);
    column->addStretch(1);
    for (QLabel* label : {m_aboutTextField, m_aboutVersionTextField, m_aboutCompleTextField}) {
        label->setAlignment(Qt::AlignCenter);
        label->setTextFormat(Qt::PlainText);
        column->addWidget(label);
    }
    column->addStretch(1);
    // The version can be copied (into a report of a fault, say).
    m_aboutVersionTextField->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void KXAboutViewWidget::setAboutTexts(const std::string& productName, const std::string& version,
                                      const std::string& company) {
    m_aboutTextField->setText(QString::fromStdString(productName));
    // A hidden label gives up its place and spacing in the layout; an empty version or company
    // keeps its line.
    m_aboutTextField->setVisible(!productName.empty());
    m_aboutVersionTextField->setText(QString::fromStdString(version));
    m_aboutCompleTextField->setText(QString::fromStdString(company));
}
