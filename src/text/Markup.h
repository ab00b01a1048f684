// Plain text out of a fragment of a result page: tags dropped, character references decoded.
#pragma once

#include <string_view>

#include "text/Text.h"

namespace sowmere::text {

// The text a person reads in a fragment of HTML held in GBK: every tag ("<" up to the next ">")
// is dropped, the character references &amp; &lt; &gt; &quot; &apos; &#39; &nbsp; and the numeric
// ones (&#NNN; &#xHH;) are decoded, and blanks (space, tab, CR, LF, the full-width space) at both
// ends are trimmed. A "<" with no ">" after it stays as it is; so does any other "&". A numeric
// reference to a character GBK lacks, or to no character at all, becomes "?", as the page
// conversion does. Blanks inside the text are kept as the page has them.
Text plainTextOfMarkup(std::string_view gbk);

}  // namespace sowmere::text
