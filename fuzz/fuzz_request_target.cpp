// The fetcher's clean-up of a request target over any URL: what goes to the HTTP client never
// holds a blank or control byte, keeps the scheme and host as written, ends before any "#",
// and differs from the URL only where such a byte became its percent escape.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/RequestTarget.h"

namespace {

bool blankOrControl(unsigned char c) { return c <= 0x20 || c == 0x7F; }

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const auto result = sowmere::net::requestUrl(url);
    if (!result) return 0;
    const std::string_view sent = *result;
    for (char c : sent)
        if (blankOrControl(static_cast<unsigned char>(c))) __builtin_trap();

    // Scheme and host: everything up to the first "/" or "?" after "://", byte for byte.
    const std::string_view written = url.substr(0, url.find('#'));
    const auto hostStart = written.find("://");
    if (hostStart == std::string_view::npos) __builtin_trap();
    const auto hostEnd = std::min(written.find_first_of("/?", hostStart + 3), written.size());
    if (hostEnd == hostStart + 3) __builtin_trap();  // no host: must have been refused
    if (sent.substr(0, hostEnd) != written.substr(0, hostEnd)) __builtin_trap();

    // The rest: each byte as written, or a blank or control byte as "%XX".
    std::size_t i = hostEnd;
    for (std::size_t j = hostEnd; j < written.size(); ++j) {
        const unsigned char c = static_cast<unsigned char>(written[j]);
        if (blankOrControl(c)) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            if (i + 3 > sent.size() || sent[i] != '%' || !hexDigit(sent[i + 1]) ||
                sent[i + 1] != kHex[c >> 4] || sent[i + 2] != kHex[c & 0x0F])
                __builtin_trap();
            i += 3;
        } else {
            if (i >= sent.size() || sent[i] != written[j]) __builtin_trap();
            ++i;
        }
    }
    if (i != sent.size()) __builtin_trap();
    return 0;
}
