// The opener plugin: addresses handed to the system's default handler.
#pragma once

#include <memory>
#include <string>

#include "platform/result.hpp"

namespace platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Any thread. Opens the URL with the system's default handler (the default
  // browser for web addresses).
  virtual Status open_url(const std::string& url) = 0;
};

std::shared_ptr<Opener> make_system_opener();

}  // namespace platform
