/*
 * Builds three rows of label and shortcut recorder, with a fourth row for the download folder.
 * Recorder changes and the choice of another folder go to the controller, which answers through
 * the setters and chooseFolder(). The folder dialog runs without blocking, so its result arrives
 * later through the callback given to chooseFolder(). Labels and recorders are stored by enum
 * value, not by row.
 */
#include "app/shell/widgets/kxhotkeyviewwidget.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>

#include "app/common/widgets/kxfiledialogheader.h"
#include "app/shell/kxhotkeyviewcontroller.h"
#include "app/shell/widgets/kxshortcutrecorder.h"

KXHotKeyViewWidget::KXHotKeyViewWidget(KXHotKeyViewController* controller, QWidget* parent)
    : QWidget(parent), m_controller(controller) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(24, 20, 24, 16);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);
    // Rows in the order show main, capture, next message.
    const KXHotKeyRecorder rows[] = {KXHotKeyRecorder::ShowMain, KXHotKeyRecorder::Snip, KXHotKeyRecorder::ShowNextMsg};
    for (int row = 0; row < 3; ++row) {
        // The grid uses `row` while the arrays use `which`, so the rows can be reordered without
        // disturbing the setters. The enum values must stay within 0 to 2, the size of both
        // arrays.
        const KXHotKeyRecorder which = rows[row];
        auto* title = new QLabel(this);
        auto* recorder = new KXShortcutRecorder(this);
        recorder->setObjectName(QString::fromLatin1(KXHotKeyViewController::identifier(which)));
        recorder->setOnChange([this, which](const platform::Value& value) {
            if (m_controller) m_controller->recorderDidChange(which, value);
        });
        m_titles[static_cast<int>(which)] = title;
        m_recorders[static_cast<int>(which)] = recorder;
        grid->addWidget(title, row, 0, Qt::AlignRight);
        grid->addWidget(recorder, row, 1);
    }
    m_downloadPath = new QLabel(this);
    m_popButton = new QComboBox(this);
    m_popButton->setObjectName("popButton");
    // Two empty entries hold the places whose texts setDownloadFolderTitles() fills in: index 0 is
    // the current folder, index 1 the way to another one.
    m_popButton->addItem(QString());
    m_popButton->addItem(QString());
    grid->addWidget(m_downloadPath, 3, 0, Qt::AlignRight);
    grid->addWidget(m_popButton, 3, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(4, 1);

    // activated() is sent for user choices only, and also when the entry already shown is picked
    // again, so the second entry works repeatedly. Choosing it leaves the box on index 1 until
    // selectCurrentDownloadFolder() is called.
    connect(m_popButton, &QComboBox::activated, this, [this](int index) {
        if (index == 1 && m_controller)
            m_controller->getDownloadPath();
        else
            selectCurrentDownloadFolder();
    });
}

void KXHotKeyViewWidget::setRowTitles(const std::string& showMain, const std::string& snip,
                                      const std::string& showNextMsg, const std::string& downloadPath) {
    m_titles[static_cast<int>(KXHotKeyRecorder::ShowMain)]->setText(QString::fromStdString(showMain));
    m_titles[static_cast<int>(KXHotKeyRecorder::Snip)]->setText(QString::fromStdString(snip));
    m_titles[static_cast<int>(KXHotKeyRecorder::ShowNextMsg)]->setText(QString::fromStdString(showNextMsg));
    m_downloadPath->setText(QString::fromStdString(downloadPath));
}

void KXHotKeyViewWidget::setRecorderValue(KXHotKeyRecorder recorder, const platform::Value& value) {
    m_recorders[static_cast<int>(recorder)]->setValue(value);
}

void KXHotKeyViewWidget::setDownloadFolderTitles(const std::string& currentPath, const std::string& otherPath) {
    m_popButton->setItemText(0, QString::fromStdString(currentPath));
    m_popButton->setItemText(1, QString::fromStdString(otherPath));
}

void KXHotKeyViewWidget::selectCurrentDownloadFolder() {
    // Listeners to the index change are not told of this reset.
    const QSignalBlocker quiet(m_popButton);
    m_popButton->setCurrentIndex(0);
}

QFileDialog* KXHotKeyViewWidget::folderDialog() const { return m_folderDialog.data(); }

void KXHotKeyViewWidget::chooseFolder(const std::string& startFolder, FolderChosen done) {
    // Closing a dialog that is still open makes it finish as rejected, so the earlier caller gets
    // its empty answer before the new dialog is made.
    if (m_folderDialog) m_folderDialog->close();
    auto* dialog = new QFileDialog(window(), QString(), QString::fromStdString(startFolder));
    // The dialog deletes itself once closed, and the QPointer member then turns null; nothing here
    // has to delete it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    kxUseSharedHeaderSpacer(*dialog);
    m_folderDialog = dialog;
    // One answer per dialog: the chosen folder, or nothing when it was
    // cancelled or closed.
    auto answered = std::make_shared<bool>(false);
    connect(dialog, &QFileDialog::finished, this, [dialog, done, answered](int result) {
        if (*answered) return;
        *answered = true;
        // A cancelled dialog can still list a selected folder, so the result code is tested as
        // well as the list.
        const QStringList chosen = dialog->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty())
            done(chosen.first().toStdString());
        else
            done(std::nullopt);
    });
    // open() returns at once and makes the dialog window-modal; the connection to finished() has
    // to be in place before it.
    dialog->open();
}
