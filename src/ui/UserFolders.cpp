/*
 * Gives the program its name for Qt and the desktop, and turns Qt's standard per-user folders into
 * file-system-encoded byte strings.
 */
#include "ui/UserFolders.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>

namespace sowmere::ui {

void nameProgram() {
    // No organisation name: it would add a folder level (~/.local/share/Org/Sowmere).
    QCoreApplication::setApplicationName(QStringLiteral("Sowmere"));
    QGuiApplication::setDesktopFileName(QStringLiteral("sowmere"));
}

std::string perUserDataDirectory() {
    // AppDataLocation is built from the application name, so nameProgram must run first for this
    // folder to end in Sowmere.
    return QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .toStdString();
}

std::string documentsDirectory() {
    return QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
        .toStdString();
}

}  // namespace sowmere::ui
