#include "maker/MakerFiles.h"

#include "text/CodePage.h"

namespace sowmere::maker {

namespace {

Text gbk(std::u8string_view utf8) {
    return text::utf8ToLocal(
        std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
}

char foldedAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithIgnoringCase(std::string_view s, std::string_view lowerPrefix) {
    if (s.size() < lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i)
        if (foldedAscii(s[i]) != lowerPrefix[i]) return false;
    return true;
}

}  // namespace

Text updateField(std::string_view notice, UpdateField field) {
    std::u8string_view opening;
    switch (field) {
        case UpdateField::LatestVersion:
            opening = u8"〖最新版本：";
            break;
        case UpdateField::DownloadAddress:
            opening = u8"〖下载地址：";
            break;
        case UpdateField::UpdateContent:
            opening = u8"〖更新内容：";
            break;
    }
    return text::TextBetween(notice, gbk(opening), gbk(u8"〗"));
}

Text contentWithLineBreaks(std::string_view updateContent) {
    return text::replaceText(updateContent, gbk(u8"+换行符+"), "\r\n");
}

Text updateMessage(std::string_view latestVersion, std::string_view updateContent) {
    Text message = gbk(u8"发现最新版本 ");
    message += latestVersion;
    message += gbk(u8" 前往更新\r\n更新内容：\r\n");
    message += updateContent;
    return message;
}

bool isWebAddress(std::string_view address) {
    std::string_view rest;
    if (startsWithIgnoringCase(address, "http://"))
        rest = address.substr(7);
    else if (startsWithIgnoringCase(address, "https://"))
        rest = address.substr(8);
    else
        return false;
    // A host must follow the scheme; blanks and control characters have no place in an address.
    if (rest.empty() || rest.front() == '/') return false;
    for (char c : rest)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    return true;
}

std::string_view displayCut(std::string_view gbk, std::size_t maxBytes) {
    return text::prefixOfWholeCharacters(gbk, maxBytes);
}

}  // namespace sowmere::maker
