#include "app/shell/widgets/nsopenpanelextension.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>

void NSOpenPanelExtension::setCancelButtonTitle(QFileDialog& panel, const QString& title) {
    panel.setOption(QFileDialog::DontUseNativeDialog, true);
    const QString text = title.isNull() ? QString(QStringLiteral("")) : title;
    panel.setLabelText(QFileDialog::Reject, text);
    // An empty label leaves the toolkit's own "Cancel"; title the button
    // itself so an empty title stays empty.
    if (auto* box = panel.findChild<QDialogButtonBox*>()) {
        if (QPushButton* cancel = box->button(QDialogButtonBox::Cancel)) cancel->setText(text);
    }
}
