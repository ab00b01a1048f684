/*
 * Shows the program's message boxes and opens addresses through Qt, turning each GBK text into a
 * Qt string at the call.
 */
#include "ui/Dialogs.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

#include "ui/QtText.h"

namespace sowmere::ui {

namespace {
const char kTitle[] = "\xE6\x8F\x90\xE7\xA4\xBA\xEF\xBC\x9A";  // 提示： in UTF-8
}  // namespace

bool ToolkitDialogs::message(std::string_view gbkText, Buttons buttons) {
    QMessageBox box(
        QMessageBox::NoIcon, QString::fromUtf8(kTitle), toQt(gbkText),
        buttons == Buttons::OkCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok,
        nullptr);
    box.setTextFormat(Qt::PlainText);  // keeps leading blanks and shows markup as typed
    box.setWindowModality(Qt::ApplicationModal);
    box.setDefaultButton(QMessageBox::Ok);
    // Esc and the title-bar close act as this button, so closing an OK/Cancel box answers false,
    // while a box with OK alone answers true.
    box.setEscapeButton(buttons == Buttons::OkCancel ? QMessageBox::Cancel : QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok;
}

void ToolkitDialogs::openAddress(std::string_view gbkAddress) {
    QDesktopServices::openUrl(QUrl::fromUserInput(toQt(gbkAddress)));
}

}  // namespace sowmere::ui
