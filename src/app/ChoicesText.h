// The main window's remembered choices as the bytes of their file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mining/WindowChoices.h"

namespace sowmere::app {

// The file is GBK text, LF-ended header lines in a fixed order, then the keywords:
//
//   Sowmere window 1
//   sources=100000        one digit per source, 1 for ticked, in the run's order
//   longtail=0
//   delay=1000            the delay box's text, up to kMaxDelayBytes bytes
//   seeds:
//   <the keyword box's text to the end of the file, as the box held it>
//
// Anything else (a missing or unknown line, a digit other than 0 or 1, a delay too long) makes
// the whole file unreadable, so that a damaged file never sets half the window.
inline constexpr std::size_t kMaxDelayBytes = 64;

std::string formatChoices(const mining::WindowChoices& choices);
std::optional<mining::WindowChoices> parseChoices(std::string_view bytes);

}  // namespace sowmere::app
