#include "ui/Dialogs.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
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
    box.setEscapeButton(buttons == Buttons::OkCancel ? QMessageBox::Cancel : QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok;
}

int ToolkitDialogs::choose(std::string_view gbkText, const std::vector<std::string>& gbkButtons) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kTitle), toQt(gbkText),
                    QMessageBox::NoButton, nullptr);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    std::vector<QPushButton*> buttons;
    for (const std::string& caption : gbkButtons) {
        // Action roles keep the buttons in the order given on every desktop.
        buttons.push_back(box.addButton(toQt(caption), QMessageBox::ActionRole));
    }
    if (buttons.empty()) return -1;
    box.setDefaultButton(buttons.front());
    box.setEscapeButton(buttons.back());
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
    }
    return static_cast<int>(buttons.size()) - 1;
}

void ToolkitDialogs::openAddress(std::string_view gbkAddress) {
    QDesktopServices::openUrl(QUrl::fromUserInput(toQt(gbkAddress)));
}

}  // namespace sowmere::ui
