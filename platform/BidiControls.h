#pragma once
// The characters that reorder the text around them when shown: the
// embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069)
// and the marks (U+200E, U+200F, U+061C). In a friend's name they make
// "txt.exe" read as "exe.txt", so whatever shows such a name shows them as
// a visible marker instead.
#include <string>

namespace platform {

bool IsBidiControl(char32_t cp);

// "[U+202E]": what a display shows in place of the control.
std::string BidiControlMarker(char32_t cp);

}  // namespace platform
