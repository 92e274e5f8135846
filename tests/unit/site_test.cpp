/*
 * Tests how an application root's files are served over the app's custom scheme. resolve_site_path
 * maps a request path to a regular file under the root or refuses it, content_type picks a type
 * from the extension, and is_internal_url and start_url classify and build in-app URLs. make_site
 * keeps only sendable extra headers, and serve_site_request answers one request through a
 * SchemeResponder. The fixture builds a throwaway root once per suite with odd names, a link, a
 * pipe and a file that cannot be read.
 */
#include "protocol/site.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "build_config.hpp"
#include "fake_app.hpp"

namespace resources {
// The built-in sign-in page, declared here so that served bodies can be compared with it.
extern const std::string_view account_html;
}

namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;

// An application root with a few files, and a file beside it that no request
// may reach.
class SiteFiles : public ::testing::Test {
 protected:
  // Runs once, before every SiteFiles test, all of which share base_ and root_. secret.txt sits in
  // base_, outside the root, so any path that reaches it has escaped.
  static void SetUpTestSuite() {
    base_ = fs::temp_directory_path() / ("pn-site-" + std::to_string(::getpid()));
    root_ = base_ / "app";
    fs::create_directories(root_ / "sub");
    fs::create_directories(root_ / "empty");
    fs::create_directories(root_ / ".hidden");
    write(base_ / "secret.txt", "secret");
    write(root_ / "index.html", "root");
    write(root_ / "sub/index.html", "sub");
    write(root_ / ".hidden/x.txt", "hidden");
    write(root_ / "a b.txt", "space");
    write(root_ / "a+b.txt", "plus");
    write(root_ / "\xC3\xA9.txt", "e");
    write(root_ / "noext", "raw");
    fs::create_directories(root_ / ".shell");
    // A real file at the built-in page's path, so the tests can tell which spellings get the
    // built-in page and which get this file.
    write(root_ / ".shell/account.html", "decoy");
    std::string big(200'000, '\0');
    // Since 7 is odd, i * 7 + 3 taken modulo 256 runs through all 256 byte values, so the
    // 200,000-byte file shows that binary content, NUL included, is served byte for byte.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
    write(root_ / "big.bin", big);
    fs::create_symlink(root_ / "index.html", root_ / "link.html");
    // Resolves as a regular file, yet reading it fails (EIO), for root too.
    fs::create_symlink("/proc/self/mem", root_ / "unreadable.js");
    // A FIFO exists under the root but is not a regular file, so it must not resolve.
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
  }
  static void TearDownTestSuite() { fs::remove_all(base_); }

  static void write(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  static fs::path base_;
  static fs::path root_;
};
fs::path SiteFiles::base_;
fs::path SiteFiles::root_;

TEST_F(SiteFiles, ResolveSitePath) {
  // The path is percent-decoded, then refused if any component is "..", the first one is ".", it
  // holds "\\", NUL or ":", or an escape is malformed or decodes to invalid UTF-8. Empty and
  // repeated slashes collapse and a later "." is skipped. A folder resolves to its index.html only
  // when that file exists.
  struct Case {
    std::string path;
    std::optional<std::string> file;  // relative to the root
  } cases[] = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"/sub", "sub/index.html"},
      {"/sub/", "sub/index.html"},
      {"/empty", std::nullopt},
      {"/empty/", std::nullopt},
      {"///index.html", "index.html"},
      {"/sub//index.html", "sub/index.html"},
      {"/sub/./index.html", "sub/index.html"},
      {"/sub/.", "sub/index.html"},
      {"/.hidden/x.txt", ".hidden/x.txt"},  // a name that begins with "." is a plain name
      {"/link.html", "link.html"},
      {"/a%20b.txt", "a b.txt"},
      {"/a b.txt", "a b.txt"},
      {"/a+b.txt", "a+b.txt"},  // "+" stays "+"
      {"/%C3%A9.txt", "\xC3\xA9.txt"},
      {"/%c3%a9.txt", "\xC3\xA9.txt"},
      {"/missing.html", std::nullopt},
      {"/pipe", std::nullopt},  // not a regular file
      // A leading "." component and ".." anywhere, also encoded.
      {"/./index.html", std::nullopt},
      {"/.", std::nullopt},
      {"/%2e/index.html", std::nullopt},
      {"/../secret.txt", std::nullopt},
      {"/sub/../index.html", std::nullopt},
      {"/%2e%2e/secret.txt", std::nullopt},
      {"/%2E%2E/secret.txt", std::nullopt},
      {"/sub/..", std::nullopt},
      // "\", NUL and ":" in any form.
      {"/sub\\index.html", std::nullopt},
      {"/sub%5Cindex.html", std::nullopt},
      {"/sub%5cindex.html", std::nullopt},
      {std::string("/index.html\0", 12), std::nullopt},
      {"/index.html%00", std::nullopt},
      {"/c:/index.html", std::nullopt},
      {"/c%3A/index.html", std::nullopt},
      {"/index.html%3a", std::nullopt},
      // Malformed escapes and escapes that are not UTF-8.
      {"/index.html%", std::nullopt},
      {"/index.html%4", std::nullopt},
      {"/%zz", std::nullopt},
      {"/%4g", std::nullopt},
      {"/%FF", std::nullopt},
      {"/%C3%28.txt", std::nullopt},
      {"/%C3", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto resolved = protocol::resolve_site_path(root_, c.path);
    if (c.file) {
      ASSERT_TRUE(resolved.has_value()) << c.path;
      EXPECT_EQ(*resolved, root_ / *c.file) << c.path;
    } else {
      // value_or("") prints the unexpected result, so a failure shows which file was reached.
      EXPECT_FALSE(resolved.has_value()) << c.path << " gave " << resolved.value_or("");
    }
  }
}

TEST(SiteContentType, ByExtension) {
  // Matching ignores case and uses only the text after the last "." of the final component.
  // Unknown extensions, "gz" of a double extension, an empty or non-ASCII one and none at all give
  // application/octet-stream.
  struct Case {
    const char* file;
    const char* type;
  } cases[] = {
      {"app.js", "text/javascript; charset=utf-8"},
      {"APP.JS", "text/javascript; charset=utf-8"},
      {"m.Mjs", "text/javascript; charset=utf-8"},
      {"page.HTM", "text/html; charset=utf-8"},
      {"x.map", "application/json; charset=utf-8"},
      {"notes.md", "text/plain; charset=utf-8"},
      {"logo.SVG", "image/svg+xml"},
      {"photo.JPEG", "image/jpeg"},
      {"font.woff2", "font/woff2"},
      {"schema.xsd", "application/xml"},
      {"cmap.bcmap", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"dir.html/file", "application/octet-stream"},  // only the file name counts
      {"/app/.html", "text/html; charset=utf-8"},     // the text after the last "."
      {"x.\xFF", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(protocol::content_type(c.file), c.type) << c.file;
}

TEST(SiteUrls, IsInternalUrl) {
  // Internal means the custom scheme on localhost, blob URLs over it, data: and about:, or http(s)
  // whose host is exactly the app's .localhost name, with any port or user part. Surrounding
  // spaces and backslashes are tolerated. A longer host, a subdomain, the name only in the query
  // or user part, ws, file and the other custom schemes are not internal.
  struct Case {
    const char* url;
    bool internal;
  } cases[] = {
      {"plenwick://localhost/index.html", true},
      {"PLENWICK://LOCALHOST/", true},
      {"blob:plenwick://localhost/5c1e", true},
      {"data:text/html,hello", true},
      {"about:blank", true},
      {"http://plenwick.localhost/", true},
      {"http://plenwick.localhost:8080/x", true},
      {"https://plenwick.localhost/a?b#c", true},
      {"HTTPS://Plenwick.LocalHost/", true},
      {"http://user:pw@plenwick.localhost/", true},
      {"http:\\\\plenwick.localhost\\x", true},
      {"  http://plenwick.localhost/  ", true},
      {"http://plenwick.localhost.example.com/", false},
      {"http://plenwick.localhostx/", false},
      {"http://sub.plenwick.localhost/", false},
      {"http://localhost/", false},
      {"http://example.com/?plenwick.localhost", false},
      {"http://plenwick.localhost@example.com/", false},
      {"ws://plenwick.localhost/", false},
      {"file:///home/user/a.html", false},
      {"pnasset://localhost/index.html", false},
      {"pnipc://localhost/pn_info", false},
      {"https://brindlemoss.app/", false},
      {"javascript:alert(1)", false},
      {"", false},
      {"no scheme", false},
  };
  for (const auto& c : cases) EXPECT_EQ(protocol::is_internal_url(c.url), c.internal) << c.url;
}

TEST(SiteUrls, StartUrl) {
  // start_url resolves "." and "..", encoded ones too, without climbing above the root, and
  // percent-encodes spaces, non-ASCII bytes, braces, double quotes and angle brackets. Single
  // quotes stay, and a "?" inside the fragment is kept as is.
  struct Case {
    const char* path;
    const char* url;
  } cases[] = {
      {"index.html", "plenwick://localhost/index.html"},
      {".shell/account.html", "plenwick://localhost/.shell/account.html"},
      {"apps/x/index.html?search", "plenwick://localhost/apps/x/index.html?search"},
      {"apps/x/index.html?q=a\"b<c>&d='e'", "plenwick://localhost/apps/x/index.html?q=a%22b%3Cc%3E&d='e'"},
      {"apps/x/index.html?", "plenwick://localhost/apps/x/index.html?"},
      {"a b/\xC3\xBC{}.html", "plenwick://localhost/a%20b/%C3%BC%7B%7D.html"},
      {"a/./b/../c", "plenwick://localhost/a/c"},
      {"../index.html", "plenwick://localhost/index.html"},
      {"%2e%2E/x/%2e", "plenwick://localhost/x/"},
      {"dir/", "plenwick://localhost/dir/"},
      {"", "plenwick://localhost/"},
      {"x.html#frag ment", "plenwick://localhost/x.html#frag%20ment"},
      {"x?a#b?c", "plenwick://localhost/x?a#b?c"},
  };
  for (const auto& c : cases) EXPECT_EQ(protocol::start_url(c.path), c.url) << c.path;
}

TEST(SiteUrlsDeathTest, StartUrlRefusesWhatIsNotARelativeReference) {
  // The threadsafe style runs each death check in a freshly started copy of the test binary, not
  // in a plain fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An absolute URL, a network-path reference and invalid UTF-8 each end the process with a
  // message containing "start url".
  EXPECT_DEATH(protocol::start_url("https://example.com/"), "start url");
  EXPECT_DEATH(protocol::start_url("//host/index.html"), "start url");
  EXPECT_DEATH(protocol::start_url("bad\xFF"), "start url");
}

TEST(SiteRecord, DropsHeadersThatCannotBeSent) {
  // A header is dropped when its name is empty or holds a space or parentheses, or when its value
  // holds a control character other than tab. UTF-8 and empty values stay, and the survivors come
  // back sorted by name.
  const protocol::Site site = protocol::make_site("/r", {{"X-Ok", "v"},
                                                         {"Bad Name", "v"},
                                                         {"", "v"},
                                                         {"(x)", "v"},
                                                         {"X-Newline", "a\nb"},
                                                         {"X-Del", "a\x7F"},
                                                         {"X-Tab", "a\tb"},
                                                         {"X-Utf8", "\xC3\xA9"},
                                                         {"X-Empty", ""}});
  EXPECT_EQ(site.headers,
            (Entries{{"X-Empty", ""}, {"X-Ok", "v"}, {"X-Tab", "a\tb"}, {"X-Utf8", "\xC3\xA9"}}));
}

// Recorder keeps every response it gets, so serve can check that exactly one arrived.
class Recorder : public platform::SchemeResponder::Impl {
 public:
  void respond(platform::SchemeResponse response) override { answers.push_back(std::move(response)); }
  std::vector<platform::SchemeResponse> answers;
};

class SiteServe : public SiteFiles {
 protected:
  // One request, answered exactly once.
  platform::SchemeResponse serve(const std::string& method, const std::string& path) {
    auto recorder = std::make_shared<Recorder>();
    platform::SchemeRequest request;
    request.method = method;
    // uri and path are built from the same path, as a real request would carry both.
    request.uri = "plenwick://localhost" + path;
    request.path = path;
    protocol::serve_site_request(site_, std::move(request), platform::SchemeResponder(recorder));
    EXPECT_EQ(recorder->answers.size(), 1u) << method << " " << path;
    // When no answer arrived, a default response lets the remaining checks fail instead of reading
    // an empty vector.
    if (recorder->answers.empty()) return {};
    return std::move(recorder->answers.front());
  }
  static std::string body(const platform::SchemeResponse& r) {
    return std::string(r.body.begin(), r.body.end());
  }

  // A configured Content-Type is not replaced: the answer carries both.
  const Entries extra_{{"Content-Security-Policy", "default-src 'self'"}, {"Content-Type", "x/configured"}};
  // site_ is built per test object, after SetUpTestSuite has set root_.
  const protocol::Site site_{root_, extra_};
};

TEST_F(SiteServe, FileAnswers) {
  // A served file's headers: the configured ones in order, then its content type, then nosniff and
  // no-cache. The configured Content-Type stays beside the real one.
  auto expect_file = [&](const Entries& type) {
    Entries headers = extra_;
    headers.insert(headers.end(), type.begin(), type.end());
    headers.push_back({"X-Content-Type-Options", "nosniff"});
    headers.push_back({"Cache-Control", "no-cache"});
    return headers;
  };
  const Entries html{{"Content-Type", "text/html; charset=utf-8"}};

  auto get = serve("GET", "/");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.headers.entries(), expect_file(html));
  EXPECT_EQ(body(get), "root");

  // HEAD gets GET's headers with an empty body, and POST is served like GET.
  auto head = serve("HEAD", "/sub/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.entries(), expect_file(html));
  EXPECT_TRUE(head.body.empty());

  auto post = serve("POST", "/sub");
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(body(post), "sub");

  auto big = serve("GET", "/big.bin");
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(big.headers.entries(), expect_file({{"Content-Type", "application/octet-stream"}}));
  EXPECT_EQ(body(big), read(root_ / "big.bin"));
}

TEST_F(SiteServe, NotFoundAndUnreadable) {
  // Missing files, folders without index.html, paths leaving the root and malformed escapes all
  // get the same 404 with a plain-text body and no cache or nosniff headers.
  for (const char* path : {"/missing.html", "/empty/", "/../secret.txt", "/%zz"}) {
    auto missing = serve("GET", path);
    EXPECT_EQ(missing.status, 404) << path;
    Entries headers = extra_;
    headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
    EXPECT_EQ(missing.headers.entries(), headers) << path;
    EXPECT_EQ(body(missing), "Not found") << path;
  }

  for (const char* method : {"GET", "HEAD"}) {
    auto unreadable = serve(method, "/unreadable.js");
    EXPECT_EQ(unreadable.status, 500) << method;
    // A file that resolves but cannot be read gives 500 with only the configured headers and no
    // body, for HEAD as for GET.
    EXPECT_EQ(unreadable.headers.entries(), extra_) << method;
    EXPECT_TRUE(unreadable.body.empty()) << method;
  }
}

TEST_F(SiteServe, TheBuiltInSignInPage) {
  const std::string page(resources::account_html);
  // The served page has its {host} placeholder replaced by the account host from the build
  // configuration.
  EXPECT_EQ(page.find("{host}"), std::string::npos);
  EXPECT_NE(page.find(std::string("<title>Sign in to ") + build_config::account_host + "</title>"),
            std::string::npos);

  // Every method gets the whole page, HEAD too, over the file of that name in
  // the root, with only the configured headers and its content type.
  Entries headers = extra_;
  headers.push_back({"Content-Type", "text/html; charset=utf-8"});
  for (const char* method : {"GET", "HEAD", "POST", "PUT", "OPTIONS"}) {
    auto answer = serve(method, "/.shell/account.html");
    EXPECT_EQ(answer.status, 200) << method;
    EXPECT_EQ(answer.headers.entries(), headers) << method;
    EXPECT_EQ(body(answer), page) << method;
  }

  // Any other spelling is a path under the root like any other.
  for (const char* path : {"/%2Eshell/account.html", "/.shell/account%2ehtml", "//.shell/account.html",
                           "/.shell//account.html"}) {
    // These spellings go through the normal file path, so they get the decoy file and the nosniff
    // header the built-in page does not carry.
    auto answer = serve("GET", path);
    EXPECT_EQ(answer.status, 200) << path;
    EXPECT_EQ(body(answer), "decoy") << path;
    EXPECT_EQ(answer.headers.find("X-Content-Type-Options"), std::optional<std::string_view>("nosniff")) << path;
  }
  // Case is kept, a trailing slash makes a folder of it, and another extension is another file;
  // none exists under the root.
  for (const char* path : {"/.shell/ACCOUNT.html", "/.shell/account.html/", "/.shell/account.htm"})
    EXPECT_EQ(serve("GET", path).status, 404) << path;
}

TEST_F(SiteServe, HandlerAnswersFromAThreadOfItsOwn) {
  // FakeApp keeps the Site as managed state, for the handler to reach through the app.
  testing_support::FakeApp app;
  app.manage(std::make_shared<protocol::Site>(site_));

  class Waiter : public platform::SchemeResponder::Impl {
   public:
    void respond(platform::SchemeResponse response) override {
      // The promise carries the status together with the id of the thread that answered.
      answer.set_value({response.status, std::this_thread::get_id()});
    }
    std::promise<std::pair<int, std::thread::id>> answer;
  };
  auto waiter = std::make_shared<Waiter>();
  auto answered = waiter->answer.get_future();
  platform::SchemeRequest request;
  request.method = "GET";
  request.path = "/index.html";
  protocol::site_protocol_handler(app, std::move(request), platform::SchemeResponder(waiter));
  // The 60-second wait bounds a hang; it says nothing about expected speed.
  waiter.reset();  // the request thread holds the responder now

  ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto [status, thread] = answered.get();
  EXPECT_EQ(status, 200);
  // A different thread id shows the answer did not come from the calling thread.
  EXPECT_NE(thread, std::this_thread::get_id());
}

}  // namespace
