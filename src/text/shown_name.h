#pragma once

#include <string>
#include <string_view>

// A stored name or link target as a line of text shows it, in a form that cannot pass for
// another name and reads back to the exact bytes. A name that is valid UTF-8, holds no
// control character (U+0000-U+001F, U+007F-U+009F) and no format character (Unicode's
// category Cf: the bidirectional controls U+202A-U+202E and U+2066-U+2069, U+200B-U+200F,
// U+FEFF, the soft hyphen U+00AD...), and does not begin with '"' is shown as stored,
// backslashes included. Any other is shown in double quotes with C escapes: \" \\ \t \n \r;
// \xHH (lower-case) for a byte that is not part of valid UTF-8 and for the other C0 controls
// and DEL; \u{H...} (lower-case hex, no leading zeros) for the C1 controls and the format
// characters.
std::string ShownName(std::string_view bytes);

// ShownName(bytes) appended to `text`.
void AppendShownName(std::string_view bytes, std::string& text);
