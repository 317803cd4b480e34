// Relaunching the running executable as a detached process.
#include "app/shell/kxrelauncher.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <iostream>

void KXProcessRelauncher::relaunch() {
    const QString program = QCoreApplication::applicationFilePath();
    if (!QProcess::startDetached(program, QStringList()))
        std::cerr << "KX relaunch failed: " << program.toStdString() << '\n';
}
