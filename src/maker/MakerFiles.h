// The maker's update file and announcement read as text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "text/Text.h"

// The maker's two published files read as text, free of the toolkit so that every front end
// and the fuzz targets can use it: the update file's fields, the update message, which
// addresses may be handed to the browser, and how much of a text is shown.
namespace sowmere::maker {

using text::Text;

// The three fields of the update file, each the text between its opening marker and the first
// "〗" after it; the first occurrence of the marker counts; empty when either is missing.
enum class UpdateField { LatestVersion, DownloadAddress, UpdateContent };
Text updateField(std::string_view notice, UpdateField field);

// The update content with every "+换行符+" standing for a line break (CR LF).
Text contentWithLineBreaks(std::string_view updateContent);

// "发现最新版本 " version " 前往更新\r\n更新内容：\r\n" content.
Text updateMessage(std::string_view latestVersion, std::string_view updateContent);

// What the browser is given for the download address: an http or https address unchanged, an
// address without a scheme ("www.example.com/x", "host:8080") as http, the way a browser's
// address bar takes it; nothing for an empty address, for any other scheme (file:, javascript:,
// mailto: and the like run or read local things) or for an address without a host or with a
// blank or control byte. The update file arrives over plain HTTP and could name anything.
std::optional<Text> addressToOpen(std::string_view downloadAddress);

// The most of a text a label or a message box shows. Far more than either can show; what the
// maker writes is a line or a few. A text of tens of MiB would cost the toolkit gigabytes and
// seconds to lay out, for nothing anyone could read.
inline constexpr std::size_t kDisplayBytes = 64u << 10;

// The longest prefix of a GBK text within `maxBytes` that ends at a character boundary (a
// two-byte character is never split).
std::string_view displayCut(std::string_view gbk, std::size_t maxBytes = kDisplayBytes);

}  // namespace sowmere::maker
