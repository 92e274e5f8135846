// The plenwick scheme's request paths: percent-decoding, resolution to a file
// under the application root, the content type, and the answer served.
//
// Input: the request path as the scheme hands it over (still encoded).
//
// Properties: a resolved path lies under the root, as text and once links
// are followed (the fixture's links all point inside it), names a regular
// file and holds no ".", ".." or empty component; a path that decodes to a
// "\", NUL or ":" is never served; the answer is 200 with the file's bytes
// exactly when the path resolves, else 404.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "fuzz_support.hpp"
#include "platform/text.hpp"
#include "protocol/site.hpp"

namespace {

namespace fs = std::filesystem;

const fuzz::FixtureFolder& fixture() {
  static const fuzz::FixtureFolder f("site");
  static const bool made = [] {
    f.file("app/index.html", "<p>root</p>");
    f.file("app/main.js", "1");
    f.file("app/sub/index.html", "sub");
    f.file("app/sub/page.HTML", "page");
    f.file("app/a b.txt");
    f.file("app/a+b%.txt");
    f.file("app/\xC3\xA9t\xC3\xA9.svg");
    f.file("app/.well-known/x.json", "{}");
    f.file("app/apps/two/index.html");
    f.folder("app/empty");
    f.link("app/linked.css", "sub/page.HTML");
    f.link("app/linked-dir", "sub");
    f.link("app/dangling.js", "missing.js");
    f.fifo("app/pipe");
    f.file("secret.txt", "beside the root");
    f.file("app-other/index.html", "a sibling");
    f.file("shell.json", "{}");
    return true;
  }();
  (void)made;
  return f;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Captured : platform::SchemeResponder::Impl {
  std::optional<platform::SchemeResponse> response;
  void respond(platform::SchemeResponse r) override {
    PN_FUZZ_CHECK(!response, "answered twice");
    response = std::move(r);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path(fuzz::text(data, size));
  const fs::path root = fixture().root() / "app";
  const auto resolved = protocol::resolve_site_path(root, path);
  const auto decoded = platform::text::percent_decode(path);

  if (resolved) {
    const std::string shown = fuzz::shown(path) + " -> " + fuzz::shown(resolved->string());
    PN_FUZZ_CHECK(decoded && platform::text::is_valid_utf8(*decoded), shown);
    PN_FUZZ_CHECK(decoded->find_first_of(std::string_view("\\\0:", 3)) == std::string::npos, shown);
    const std::string text = resolved->string();
    const std::string prefix = root.string() + "/";
    PN_FUZZ_CHECK(text.compare(0, prefix.size(), prefix) == 0, shown);
    for (const auto& part : fuzz::split(std::string_view(text).substr(prefix.size()), '/'))
      PN_FUZZ_CHECK(!part.empty() && part != "." && part != "..", shown);
    std::error_code ec;
    PN_FUZZ_CHECK(fs::is_regular_file(*resolved, ec), shown);
    const fs::path real = fs::canonical(*resolved, ec);
    PN_FUZZ_CHECK(!ec && fuzz::lexically_within(real.string(), root.string()), shown);
    PN_FUZZ_CHECK(!protocol::content_type(*resolved).empty(), shown);
  }

  auto captured = std::make_shared<Captured>();
  const protocol::Site site = protocol::make_site(root, {{"X-Fuzz", "1"}});
  platform::SchemeRequest request;
  request.method = "GET";
  request.path = path;
  protocol::serve_site_request(site, std::move(request), platform::SchemeResponder(captured));
  PN_FUZZ_CHECK(captured->response.has_value(), "no answer");
  const auto& response = *captured->response;
  PN_FUZZ_CHECK(!response.headers.entries().empty() && response.headers.entries().front().first == "X-Fuzz",
                "the site's headers come first");
  if (resolved) {
    PN_FUZZ_CHECK(response.status == 200, std::to_string(response.status));
    const std::string body(response.body.begin(), response.body.end());
    PN_FUZZ_CHECK(body == file_bytes(*resolved), fuzz::shown(path));
  } else {
    PN_FUZZ_CHECK(response.status == 404, std::to_string(response.status));
  }
  return 0;
}
