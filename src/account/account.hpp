// The account's shared record. Sign-in and the cloud proxy join it when they
// are built; for now it holds what the setup hook gives it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace account {

// The status every page sees. Absent values are empty / zero with has_* false.
struct AccountStatus {
  std::string state;  // "unknown", "off", "signed_out", "waiting", "signed_in"
  nlohmann::json user;  // AccountUser, or null
  nlohmann::json code;
  nlohmann::json verification_uri;
  nlohmann::json expires_at;
  nlohmann::json reason;
  nlohmann::json message;
};

class Account {
 public:
  Account(std::string site, std::string app_id, std::string client_name, bool enabled)
      : site(std::move(site)), app_id(std::move(app_id)), client_name(std::move(client_name)), enabled(enabled) {
    status_.state = enabled ? "unknown" : "off";
  }

  const std::string site;
  const std::string app_id;
  const std::string client_name;
  const bool enabled;

  AccountStatus status() const {
    std::lock_guard lock(status_mutex_);
    return status_;
  }

 private:
  mutable std::mutex status_mutex_;
  AccountStatus status_;
  std::mutex attempt_mutex_;
  std::uint64_t attempt_ = 0;
};

}  // namespace account
