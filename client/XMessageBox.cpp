/*
 * Turns style bits into a desktop question and its answer back into a button id.
 */
#include "client/XMessageBox.h"

int XMessageBox(platform::DesktopUi& ui, const std::string& text, const std::string& caption, unsigned style) {
  platform::Question question;
  question.title = caption.empty() ? "Error" : caption;
  question.text = text;
  question.yesNo = (style & 0xF) == xmb::kYesNo;
  question.offerDontAsk = (style & xmb::kDontAskAgain) != 0;
  const platform::QuestionAnswer answer = ui.AskQuestion(question);
  int result = xmb::kIdOk;
  switch (answer.answer) {
    case platform::MessageBoxAnswer::Ok: result = xmb::kIdOk; break;
    case platform::MessageBoxAnswer::Cancel: result = xmb::kIdCancel; break;
    case platform::MessageBoxAnswer::Yes: result = xmb::kIdYes; break;
    case platform::MessageBoxAnswer::No: result = xmb::kIdNo; break;
  }
  // Yes with the box ticked gives 6 | 0x1000000 = 0x1000006, so mask with kButtonMask before
  // comparing ids.
  if (question.offerDontAsk && answer.dontAskAgain) result |= static_cast<int>(xmb::kDontAskAgain);
  return result;
}
