#pragma once
// Titling the cancel button of an open panel (a file dialog shown with
// open(), never exec()). A null title gives the button an empty title.
// The dialog is switched to the toolkit's own (non-native) panel, the only
// one whose buttons can be titled.
#include <QString>

class QFileDialog;

class NSOpenPanelExtension {
public:
    NSOpenPanelExtension() = delete;
    static void setCancelButtonTitle(QFileDialog& panel, const QString& title);
};
