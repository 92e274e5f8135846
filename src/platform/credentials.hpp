// The system's store of secrets: on Linux the Secret Service (libsecret).
// An item is found by two attributes, `service` and `username`, whatever
// other attributes it has (other programs add their own); the secret is
// text.
//
// Every call blocks for a round trip to the store and may be made from any
// thread but the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The secret of an item with both attributes (the first the store finds),
  // or none when there is no such item.
  virtual Result<std::optional<std::string>> lookup(const std::string& service,
                                                    const std::string& username) = 0;

  // Removes every item with both attributes, then stores one item with
  // exactly these two attributes, the label and the secret.
  // Fails with "Couldn't access platform secure storage: {}" when no store
  // answers, and "Platform secure storage failure: {}" for the store's other
  // errors; {} is the store's own text.
  virtual Status store(const std::string& service, const std::string& username, const std::string& label,
                       const std::string& secret) = 0;

  // Removes every item with both attributes; none is not a failure. Fails
  // like store.
  virtual Status clear(const std::string& service, const std::string& username) = 0;
};

// The backend's store (src/platform/<backend>).
std::shared_ptr<CredentialStore> make_system_credential_store();

}  // namespace platform
