#pragma once
// What a connection hands each complete request to.
#include <memory>

class Connection;
class Request;
class Response;

class RequestHandler {
 public:
  virtual ~RequestHandler();

  // The reply to send; may be empty (the connection then waits for its time-out).
  virtual std::shared_ptr<Response> HandleRequest(const std::shared_ptr<Connection>& connection,
                                                  const std::shared_ptr<Request>& request) = 0;
};
