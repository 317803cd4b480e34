#include "app/chat/widgets/kxfilechooser.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QUrl>

#include "app/shell/kxtext.h"

KXFileChooser::KXFileChooser(const QString& startFolder, QWidget* parent) : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    setWindowTitle(QString::fromStdString(kxText("Send File")));
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::ExistingFiles);
    setViewMode(QFileDialog::Detail);
    // Wide enough for the names, sizes, kinds and dates of the detail view.
    resize(780, 480);
    setSidebarUrls(places());
    // The places' names readable beside the detail view.
    if (auto* sidebar = findChild<QWidget*>(QStringLiteral("sidebar"))) sidebar->setMinimumWidth(150);
    setDirectory(startFolder.isEmpty() ? defaultFolder() : startFolder);

    auto* box = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    // Qt looks its button up in the box each time it relabels it; gone from
    // the box, it is out of Qt's reach.
    if (QPushButton* open = box ? box->button(QDialogButtonBox::Open) : nullptr) {
        box->removeButton(open);
        delete open;
    }
    m_send = new QPushButton(QString::fromStdString(kxText("Send File")), this);
    m_send->setObjectName(QStringLiteral("sendFileButton"));
    m_send->setDefault(true);
    if (box) box->addButton(m_send, QDialogButtonBox::AcceptRole);  // the box calls accept()

    if (QListView* list = listView())
        connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &KXFileChooser::updateSendButton);
    if (QLineEdit* name = nameField()) connect(name, &QLineEdit::textChanged, this, &KXFileChooser::updateSendButton);
    connect(this, &QFileDialog::directoryEntered, this, &KXFileChooser::updateSendButton);
    updateSendButton();
}

QString KXFileChooser::defaultFolder() {
    const QString documents = QDir::home().filePath(QStringLiteral("Documents"));
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

QList<QUrl> KXFileChooser::places() {
    QList<QUrl> urls{QUrl::fromLocalFile(QDir::homePath())};
    for (const char* name : {"Documents", "Desktop", "Downloads"}) {
        const QString folder = QDir::home().filePath(QLatin1String(name));
        if (QFileInfo(folder).isDir()) urls << QUrl::fromLocalFile(folder);
    }
    urls << QUrl::fromLocalFile(QDir::rootPath());
    return urls;
}

QString KXFileChooser::currentFolder() const { return directory().absolutePath(); }

void KXFileChooser::setCurrentFolder(const QString& folder) { setDirectory(folder); }

QListView* KXFileChooser::listView() const { return findChild<QListView*>(QStringLiteral("listView")); }

QLineEdit* KXFileChooser::nameField() const { return findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }

QFileSystemModel* KXFileChooser::model() const {
    return findChild<QFileSystemModel*>(QStringLiteral("qt_filesystem_model"));
}

void KXFileChooser::selectNames(const QStringList& names) {
    QListView* list = listView();
    QFileSystemModel* files = model();
    if (!list || !files) return;
    QItemSelectionModel* selection = list->selectionModel();
    selection->clearSelection();
    const QDir folder(currentFolder());
    for (const QString& name : names) {
        const QModelIndex index = files->index(folder.filePath(name));
        if (index.isValid()) selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

void KXFileChooser::accept() {
    const QStringList chosen = selectedFiles();
    if (chosen.isEmpty()) return;
    // Return in the name field on the path of one folder goes into it, as
    // in any file dialog; the button sends a selected folder.
    QLineEdit* name = nameField();
    if (chosen.size() == 1 && QFileInfo(chosen.front()).isDir() && name && name->hasFocus() &&
        !name->text().trimmed().isEmpty()) {
        setDirectory(chosen.front());
        name->clear();
        return;
    }
    for (const QString& path : chosen) {
        if (!QFileInfo::exists(path)) {
            // Qt's own warning names the missing file; nothing is chosen.
            QFileDialog::accept();
            return;
        }
    }
    m_chosen.clear();
    for (const QString& path : chosen) m_chosen << QFileInfo(path).absoluteFilePath();
    QDialog::accept();
}

void KXFileChooser::updateSendButton() {
    if (m_send) m_send->setEnabled(!selectedFiles().isEmpty());
}
