// Alerts on QMessageBox.
#include "app/shell/widgets/kxmessageboxalerts.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>

#include "app/shell/kxtext.h"

// Returns before the user has answered; the answer arrives later through completion.
void KXMessageBoxAlerts::showSheetModalForWindow(const std::string& message, const std::string& informativeText,
                                                 const std::string& defaultButtonTitle,
                                                 const std::string& alternateButtonTitle,
                                                 AlertCompletionHanlder completion) {
    auto* box = new QMessageBox(m_parent);
    // No one keeps a pointer to the box, so it deletes itself once closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(QString::fromStdString(message));
    box->setTextFormat(Qt::PlainText);
    // Shown literally: escaped into rich text, whatever it holds.
    box->setInformativeText(Qt::convertFromPlainText(QString::fromStdString(informativeText)));
    // An empty default title falls back to OK, so there is at least one button.
    QPushButton* right =
        box->addButton(QString::fromStdString(defaultButtonTitle.empty() ? kxText("OK") : defaultButtonTitle),
                       QMessageBox::AcceptRole);
    QPushButton* left = nullptr;
    if (!alternateButtonTitle.empty())
        left = box->addButton(QString::fromStdString(alternateButtonTitle), QMessageBox::RejectRole);
    box->setDefaultButton(right);
    // Reports 1 for the default button and 0 for the other. The completion is captured by value,
    // because the caller's argument is gone by the time of the click.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [box, right, completion](QAbstractButton* clicked) {
        (void)box;
        if (completion) completion(clicked == right ? 1 : 0);
    });
    (void)left;
    box->open();
}

void KXMessageBoxAlerts::showAlert(const std::string& message, const std::string& informativeText) {
    // The empty alternate title leaves a single button, and the empty completion is skipped on the
    // click.
    showSheetModalForWindow(message, informativeText, kxText("OK"), std::string(), {});
}
