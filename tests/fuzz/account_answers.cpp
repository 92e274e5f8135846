// The account website's answers as the shell reads them: any bytes as the
// body of an answer, through read_json_body and the user reader after it.
// The first byte picks whether the body came whole.
#include <cstddef>
#include <cstdint>

#include "account/website.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  platform::http::Response answer;
  answer.status = 200;
  if (data[0] & 1) answer.body_error = "the connection was lost";
  answer.body.assign(data + 1, data + size);
  const nlohmann::json body = account::read_json_body(answer);
  if (answer.body_error && !body.is_null()) std::abort();
  const nlohmann::json user = account::user_from_answer(body);
  if (!user.is_object() || user.size() != 2 || !user.contains("email") || !user.contains("name"))
    std::abort();
  (void)user.dump();
  return 0;
}
