#pragma once
// The chooser of "Send File": Qt's own file dialog (not the desktop's, so it
// works without a desktop portal) with its places, a detail view with
// sizes, a name field that takes typed paths and several quoted names, and
// hidden files hidden (its context menu shows them).
//
// Qt's dialog chooses files or folders, never both: in the mode for several
// existing files it lets folders be selected beside files, but its own
// accept goes into the first selected folder instead. This dialog keeps
// that mode and accepts what is selected, files and folders alike, with its
// own "Send File" button (Qt's, relabelled "Open" whenever a folder is
// selected, is hidden). A folder is still entered by a double click, by
// Return on its row, and by typing its path (or name) into the name field
// and pressing Return. Names typed into the name field count beside the
// selection; when one of them is not there, a sheet names it and nothing is
// chosen.
//
// Opened with open(), never exec().
#include <QFileDialog>
#include <QString>
#include <QStringList>

class QFileSystemModel;
class QLineEdit;
class QListView;
class QPushButton;

class KXFileChooser : public QFileDialog {
    Q_OBJECT
public:
    explicit KXFileChooser(const QString& startFolder, QWidget* parent = nullptr);

    // The folder shown.
    QString currentFolder() const;
    void setCurrentFolder(const QString& folder);
    // What was chosen when the dialog was accepted: absolute paths of files
    // and folders, in the order they were selected; empty before.
    const QStringList& chosenPaths() const { return m_chosen; }
    // Selects the entries of the shown folder with these names, as clicks
    // with Ctrl held do.
    void selectNames(const QStringList& names);

    QListView* listView() const;
    QLineEdit* nameField() const;
    QPushButton* sendButton() const { return m_send; }
    QFileSystemModel* model() const;

    void accept() override;

    // The folder "Send File" starts in: "Documents" in the home folder, or
    // the home folder when there is none.
    static QString defaultFolder();
    // The places beside the folders: home, its Documents, Desktop and
    // Downloads where they exist, and the file system's root.
    static QList<QUrl> places();

private:
    // The names in the name field (one, or several in double quotes) as
    // absolute paths, relative ones in the shown folder.
    QStringList typedPaths() const;
    void updateSendButton();

    QPushButton* m_send = nullptr;
    QStringList m_chosen;
};
