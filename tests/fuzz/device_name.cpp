// The device name shown to the account website, from the environment
// (COMPUTERNAME, HOSTNAME) or the file /etc/hostname.
//
// Input (libFuzzer's FuzzedDataProvider): three strings, the values of
// COMPUTERNAME and HOSTNAME and the file's content, then one byte whose low
// three bits say which of them are present.
//
// Properties: the name holds only ASCII letters, digits, "-" and ".", at most
// 40 of them, taken in order from one of the sources; the client name is the
// title, with the name in brackets when there is one.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "main/config.hpp"

namespace {

// True when `name` can be had from `source` by leaving bytes out.
bool taken_from(const std::string& name, const std::optional<std::string>& source) {
  if (!source) return false;
  std::size_t at = 0;
  for (const char c : *source)
    if (at < name.size() && name[at] == c) ++at;
  return at == name.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::optional<std::string> computer = provider.ConsumeRandomLengthString();
  std::optional<std::string> host = provider.ConsumeRandomLengthString();
  std::optional<std::string> file = provider.ConsumeRandomLengthString();
  const std::uint8_t present = provider.ConsumeIntegral<std::uint8_t>();
  if (!(present & 1)) computer.reset();
  if (!(present & 2)) host.reset();
  if (!(present & 4)) file.reset();

  auto env = [&](const char* name) -> std::optional<std::string> {
    const std::string_view n = name;
    if (n == "COMPUTERNAME") return computer;
    if (n == "HOSTNAME") return host;
    PN_FUZZ_CHECK(false, "asked for " + std::string(n));
  };
  int reads = 0;
  auto read_file = [&](const std::filesystem::path& path) {
    PN_FUZZ_CHECK(path == "/etc/hostname", path.string());
    ++reads;
    return file;
  };
  const std::string name = shell::device_name(env, read_file);
  PN_FUZZ_CHECK(reads <= 1, "the file read once at most");
  PN_FUZZ_CHECK(name.size() <= 40, fuzz::shown(name));
  for (const char c : name)
    PN_FUZZ_CHECK(
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.',
        fuzz::shown(name));
  if (!name.empty())
    PN_FUZZ_CHECK(taken_from(name, computer) || taken_from(name, host) || taken_from(name, file),
                  fuzz::shown(name));

  const std::string client = shell::client_name("Brindlemoss", name);
  PN_FUZZ_CHECK(client == (name.empty() ? "Brindlemoss" : "Brindlemoss (" + name + ")"), fuzz::shown(client));
  return 0;
}
