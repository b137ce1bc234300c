#pragma once
// The client's message box, asked on the desktop layer: the style bits and
// results of the Windows message box that the client's questions use, with
// the "Don't ask me again" check box reported as a bit of the result.
#include <string>

#include "platform/DesktopUi.h"

namespace xmb {

// Style: the button set in the low 4 bits, then the extensions.
constexpr unsigned kOk = 0x0;
constexpr unsigned kYesNo = 0x4;
constexpr unsigned kSystemModal = 0x1000;
constexpr unsigned kDontAskAgain = 0x1000000;
// Results: the button's id, plus kDontAskAgain when the box was ticked.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;
constexpr int kButtonMask = 0xFFFF;

}  // namespace xmb

// Waits for the answer (see DesktopUi::AskQuestion). Button sets other than
// OK and Yes/No are shown as OK.
int XMessageBox(platform::DesktopUi& ui, const std::string& text, const std::string& caption, unsigned style);
