// The stand-in main window.
#include "app/shell/widgets/kxsimplemainwindow.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/kxtext.h"

// Stacks the name over a row of two buttons and copies both callbacks into the click connections,
// so they live as long as the buttons. Either callback may be empty; its button then does nothing.
// Qt::Window keeps this a window of its own even with a parent.
KXSimpleMainWindow::KXSimpleMainWindow(std::function<void()> quit, std::function<void()> switchAccount, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("KX"));
    auto* layout = new QVBoxLayout(this);
    m_name = new QLabel(this);
    QFont nameFont = m_name->font();
    // Scaled from the label's own font: 10 points become 14.
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.4);
    nameFont.setBold(true);
    m_name->setFont(nameFont);
    layout->addWidget(m_name);
    // Takes the spare height, which keeps the name at the top and the buttons at the bottom.
    layout->addStretch();
    auto* buttons = new QHBoxLayout();
    auto* switchButton = new QPushButton(QString::fromStdString(kxText("Switch account")), this);
    auto* quitButton = new QPushButton(QString::fromStdString(kxText("Quit")), this);
    buttons->addWidget(switchButton);
    buttons->addWidget(quitButton);
    layout->addLayout(buttons);
    connect(quitButton, &QPushButton::clicked, this, [quit] {
        if (quit) quit();
    });
    connect(switchButton, &QPushButton::clicked, this, [switchAccount] {
        if (switchAccount) switchAccount();
    });
    resize(320, 480);
}

void KXSimpleMainWindow::showWindow() {
    show();
    // show() changes nothing for a window already visible behind others, so it is also raised and
    // activated.
    raise();
    activateWindow();
}

void KXSimpleMainWindow::setSignedInName(const std::string& name) { m_name->setText(QString::fromStdString(name)); }
