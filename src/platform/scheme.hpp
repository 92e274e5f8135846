// Custom URI schemes: requests and their responders.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/bytes.hpp"
#include "platform/headers.hpp"

namespace platform {

class App;

struct SchemeRequest {
  std::string method;  // "GET", "HEAD", "POST", ...
  std::string uri;     // the whole address as the webview sent it
  std::string path;    // the address's path, still percent-encoded, without query
  Headers headers;
  Bytes body;
};

struct SchemeResponse {
  int status = 200;
  Headers headers;  // sent in this order; a name may appear more than once
  Bytes body;
};

// Answers one scheme request exactly once. Copyable; may be answered from any
// thread (the answer is posted to the main loop). A second answer is ignored.
// When the last copy goes away unanswered, the request is answered with 500 so
// the page never waits forever.
class SchemeResponder {
 public:
  struct Impl {
    virtual ~Impl() = default;
    virtual void respond(SchemeResponse response) = 0;
  };
  explicit SchemeResponder(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  void respond(SchemeResponse response) const { impl_->respond(std::move(response)); }

 private:
  std::shared_ptr<Impl> impl_;
};

// Called on the main thread for every request of the scheme, from any webview
// of the application. Must return at once; answer later through the responder.
using SchemeHandler = std::function<void(App&, SchemeRequest, SchemeResponder)>;

}  // namespace platform
