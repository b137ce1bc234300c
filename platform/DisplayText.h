#pragma once
// Text for the desktop's own displays (notifications, dialogs), which may
// carry a friend's words: D-Bus refuses a string that is not UTF-8 and the
// displays read a subset of HTML markup. The result is valid UTF-8 (a bad
// sequence or a control character other than a line break becomes U+FFFD,
// and a direction control its visible marker, platform/BidiControls.h),
// at most maxBytes long before escaping and cut only between characters,
// with "..." after a cut; with markup, '&', '<', '>', '"' and '\'' are
// written as entities.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

std::string DisplayText(std::string_view text, std::size_t maxBytes, bool markup);

}  // namespace platform
