#include "app/chat/widgets/kxfilechooser.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/shell/kxtext.h"

KXFileChooser::KXFileChooser(const QString& startFolder, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromStdString(kxText("Send File")));
    resize(560, 400);
    m_model = new QFileSystemModel(this);
    m_model->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    m_model->setRootPath(QString());

    m_path = new QLabel(this);
    m_up = new QPushButton(tr("Up"), this);
    m_list = new QListView(this);
    m_list->setModel(m_model);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_send = new QPushButton(QString::fromStdString(kxText("Send File")), this);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    m_send->setDefault(true);

    auto* top = new QHBoxLayout;
    top->addWidget(m_up);
    top->addWidget(m_path, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(m_send);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);

    connect(m_up, &QPushButton::clicked, this, [this] {
        QDir folder(currentFolder());
        if (folder.cdUp()) setCurrentFolder(folder.absolutePath());
    });
    connect(m_list, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        if (m_model->isDir(index)) setCurrentFolder(m_model->filePath(index));
    });
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateButtons(); });
    connect(m_send, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    setCurrentFolder(startFolder.isEmpty() ? defaultFolder() : startFolder);
}

QString KXFileChooser::defaultFolder() {
    const QString documents = QDir::home().filePath(QStringLiteral("Documents"));
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

QString KXFileChooser::currentFolder() const { return m_model->filePath(m_list->rootIndex()); }

void KXFileChooser::setCurrentFolder(const QString& folder) {
    m_list->setRootIndex(m_model->index(QDir(folder).absolutePath()));
    m_list->clearSelection();
    m_path->setText(currentFolder());
    updateButtons();
}

QStringList KXFileChooser::selectedPaths() const {
    QModelIndexList rows = m_list->selectionModel()->selectedIndexes();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList paths;
    for (const QModelIndex& index : rows) {
        if (index.column() == 0 && index.parent() == m_list->rootIndex()) paths << m_model->filePath(index);
    }
    return paths;
}

void KXFileChooser::selectNames(const QStringList& names) {
    QItemSelectionModel* selection = m_list->selectionModel();
    selection->clearSelection();
    const QString folder = currentFolder();
    for (const QString& name : names) {
        const QModelIndex index = m_model->index(QDir(folder).filePath(name));
        if (index.isValid()) selection->select(index, QItemSelectionModel::Select);
    }
}

void KXFileChooser::updateButtons() {
    m_send->setEnabled(!selectedPaths().isEmpty());
    m_up->setEnabled(!QDir(currentFolder()).isRoot());
}
