#pragma once
// A chooser for "Send File" that takes files and folders in one selection
// (Qt's own file dialog picks either kind, never both): a list of one
// folder on a QFileSystemModel, several rows selectable, a double click on
// a folder going into it, "Up" to its parent. "Send" accepts the selection
// (paths in the list's order); it is enabled while something is selected.
// Opened with open(), never exec().
#include <QDialog>
#include <QString>
#include <QStringList>

class QFileSystemModel;
class QLabel;
class QListView;
class QPushButton;

class KXFileChooser : public QDialog {
    Q_OBJECT
public:
    explicit KXFileChooser(const QString& startFolder, QWidget* parent = nullptr);

    // The folder shown.
    QString currentFolder() const;
    void setCurrentFolder(const QString& folder);
    // The chosen files and folders, in the order the list shows them.
    QStringList selectedPaths() const;
    // Selects the entries of the shown folder with these names (tests and
    // keyboard users alike end up here through the list's selection).
    void selectNames(const QStringList& names);

    QListView* listView() const { return m_list; }
    QPushButton* sendButton() const { return m_send; }
    QFileSystemModel* model() const { return m_model; }

    // The folder "Send File" starts in: "Documents" in the home folder, or
    // the home folder when there is none.
    static QString defaultFolder();

private:
    void updateButtons();

    QFileSystemModel* m_model = nullptr;
    QListView* m_list = nullptr;
    QLabel* m_path = nullptr;
    QPushButton* m_up = nullptr;
    QPushButton* m_send = nullptr;
};
