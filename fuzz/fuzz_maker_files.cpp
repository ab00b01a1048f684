// The maker's update file and announcement as a hostile server could send them: the fields,
// the message and the shown part never crash, an address handed to the browser is http(s)
// with a host and without a blank or control byte, and what is shown is a prefix of at most
// 64 KiB that does not end inside a two-byte character.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "maker/MakerFiles.h"
#include "text/CodePage.h"

using namespace sowmere;

namespace {

bool startsWithIgnoringCase(std::string_view s, std::string_view lowerPrefix) {
    if (s.size() < lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerPrefix[i]) return false;
    }
    return true;
}

void checkShown(std::string_view whole) {
    const std::string_view shown = maker::displayCut(whole);
    if (shown.size() > maker::kDisplayBytes || whole.substr(0, shown.size()) != shown)
        __builtin_trap();
    if (whole.size() <= maker::kDisplayBytes && shown.size() != whole.size()) __builtin_trap();
    if (shown.size() == whole.size()) return;
    // Cut: walked by characters from the start, the shown part ends on a character boundary,
    // and stops short of the limit only where the next character, two bytes, would not fit.
    std::size_t at = 0;
    while (at < shown.size()) at += static_cast<unsigned char>(shown[at]) >= 0x80 ? 2 : 1;
    if (at != shown.size()) __builtin_trap();
    if (shown.size() != maker::kDisplayBytes &&
        !(shown.size() + 1 == maker::kDisplayBytes &&
          static_cast<unsigned char>(whole[shown.size()]) >= 0x80))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Both files are read up to their first zero byte, as the fetcher gives them.
    const text::Text file =
        text::bytesToText(std::string_view(reinterpret_cast<const char*>(data), size));

    const text::Text version = maker::updateField(file, maker::UpdateField::LatestVersion);
    const text::Text address = maker::updateField(file, maker::UpdateField::DownloadAddress);
    const text::Text content =
        maker::contentWithLineBreaks(maker::updateField(file, maker::UpdateField::UpdateContent));
    for (const text::Text* field : {&version, &address, &content})
        if (field->size() > file.size()) __builtin_trap();

    // Only web addresses with a host reach the browser, the download address itself or that
    // address after "http://".
    if (const auto opened = maker::addressToOpen(address)) {
        const bool secure = startsWithIgnoringCase(*opened, "https://");
        if (!secure && !startsWithIgnoringCase(*opened, "http://")) __builtin_trap();
        if (*opened != address && *opened != "http://" + address) __builtin_trap();
        const std::string_view rest = std::string_view(*opened).substr(secure ? 8 : 7);
        if (rest.empty() || rest.front() == '/') __builtin_trap();
        for (char c : *opened)
            if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) __builtin_trap();
    }

    checkShown(maker::updateMessage(version, content));
    checkShown(file);  // the announcement is shown as it came
    return 0;
}
