#pragma once
// A reply whose body is built in memory (XML and HTML answers, redirects,
// error pages): the standard headers, one write, then finish.
#include "webui/Response.h"

class TextResponse : public Response {
 public:
  using Response::Response;
  void Start() override;
};
