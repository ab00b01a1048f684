// Traditional characters folded to simplified, so that 蘋果手機 and 苹果手机 are one keyword.
#pragma once

#include <string>
#include <string_view>

namespace sowmere::segment {

// OpenCC's conversion "t2s" (phrases first, then characters). Opened once; converting is
// read-only. Throws DictionaryError when the conversion's files cannot be opened.
class ChineseFolding {
public:
    ChineseFolding();
    ~ChineseFolding();
    ChineseFolding(const ChineseFolding&) = delete;
    ChineseFolding& operator=(const ChineseFolding&) = delete;

    // `utf8` with traditional characters and phrases in their simplified forms.
    std::string toSimplified(std::string_view utf8) const;

private:
    void* m_converter;
};

}  // namespace sowmere::segment
