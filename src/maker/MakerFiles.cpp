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

bool equalsIgnoringCase(std::string_view s, std::string_view lower) {
    return s.size() == lower.size() && startsWithIgnoringCase(s, lower);
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The colon that ends the address's scheme, or npos when it has none. A scheme is a letter
// followed by letters, digits, "+", "-" and "."; "host:8080" names a port, not a scheme.
std::size_t schemeEnd(std::string_view address) {
    if (address.empty() || !isAsciiLetter(address.front())) return std::string_view::npos;
    std::size_t i = 1;
    while (i < address.size() && (isAsciiLetter(address[i]) || isAsciiDigit(address[i]) ||
                                  address[i] == '+' || address[i] == '-' || address[i] == '.'))
        ++i;
    if (i == address.size() || address[i] != ':') return std::string_view::npos;
    std::size_t port = i + 1;
    while (port < address.size() && isAsciiDigit(address[port])) ++port;
    const bool namesPort = port > i + 1 && (port == address.size() || address[port] == '/' ||
                                            address[port] == '?' || address[port] == '#');
    return namesPort ? std::string_view::npos : i;
}

// Whether `rest`, what follows "//", begins with a host: not a path, and not a lone port or
// user part; a letter, digit, non-ASCII byte or "[" of an IPv6 address comes first.
bool startsHost(std::string_view rest) {
    if (rest.empty()) return false;
    const char first = rest.front();
    return isAsciiLetter(first) || isAsciiDigit(first) || first == '[' ||
           static_cast<unsigned char>(first) >= 0x80;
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

std::optional<Text> addressToOpen(std::string_view downloadAddress) {
    if (downloadAddress.empty()) return std::nullopt;
    for (char c : downloadAddress)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
    Text address(downloadAddress);
    if (const std::size_t colon = schemeEnd(downloadAddress); colon != std::string_view::npos) {
        const std::string_view scheme = downloadAddress.substr(0, colon);
        if (!equalsIgnoringCase(scheme, "http") && !equalsIgnoringCase(scheme, "https"))
            return std::nullopt;
        if (downloadAddress.substr(colon + 1, 2) != "//") return std::nullopt;
    } else {
        address = "http://" + address;
    }
    // A host must follow the scheme, in the form a host takes.
    const std::string_view rest = std::string_view(address).substr(address.find("//") + 2);
    return startsHost(rest) ? std::optional<Text>(std::move(address)) : std::nullopt;
}

std::string_view displayCut(std::string_view gbk, std::size_t maxBytes) {
    return text::prefixOfWholeCharacters(gbk, maxBytes);
}

}  // namespace sowmere::maker
