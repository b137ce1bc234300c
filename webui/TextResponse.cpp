/*
 * Holds itself alive through the write, then finishes even on error.
 */
#include "webui/TextResponse.h"

void TextResponse::Start() {
  AddStandardHeaders();
  Send([self = shared_from_this()](const boost::system::error_code&, std::size_t) { self->Finish(); });
}
