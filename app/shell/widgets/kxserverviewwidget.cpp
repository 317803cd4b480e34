/*
 * Lays out the server and port fields with a reset button and passes what the user does to the
 * controller. A reset click calls reset(), and the end of editing in either field calls save();
 * the texts travel the other way through the setters. With a null controller the page still shows
 * and edits text, but nothing is reset or saved.
 */
#include "app/shell/widgets/kxserverviewwidget.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "app/shell/kxserverviewcontroller.h"

KXServerViewWidget::KXServerViewWidget(KXServerViewController* controller, QWidget* parent)
    : QWidget(parent), m_controller(controller) {
    m_serverTitle = new QLabel(this);
    m_portTitle = new QLabel(this);
    m_serverTextField = new QLineEdit(this);
    m_serverTextField->setObjectName("serverTextField");
    m_portTextField = new QLineEdit(this);
    m_portTextField->setObjectName("portTextField");
    // Whole numbers only: no letters, fractions or grouping.
    m_portTextField->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), m_portTextField));
    m_resetbtn = new QPushButton(this);
    m_resetbtn->setObjectName("resetbtn");

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(20, 20, 20, 12);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    grid->addWidget(m_serverTitle, 0, 0, Qt::AlignRight);
    grid->addWidget(m_serverTextField, 0, 1);
    grid->addWidget(m_portTitle, 1, 0, Qt::AlignRight);
    grid->addWidget(m_portTextField, 1, 1);
    grid->addWidget(m_resetbtn, 2, 1, Qt::AlignLeft);
    // Spare width goes to the fields; the titles' column keeps the width it needs.
    grid->setColumnStretch(1, 1);

    connect(m_resetbtn, &QPushButton::clicked, this, [this] {
        if (m_controller) m_controller->reset();
    });
    // The end of editing in either field saves the page.
    for (QLineEdit* field : {m_serverTextField, m_portTextField}) {
        // A line edit with a validator emits this only for acceptable text. The port pattern
        // accepts zero digits, so an emptied port field is saved too.
        connect(field, &QLineEdit::editingFinished, this, [this] {
            if (m_controller) m_controller->save();
        });
    }
}

KXServerViewWidget::~KXServerViewWidget() {
    // Closing the widget ends a field's editing, which saves the page: that
    // must not reach the controller, which would read this half-destroyed view.
    m_serverTextField->disconnect(this);
    // Both connections have this object as receiver. Qt would drop them by itself only in the
    // QObject destructor, after this class's part is gone, while the fields are deleted as
    // children before that.
    m_portTextField->disconnect(this);
}

std::string KXServerViewWidget::serverText() const { return m_serverTextField->text().toStdString(); }

// setText() does not emit editingFinished, so filling a field from code does not lead back into
// save().
void KXServerViewWidget::setServerText(const std::string& text) {
    m_serverTextField->setText(QString::fromStdString(text));
}

std::string KXServerViewWidget::portText() const { return m_portTextField->text().toStdString(); }

void KXServerViewWidget::setPortText(const std::string& text) {
    m_portTextField->setText(QString::fromStdString(text));
}

void KXServerViewWidget::setTitles(const std::string& serverTitle, const std::string& portTitle,
                                   const std::string& resetTitle) {
    m_serverTitle->setText(QString::fromStdString(serverTitle));
    m_portTitle->setText(QString::fromStdString(portTitle));
    m_resetbtn->setText(QString::fromStdString(resetTitle));
}
