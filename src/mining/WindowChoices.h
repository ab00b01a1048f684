#pragma once

#include <array>

#include "text/Text.h"

namespace sowmere::mining {

// What the user set up in the main window and finds again at the next start.
struct WindowChoices {
    text::Text seeds;               // the keyword box's text (GBK, lines ended by CR LF)
    std::array<bool, 6> sources{};  // ticked, in the order the run consults them
    bool longTail = false;
    text::Text delay;  // the delay box's text

    bool operator==(const WindowChoices&) const = default;
};

}  // namespace sowmere::mining
