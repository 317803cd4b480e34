#include "app/chat/widgets/kxfilechooser.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "app/common/kxformat.h"
#include "app/common/kxtext.h"
#include "app/common/widgets/kxfiledialogheader.h"

KXFileChooser::KXFileChooser(const QString& startFolder, QWidget* parent) : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    setWindowTitle(QString::fromStdString(kxText("Send File")));
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::ExistingFiles);
    setViewMode(QFileDialog::Detail);
    kxUseSharedHeaderSpacer(*this);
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

QStringList KXFileChooser::typedPaths() const {
    QLineEdit* name = nameField();
    const QString text = name ? name->text().trimmed() : QString();
    QStringList names;
    if (text.startsWith(QLatin1Char('"'))) {
        // Several names, each in double quotes, as the dialog writes them.
        const QStringList parts = text.split(QLatin1Char('"'));
        for (qsizetype i = 1; i < parts.size(); i += 2)
            if (!parts[i].isEmpty()) names << parts[i];
    } else if (!text.isEmpty()) {
        names << text;
    }
    const QDir folder(currentFolder());
    QStringList paths;
    for (const QString& typed : names) {
        QString path = typed;
        if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) path.replace(0, 1, QDir::homePath());
        paths << QDir::cleanPath(folder.absoluteFilePath(path));
    }
    return paths;
}

void KXFileChooser::accept() {
    // What the list has selected and what the name field names: the dialog
    // answers only the selection once there is one, and would leave out a
    // typed name that matches nothing.
    QStringList chosen = selectedFiles();
    for (const QString& path : typedPaths())
        if (!chosen.contains(path)) chosen << path;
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
    QStringList missing;
    for (const QString& path : chosen)
        if (!QFileInfo::exists(path)) missing << QFileInfo(path).fileName();
    if (!missing.isEmpty()) {
        // Nothing is sent; the sheet names what is not there.
        const std::string names = missing.join(QStringLiteral(", ")).toStdString();
        auto* sheet = new QMessageBox(
            QMessageBox::Warning, windowTitle(),
            QString::fromStdString(KXFormat::format(kxText("send file %@ not found"), {names})), QMessageBox::Ok, this);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        return;
    }
    m_chosen.clear();
    for (const QString& path : chosen) m_chosen << QFileInfo(path).absoluteFilePath();
    QDialog::accept();
}

void KXFileChooser::updateSendButton() {
    if (m_send) m_send->setEnabled(!selectedFiles().isEmpty());
}
