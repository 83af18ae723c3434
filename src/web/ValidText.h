// Whether bytes may be shown back to the browser as text.
#ifndef WEB_VALIDTEXT_H_
#define WEB_VALIDTEXT_H_

#include <string_view>

// True when text is well-formed UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF) and holds no control character other than TAB.
bool isValidText(std::string_view text);

#endif  // WEB_VALIDTEXT_H_
