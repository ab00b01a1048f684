// The maker's update file and announcement read as text.
#pragma once

#include <cstddef>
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

// Only an http or https address with a host, and without a blank or control byte, may be
// handed to the browser: the update file arrives over plain HTTP and could name anything.
bool isWebAddress(std::string_view address);

// The most of a text a label or a message box shows. Far more than either can show; what the
// maker writes is a line or a few. A text of tens of MiB would cost the toolkit gigabytes and
// seconds to lay out, for nothing anyone could read.
inline constexpr std::size_t kDisplayBytes = 64u << 10;

// The longest prefix of a GBK text within `maxBytes` that ends at a character boundary (a
// two-byte character is never split).
std::string_view displayCut(std::string_view gbk, std::size_t maxBytes = kDisplayBytes);

}  // namespace sowmere::maker
