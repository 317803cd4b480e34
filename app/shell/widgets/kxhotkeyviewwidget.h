#pragma once
// The settings' hot-key page: a label and a shortcut recorder for each of
// the three hot keys, and the download folder chooser (the current folder
// and "other...", which opens a folder dialog without blocking). Shows what
// KXHotKeyViewController decides; recorder changes and "other..." go to it.
#include <QPointer>
#include <QWidget>

#include "app/shell/kxhotkeyview.h"

class KXHotKeyViewController;
class KXShortcutRecorder;
class QComboBox;
class QFileDialog;
class QLabel;

class KXHotKeyViewWidget final : public QWidget, public KXHotKeyView {
public:
    explicit KXHotKeyViewWidget(KXHotKeyViewController* controller, QWidget* parent = nullptr);

    void setRowTitles(const std::string& showMain, const std::string& snip, const std::string& showNextMsg,
                      const std::string& downloadPath) override;
    void setRecorderValue(KXHotKeyRecorder recorder, const platform::Value& value) override;
    void setDownloadFolderTitles(const std::string& currentPath, const std::string& otherPath) override;
    void selectCurrentDownloadFolder() override;
    void chooseFolder(const std::string& startFolder, FolderChosen done) override;

    // For tests.
    KXShortcutRecorder* recorder(KXHotKeyRecorder recorder) const { return m_recorders[static_cast<int>(recorder)]; }
    QComboBox* popButton() const { return m_popButton; }
    // The folder dialog while it is open, else null.
    QFileDialog* folderDialog() const;

private:
    KXHotKeyViewController* m_controller;
    QLabel* m_titles[3] = {};
    KXShortcutRecorder* m_recorders[3] = {};
    QLabel* m_downloadPath = nullptr;
    QComboBox* m_popButton = nullptr;
    QPointer<QFileDialog> m_folderDialog;
};
