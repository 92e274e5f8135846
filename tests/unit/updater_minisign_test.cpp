// Minisign checking against keys and signatures made by Debian's minisign.
#include "platform/updater_minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "fake_app.hpp"

namespace {

using namespace platform::updater;
using testing_support::TempDir;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Unlike the install test's helper, this creates no folders; the path must already have its
// parent.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the NUL
  return out;
}

std::string unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                    nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(length);
  return out;
}

// A view over the string's bytes, with no copy; the string must outlive the span.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Two key pairs and a signed file, all made by minisign in a fresh folder.
class Minisign : public ::testing::Test {
 protected:
  // Two fresh key pairs made without a password, and a package of 100000 'p' bytes followed by
  // "end".
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    for (const char* name : {"a", "b"})
      ASSERT_EQ(run("minisign -G -W -p " + dir / (std::string(name) + ".pub") + " -s " +
                    dir / (std::string(name) + ".key")),
                0);
    write_file(dir / "package", std::string(100000, 'p') + "end");
  }

  int run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1 </dev/null").c_str());
  }

  // The base64 of the whole .minisig file, signed with `key`.
  std::string sign(const char* key, const std::string& flags = "") {
    // The file name carries the key name, so a's and b's signatures do not overwrite each other;
    // -t sets the trusted comment checked later.
    const std::string sig = dir / (std::string("package.") + key + ".minisig");
    EXPECT_EQ(run("minisign -S " + flags + " -s " + dir / (std::string(key) + ".key") + " -m " +
                  dir / "package" + " -x " + sig + " -t 'release 9.9.9'"),
              0);
    return base64(read_file(sig));
  }
  std::string pub(const char* key) { return base64(read_file(dir / (std::string(key) + ".pub"))); }

  // Decodes the key, then the signature, then verifies; the first step to fail gives the error.
  platform::Status check(const std::string& key, const std::string& signature, const std::string& data) {
    auto k = decode_public_key(key);
    if (!k) return std::move(k).take_error();
    auto s = decode_signature(signature);
    if (!s) return std::move(s).take_error();
    return verify_signature(*k, *s, bytes(data));
  }

  TempDir dir{"pn-minisign"};
};

// The .minisig text with line `index` passed through `edit`.
std::string edit_line(const std::string& base64_file, std::size_t index,
                      const std::function<std::string(const std::string&)>& edit) {
  std::string text = unbase64(base64_file);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    auto at = text.find('\n', start);
    lines.push_back(text.substr(start, at - start));
    start = at == std::string::npos ? text.size() : at + 1;
  }
  lines.at(index) = edit(lines.at(index));
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return base64(out);
}

TEST_F(Minisign, BothFormsVerify) {
  const std::string data = read_file(dir / "package");
  const std::string prehashed = sign("a");
  // -l makes the legacy form, which signs the data itself rather than its hash.
  const std::string legacy = sign("a", "-l");
  auto decoded = decode_signature(prehashed);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(decoded->prehashed);
  EXPECT_EQ(decoded->trusted_comment, "release 9.9.9");
  EXPECT_FALSE(decode_signature(legacy)->prehashed);
  for (const auto& sig : {prehashed, legacy}) {
    auto verified = check(pub("a"), sig, data);
    EXPECT_TRUE(verified) << verified.error();
  }
}

TEST_F(Minisign, Refusals) {
  const std::string data = read_file(dir / "package");
  const std::string good = sign("a");
  const std::string by_b = sign("b");
  std::string flipped = data;
  // The byte lies inside the run of 'p's, far from both ends.
  flipped[50000] ^= 0x01;
  // The signature of b, carrying a's key id.
  const auto a_id = decode_public_key(pub("a"))->key_id;
  const std::string b_as_a = edit_line(by_b, 1, [&](const std::string& line) {
    std::string raw = unbase64(line);
    // Bytes 2 to 9 of the decoded signature line hold the key id; only these change, so the id
    // matches a while the signature is still b's.
    raw.replace(2, 8, std::string(a_id.begin(), a_id.end()));
    return base64(raw);
  });
  const std::string comment_edited =
      edit_line(good, 2, [](const std::string&) { return std::string("trusted comment: release 9.9.10"); });
  // Twenty characters are too few to decode as a whole global signature.
  const std::string global_cut = edit_line(good, 3, [](const std::string& l) { return l.substr(0, 20); });

  struct Case {
    const char* what;
    std::string key, signature, data;
    const char* error;
  } cases[] = {
      {"another key", pub("a"), by_b, data, "another key"},
      {"another key with the key id rewritten", pub("a"), b_as_a, data, "does not verify"},
      {"one flipped byte", pub("a"), good, flipped, "does not verify"},
      {"one byte more", pub("a"), good, data + "x", "does not verify"},
      {"the trusted comment edited", pub("a"), comment_edited, data, "trusted comment"},
      {"the global signature cut", pub("a"), global_cut, data, "global signature"},
      {"a key that is not base64", "RWQ not base64!", good, data, "not base64"},
      {"a key padded with spaces", " " + pub("a"), good, data, "not base64"},
      {"the key line alone", base64(unbase64(pub("a")).substr(unbase64(pub("a")).find('\n') + 1)), good, data,
       "not a minisign key"},
      {"a key file of nothing", base64(""), good, data, "not a minisign key"},
      {"a signature that is not base64", pub("a"), "%%%", data, "not base64"},
      {"a signature without its trusted comment", pub("a"),
       edit_line(good, 2, [](const std::string&) { return std::string("comment"); }), data,
       "not a minisign signature"},
      {"a signature line of the wrong length", pub("a"),
       edit_line(good, 1, [](const std::string& l) { return l.substr(0, 40); }), data, "cannot be decoded"},
  };
  // Each row needs its words somewhere in the error text, not at its start.
  for (const auto& c : cases) {
    auto result = check(c.key, c.signature, c.data);
    ASSERT_FALSE(result) << c.what;
    EXPECT_NE(result.error().find(c.error), std::string::npos) << c.what << ": " << result.error();
  }
}

}  // namespace
