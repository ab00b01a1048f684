/*
 * Wraps an OpenCC converter that maps traditional Chinese to simplified. The converter opens once
 * per object and closes in the destructor. toSimplified turns UTF-8 text into simplified form.
 */
#include "segment/ChineseFolding.h"

#include <opencc.h>

#include "segment/Dictionary.h"

namespace sowmere::segment {

ChineseFolding::ChineseFolding() : m_converter(opencc_open(OPENCC_DEFAULT_CONFIG_TRAD_TO_SIMP)) {
    // OpenCC signals a failed open with (opencc_t)-1, not null.
    if (m_converter == reinterpret_cast<void*>(-1)) {
        throw DictionaryError{
            OPENCC_DEFAULT_CONFIG_TRAD_TO_SIMP, 0,
            std::string("cannot open the traditional-to-simplified conversion: ") + opencc_error()};
    }
}

ChineseFolding::~ChineseFolding() { opencc_close(static_cast<opencc_t>(m_converter)); }

std::string ChineseFolding::toSimplified(std::string_view utf8) const {
    char* converted =
        opencc_convert_utf8(static_cast<opencc_t>(m_converter), utf8.data(), utf8.size());
    // When the conversion fails, the input is returned unchanged.
    if (converted == nullptr) return std::string(utf8);
    std::string out(converted);
    opencc_convert_utf8_free(converted);
    return out;
}

}  // namespace sowmere::segment
