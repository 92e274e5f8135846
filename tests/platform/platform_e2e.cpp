// End-to-end cases of the GTK backend in the real WebKitGTK: scheme requests,
// the command channel (many commands in flight among them) and its gate, popups, window queries and events, and
// the application's start and end. Run as `platform_e2e <group>`; each group
// is one run of the application in one process.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "harness.hpp"
#include "platform/builder.hpp"
#include "platform/dialogs.hpp"
#include "platform/opener.hpp"

namespace {

using pt::json;
using namespace std::chrono_literals;
using platform::App;
using platform::Window;
using platform::WindowDesc;
using platform::WindowEvent;
using Kind = platform::WindowEvent::Kind;

// ---- The test site: pages by path on the plenwick scheme ------------------------

// Every page reports through report(key, value): a POST to /report on the
// plenwick origin (no-cors, so frames of other origins can report too).
const char* kReportJs = R"(<script>
function report(key, value) {
  return fetch("plenwick://localhost/report", {method: "POST", mode: "no-cors",
    body: JSON.stringify({key, value: value === undefined ? null : value})});
}
function settle(p) {
  return p.then((v) => ({ok: v instanceof Uint8Array ? Array.from(v) : v}),
                (e) => ({err: typeof e === "string" ? e : String(e && e.message || e)}));
}
</script>
)";

using Extra = std::function<bool(platform::SchemeRequest&, platform::SchemeResponder&)>;

// The single site every group serves. The scheme handler reads pages and extra under m on the main
// thread, while the driver thread writes them through page() and set_extra(). reports gathers what
// pages send to /report, and the driver takes those values back out.
struct Site {
  std::mutex m;
  std::map<std::string, std::string> pages;  // path → HTML, the report helper first
  Extra extra;                                // requests a case answers itself
  pt::Reports reports;

  // Each page gets a doctype, a UTF-8 meta tag and kReportJs in front of its body, so report() and
  // settle() are defined before the page's own script runs. Calling it again with the same path
  // replaces the page, and the next request for that path serves the new one.
  void page(const std::string& path, const std::string& body) {
    std::lock_guard lock(m);
    pages[path] = std::string("<!doctype html><meta charset=utf-8>") + kReportJs + body;
  }
};

// A global because site_handler is a plain function handed to the builder. It has no other way to
// reach the pages or the reports.
Site g_site;

// Copies the bytes as they are, with no UTF-8 check, so report bodies and echoed request bodies
// keep every byte.
std::string text(const platform::Bytes& b) { return std::string(b.begin(), b.end()); }

// Builds a response with a single Content-Type header and a byte-for-byte copy of body. Used for
// report answers, 404s, pages and the late download.
platform::SchemeResponse text_response(int status, const std::string& type, const std::string& body) {
  platform::SchemeResponse r;
  r.status = status;
  r.headers.add("Content-Type", type);
  r.body.assign(body.begin(), body.end());
  return r;
}

// Requests are handled in a fixed order. /report comes first, so no extra handler can take a
// report. Next is the case's extra, then the page table, and last a 404 with the body "Not found",
// which scheme_group checks for /missing.
void site_handler(App&, platform::SchemeRequest request, platform::SchemeResponder responder) {
  if (request.path == "/report") {
    // A report body that is not JSON, or lacks "key" or "value", only prints a line to stderr;
    // nothing is added to reports, so the take() waiting on it runs out of time.
    try {
      auto v = json::parse(text(request.body));
      g_site.reports.add(v.at("key").get<std::string>(), v.at("value"));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bad report: %s\n", e.what());
    }
    // The report request is always answered, even when malformed, so the page's fetch settles and
    // its script goes on.
    responder.respond(text_response(200, "text/plain", ""));
    return;
  }
  Extra extra;
  std::string body;
  bool found = false;
  {
    // extra and the page are copied under the lock, and extra is called after the lock is
    // released. This lets extra handlers take their own locks and add reports without holding
    // g_site.m, and lets the driver call set_extra meanwhile.
    std::lock_guard lock(g_site.m);
    extra = g_site.extra;
    if (auto it = g_site.pages.find(request.path); it != g_site.pages.end()) {
      body = it->second;
      found = true;
    }
  }
  // When extra returns true it owns the request: it may answer now, from another thread, much
  // later or never. When it returns false the request falls through to the pages.
  if (extra && extra(request, responder)) return;
  if (!found) {
    responder.respond(text_response(404, "text/plain", "Not found"));
    return;
  }
  responder.respond(text_response(200, "text/html; charset=utf-8", body));
}

// The new handler takes effect from the next request, because site_handler copies extra for each
// request; a call already inside the old copy finishes with it.
void set_extra(Extra e) {
  std::lock_guard lock(g_site.m);
  g_site.extra = std::move(e);
}

// ---- Commands of the test ------------------------------------------------------------

struct Commands {
  // Guards all three vectors below and seen(); the handler appends on its thread while
  // driver-thread checks read.
  std::mutex m;
  // Appended in arrival order before any dispatch, unknown names included. channel_group reads
  // this order to show that t_seq commands reached the handler in the order they were sent.
  std::vector<std::string> names;               // every command that reached the handler
  // Responders of t_hold, kept unanswered until gate_group answers them after their window is
  // destroyed.
  std::vector<platform::CommandResponder> held;  // answered later by a case
  // Filled in step with names; holds an empty string for a command that came with no window.
  std::vector<std::string> windows;             // label of the calling window, per command
  // A linear search over every name seen so far. gate_group uses it to show that a refused command
  // never reached the handler.
  bool seen(const std::string& name) {
    std::lock_guard lock(m);
    return std::find(names.begin(), names.end(), name) != names.end();
  }
};

// A global for the same reason as g_site: command_handler is a plain function with no capture.
Commands g_commands;

// t_spread {i, kind}: answered by kind at once (0), from a worker (1), from
// the blocking pool with an error (2), or held until a batch of kind 3 is in,
// then the batch from a thread each in reverse order, every other one dropped
// unanswered on its thread.
constexpr std::size_t kSpreadBatch = 16;

// The inflight page sends kind = i % 4, so each round of 64 holds 16 of each kind. Kind 3 takes i
// = 3, 7, …, 63, exactly kSpreadBatch, so the last of them releases the whole batch. A missing i
// reads as -1, and a missing kind falls to the held batch.
void spread(App& app, const json& args, const platform::CommandResponder& responder) {
  const int i = args.value("i", -1);
  switch (args.value("kind", -1)) {
    case 0:
      // Answered inside the handler call itself, so this is the main-thread path.
      responder.json(json{{"i", i}, {"by", "main"}});
      return;
    case 1:
      // The responder is copied into the worker task and answered from there after the handler has
      // returned.
      app.spawn([responder, i] { responder.json(json{{"i", i}, {"by", "worker"}}); });
      return;
    case 2:
      // Answered with an error from the blocking pool; the page sees {err: "blocking <i>"} through
      // settle().
      app.spawn_blocking([responder, i] { responder.error("blocking " + std::to_string(i)); });
      return;
    default: {
      // Function statics keep the batch across handler calls and across both rounds; m guards
      // held.
      static std::mutex m;
      static std::vector<std::pair<int, platform::CommandResponder>> held;
      std::lock_guard lock(m);
      held.emplace_back(i, responder);
      // Until the batch is full, each responder just waits here unanswered.
      if (held.size() < kSpreadBatch) return;
      // Walking from the back answers the newest first, and each answer runs on its own detached
      // thread, so answers reach the page out of the order sent.
      for (auto it = held.rbegin(); it != held.rend(); ++it)
        std::thread([i = it->first, responder = std::move(it->second)] {
          if (i % 8 == 3) responder.bytes({static_cast<std::uint8_t>(i)});
          // else: the last copy goes away here, unanswered
        }).detach();
      // The moved-from entries are cleared, so the next round starts a fresh batch of 16.
      held.clear();
    }
  }
}

// Returns false only for a name it does not know; channel_group expects that case to reach the
// page as "Command nope not found". Returning true means the command was taken, whether answered
// at once, later, from another thread, or dropped.
bool command_handler(App& app, platform::CommandRequest request, platform::CommandResponder responder) {
  {
    std::lock_guard lock(g_commands.m);
    g_commands.names.push_back(request.name);
    // A command with no window is recorded as an empty label, keeping windows aligned with names.
    g_commands.windows.push_back(request.window ? request.window->label() : "");
  }
  const std::string& n = request.name;
  if (n == "t_echo") {
    // Returns the parsed arguments, the raw JSON text and the caller's label. An invoke with no
    // arguments is expected to arrive as the object {} with the text "{}".
    responder.json(json{{"args", *request.json()}, {"text", request.json_text}, {"window", request.window->label()}});
  } else if (n == "t_null") {
    responder.null();
  } else if (n == "t_bytes") {
    responder.bytes({0, 1, 2, 255});
  } else if (n == "t_error") {
    responder.error("boom: it broke");
  } else if (n == "t_later") {
    // The copied responder keeps the command open after the handler returns; the page gets 42
    // about 50 ms later.
    app.spawn([responder] {
      std::this_thread::sleep_for(50ms);  // answered well after the handler returned
      responder.json(42);
    });
  } else if (n == "t_drop") {
    // The responder goes away unanswered.
  } else if (n == "t_raw") {
    // has_bytes tells a raw body from a JSON one. For a raw body the x-pn-path header is passed
    // back as sent, still percent-encoded, as the "/tmp/a%20b" check shows.
    json j{{"has_bytes", request.has_bytes()}};
    if (auto* b = request.bytes()) {
      j["bytes"] = *b;
      j["path"] = request.headers.find("x-pn-path").value_or("(none)");
    }
    responder.json(j);
  } else if (n == "t_big") {
    // Echoes a large raw body back, as bytes, from a worker.
    auto body = std::make_shared<platform::Bytes>(std::move(*request.bytes()));
    // The body goes into a shared_ptr so the copyable task can carry it without copying the bytes;
    // it is moved into the answer from a worker.
    app.spawn([responder, body] { responder.bytes(std::move(*body)); });
  } else if (n == "t_spread") {
    // The arguments are the page's {i, kind}; spread explains the four answer paths.
    spread(app, *request.json(), responder);
  } else if (n == "t_hold") {
    // Kept unanswered for gate_group, which closes the calling window before answering.
    std::lock_guard lock(g_commands.m);
    g_commands.held.push_back(responder);
  } else if (n.rfind("t_seq", 0) == 0) {
    // What arrived: a raw body's length, or a JSON body's "pad" length.
    if (auto* b = request.bytes()) responder.json(b->size());
    else responder.json(request.json()->value("pad", std::string()).size());
  } else if (n.rfind("t ", 0) == 0) {
    // Echoes a name that holds a space, a slash and non-ASCII text, showing such names reach the
    // handler unchanged.
    responder.json(n);
  } else {
    // Every unknown name lands here, after it was already recorded in g_commands.
    return false;
  }
  return true;
}

// ---- Helpers -------------------------------------------------------------------------

WindowDesc page_window(const std::string& label, const std::string& url, bool shell_page = true) {
  // The title starts as the label and the inner size is 640×480. Pass shell_page false for a page
  // that should have no window.__pnHost; gate_group's plain window shows it as undefined.
  WindowDesc d;
  d.label = label;
  d.url = url;
  d.title = label;
  d.shell_page = shell_page;
  d.inner_size = platform::LogicalSize{640, 480};
  return d;
}

// Builds the window on the main thread; the log (when given) hears every
// event from the start.
std::shared_ptr<Window> build(App& app, WindowDesc desc, pt::EventLog* log = nullptr) {
  // desc is copied into the main-thread call, and mutable lets it move on into build_window. A
  // failed build, like a loop that has ended, gives nullptr, so callers that build for later use
  // check the result.
  return pt::on_main(app, [&app, desc, log]() mutable -> std::shared_ptr<Window> {
    auto w = app.build_window(std::move(desc));
    if (!w) {
      std::fprintf(stderr, "build_window: %s\n", w.error().c_str());
      return nullptr;
    }
    // The log is attached inside the same main-thread call that built the window, before control
    // returns to the driver.
    if (log) log->attach(*w.value());
    return w.value();
  });
}

// Closes whatever is open; once the loop has ended there is nothing to close.
void close_all(App& app) {
  (void)app.run_on_main([&app] {
    // Called through run_on_main with its result ignored instead of pt::on_main. After the loop
    // has ended that call fails, and on_main would count it as a failed check; main's driver
    // thread calls this after every group.
    for (auto& w : app.windows()) w->close();
  });
}

// A missing report becomes the string "(no report)", so the next PT_CHECK_EQ prints a readable
// mismatch.
json take(const std::string& key) { return g_site.reports.take(key).value_or(json("(no report)")); }

// ---- scheme: requests and answers of a custom scheme -------------------------------------

void scheme_group(App& app) {
  // The request as the page sent it, and the answer as the handler gave it.
  set_extra([&app](platform::SchemeRequest& r, platform::SchemeResponder& responder) {
    // Records what the handler saw as "echo-request", then answers 201 from a detached thread. The
    // answer carries X-Multi twice, which the page is expected to read as "a, b". main records
    // whether the handler ran on the main thread.
    if (r.path.rfind("/echo/", 0) == 0) {
      g_site.reports.add("echo-request", json{{"method", r.method},
                                              {"uri", r.uri},
                                              {"path", r.path},
                                              {"x-test", r.headers.find("x-test").value_or("(none)")},
                                              {"body", text(r.body)},
                                              {"main", app.on_main_thread()}});
      platform::SchemeResponse answer;
      answer.status = 201;
      answer.headers.add("Content-Type", "text/plain; charset=utf-8");
      answer.headers.add("X-One", "1");
      answer.headers.add("X-Multi", "a");
      answer.headers.add("X-Multi", "b");
      // A HEAD answer carries headers only; head-answer expects status 201, X-One, and an empty
      // body.
      if (r.method != "HEAD") {
        const std::string body = "answer:" + text(r.body);
        answer.body.assign(body.begin(), body.end());
      }
      // Answered from another thread.
      std::thread([responder, answer]() mutable { responder.respond(std::move(answer)); }).detach();
      return true;
    }
    // Sixteen /slow/ requests are held at once. The count matches the page's Promise.all of 16,
    // and the all-in-flight report shows every one was pending before any was answered.
    if (r.path.rfind("/slow/", 0) == 0) {
      // Held until all sixteen are in, then answered in reverse order, each
      // from a thread of its own.
      static std::mutex m;
      static std::vector<std::pair<std::string, platform::SchemeResponder>> waiting;
      std::lock_guard lock(m);
      waiting.emplace_back(r.path, responder);
      // Answering in reverse order does not change the page's result, because Promise.all keeps
      // index order; slow-answers must still read "slow /slow/0" through "slow /slow/15".
      if (waiting.size() == 16) {
        g_site.reports.add("all-in-flight", true);
        for (auto it = waiting.rbegin(); it != waiting.rend(); ++it)
          std::thread([path = it->first, responder = it->second] {
            responder.respond(text_response(200, "text/plain", "slow " + path));
          }).detach();
        waiting.clear();
      }
      return true;
    }
    // The page is expected to see a dropped scheme request as status 500.
    if (r.path == "/drop") return true;  // the responder goes away unanswered
    // Any other path, /missing among them, falls through to the page table and from there to the
    // 404.
    return false;
  });

  g_site.page("/scheme.html", R"(<script>
  (async () => {
    const r = await fetch("/echo/a%20b/%C3%A9?q=1#frag", {method: "POST", headers: {"X-Test": "v1"}, body: "hello body"});
    report("echo-answer", {status: r.status, statusText: r.statusText, type: r.headers.get("content-type"),
                           one: r.headers.get("x-one"), multi: r.headers.get("x-multi"), body: await r.text()});
    const h = await fetch("/echo/head", {method: "HEAD"});
    report("head-answer", {status: h.status, one: h.headers.get("x-one"), body: await h.text()});
    const all = await Promise.all(Array.from({length: 16}, (_, i) => fetch("/slow/" + i).then((x) => x.text())));
    report("slow-answers", all);
    const d = await fetch("/drop");
    report("drop-answer", d.status);
    const nf = await fetch("/missing");
    report("missing-answer", {status: nf.status, body: await nf.text()});
  })().catch((e) => report("scheme-error", String(e)));
  </script>)");
  build(app, page_window("main", "plenwick://localhost/scheme.html"));

  // The first echo-request is the POST, since the page awaits it before sending the HEAD.
  auto request = take("echo-request");
  PT_CHECK_EQ(request["method"], json("POST"));
  // The uri is checked only as a prefix, so the check holds whether or not a fragment follows the
  // query.
  PT_CHECK_EQ(request["path"], json("/echo/a%20b/%C3%A9"));  // still percent-encoded, no query
  PT_CHECK(request["uri"].get<std::string>().rfind("plenwick://localhost/echo/a%20b/%C3%A9?q=1", 0) == 0);
  PT_CHECK_EQ(request["x-test"], json("v1"));
  PT_CHECK_EQ(request["body"], json("hello body"));
  // True means the scheme handler was called on the main thread, even though its answer came from
  // another one.
  PT_CHECK_EQ(request["main"], json(true));
  auto answer = take("echo-answer");
  PT_CHECK_EQ(answer["status"], json(201));
  PT_CHECK_EQ(answer["statusText"], json("Created"));
  PT_CHECK_EQ(answer["type"], json("text/plain; charset=utf-8"));
  PT_CHECK_EQ(answer["one"], json("1"));
  PT_CHECK_EQ(answer["multi"], json("a, b"));
  PT_CHECK_EQ(answer["body"], json("answer:hello body"));

  // take() returns the oldest value of a key, so this second echo-request is the HEAD.
  auto head_request = take("echo-request");
  PT_CHECK_EQ(head_request["method"], json("HEAD"));
  auto head = take("head-answer");
  PT_CHECK_EQ(head["status"], json(201));
  PT_CHECK_EQ(head["one"], json("1"));
  PT_CHECK_EQ(head["body"], json(""));

  // Taken before slow-answers: the batch had to be complete before any slow answer could exist.
  PT_CHECK(g_site.reports.take("all-in-flight").has_value());
  auto slow = take("slow-answers");
  PT_CHECK(slow.is_array() && slow.size() == 16);
  // The loop is guarded by is_array, so a missing report fails the size check without indexing
  // into a string.
  for (std::size_t i = 0; slow.is_array() && i < slow.size(); ++i)
    PT_CHECK_EQ(slow[i], json("slow /slow/" + std::to_string(i)));
  PT_CHECK_EQ(take("drop-answer"), json(500));
  PT_CHECK_EQ(take("missing-answer"), (json{{"status", 404}, {"body", "Not found"}}));
  // A thrown error anywhere in the page's chain would have been sent as scheme-error, so zero
  // means every step ran.
  PT_CHECK_EQ(g_site.reports.count("scheme-error"), 0u);

  // The platform's asset origin: the lookup order over the context's table.
  std::mutex titles_mutex;
  std::map<std::string, std::string> titles;
  // Four windows on the asset scheme whose titles show which table key answered. "sub" finds
  // sub.html and "dir" finds dir/index.html, while "missing/deep" and the empty path both fall
  // back to index.html.
  for (std::string path : {"sub", "dir", "missing/deep", ""}) {
    // Not a shell page, and labelled "asset-" plus the path, so the empty path gives the label
    // "asset-".
    auto d = page_window("asset-" + path, "pnasset://localhost/" + path, false);
    d.on_title_change = [&titles_mutex, &titles, path](Window&, const std::string& title) {
      std::lock_guard lock(titles_mutex);
      titles[path] = title;
    };
    build(app, d);
  }
  const bool all_titled = pt::eventually(app, [&] {
    std::lock_guard lock(titles_mutex);
    return titles.size() == 4;
  });
  PT_CHECK(all_titled);
  // Held through the checks below. A title that never arrived reads as an empty string through
  // operator[], and the check shows the mismatch.
  std::lock_guard lock(titles_mutex);
  PT_CHECK_EQ(titles["sub"], std::string("asset sub.html"));
  PT_CHECK_EQ(titles["dir"], std::string("asset dir/index.html"));
  PT_CHECK_EQ(titles["missing/deep"], std::string("asset index.html"));
  PT_CHECK_EQ(titles[""], std::string("asset index.html"));
}

// The asset table of the test context.
std::optional<platform::Bytes> test_asset(std::string_view key) {
  // Only three keys exist, and the title "asset <key>" names the key that was served; any other
  // key gives nullopt.
  static const std::set<std::string> keys = {"index.html", "sub.html", "dir/index.html"};
  if (!keys.count(std::string(key))) return std::nullopt;
  const std::string html = "<!doctype html><title>asset " + std::string(key) + "</title>";
  return platform::Bytes(html.begin(), html.end());
}

// ---- channel: the command channel's answers and bodies --------------------------------

void channel_group(App& app) {
  // One long script. It collects answer shapes into r, then tests __pnHost's property guards,
  // sends a 100 MB round trip, sizes on both sides of 16384 bytes, and five mixed commands whose
  // arrival order is checked. Bad bodies are posted straight to pnipc with fetch, so they skip
  // invoke's own JSON encoding.
  g_site.page("/channel.html", R"(<script>
  (async () => {
    const invoke = window.__pnHost.invoke;
    const r = {};
    r.json = await settle(invoke("t_echo", {a: 1, s: "\u00e9"}));
    r.noArgs = await settle(invoke("t_echo"));
    r.nul = await settle(invoke("t_null"));
    r.bytes = await settle(invoke("t_bytes"));
    r.bytesType = Object.prototype.toString.call(await invoke("t_bytes"));
    r.error = await settle(invoke("t_error"));
    r.later = await settle(invoke("t_later"));
    r.dropped = await settle(invoke("t_drop"));
    r.missing = await settle(invoke("nope"));
    r.raw = await settle(invoke("t_raw", new Uint8Array([9, 8, 7]), {headers: {"x-pn-path": "/tmp/a%20b"}}));
    r.view = await settle(invoke("t_raw", new DataView(new Uint8Array([1, 2, 3, 4, 5]).buffer, 1, 3)));
    r.buffer = await settle(invoke("t_raw", new Uint8Array([5, 6]).buffer));
    r.name = await settle(invoke("t name/\u00e9"));
    const post = async (body) => {
      const res = await fetch("pnipc://localhost/t_echo", {method: "POST", headers: {"Content-Type": "application/json"}, body});
      return {status: res.status, body: JSON.parse(await res.text())};
    };
    r.malformed = await post("{bad");
    r.truncated = await post('{"a": [1, 2');
    r.empty = await post("");
    window.__pnHost = null;
    r.stillThere = typeof window.__pnHost.invoke;
    r.deleted = delete window.__pnHost;
    const desc = Object.getOwnPropertyDescriptor(window, "__pnHost");
    r.writable = desc.writable;
    r.configurable = desc.configurable;
    report("channel", r);

    const size = 100 * 1000 * 1000;
    const big = new Uint8Array(size);
    for (let i = 0; i < size; i += 4096) big[i] = (i / 4096) & 255;
    big[size - 1] = 77;
    const back = await invoke("t_big", big);
    let same = back.length === size && back[size - 1] === 77;
    for (let i = 0; same && i < size; i += 4096) same = back[i] === ((i / 4096) & 255);
    report("big", {length: back.length, same});

    // Raw bodies of the sizes around the first read of a body, byte for byte.
    const sizes = {};
    for (const size of [0, 1, 16383, 16384, 16385, 1 << 20]) {
      const sent = new Uint8Array(size);
      for (let i = 0; i < size; i++) sent[i] = (i * 7 + (i >> 8)) & 255;
      const got = await invoke("t_big", sent);
      sizes[size] = got.length === size && got.every((v, i) => v === sent[i]);
    }
    report("sizes", sizes);

    // Long bodies are read off the main thread, yet no later command
    // overtakes them on the way to the handler.
    const order = [invoke("t_seq raw", new Uint8Array(20 * 1000 * 1000)),
                   invoke("t_seq 1", {}),
                   invoke("t_seq json", {pad: "p".repeat(3 * 1000 * 1000)}),
                   invoke("t_seq 2", {}),
                   invoke("t_seq 3", new Uint8Array(3))];
    report("order", await Promise.all(order));
  })().catch((e) => report("channel-error", String(e)));
  </script>)");
  build(app, page_window("main", "plenwick://localhost/channel.html"));

  // Every later line reads from this one object; a missing report makes each of them fail.
  auto r = take("channel");
  PT_CHECK_EQ(r["json"]["ok"]["args"], (json{{"a", 1}, {"s", "\u00e9"}}));
  PT_CHECK_EQ(r["json"]["ok"]["window"], json("main"));
  // invoke with no arguments arrives as an empty object whose raw text is "{}".
  PT_CHECK_EQ(r["noArgs"]["ok"]["args"], json::object());
  PT_CHECK_EQ(r["noArgs"]["ok"]["text"], json("{}"));
  PT_CHECK_EQ(r["nul"], (json{{"ok", nullptr}}));
  PT_CHECK_EQ(r["bytes"], (json{{"ok", {0, 1, 2, 255}}}));
  PT_CHECK_EQ(r["bytesType"], json("[object Uint8Array]"));
  PT_CHECK_EQ(r["error"], (json{{"err", "boom: it broke"}}));
  PT_CHECK_EQ(r["later"], (json{{"ok", 42}}));
  // The wording the page is expected to see when a responder is destroyed without answering.
  PT_CHECK_EQ(r["dropped"], (json{{"err", "command was dropped without an answer"}}));
  PT_CHECK_EQ(r["missing"], (json{{"err", "Command nope not found"}}));
  PT_CHECK_EQ(r["raw"]["ok"], (json{{"has_bytes", true}, {"bytes", {9, 8, 7}}, {"path", "/tmp/a%20b"}}));
  // The DataView over [1,2,3,4,5] starts at offset 1 with length 3, so only 2, 3 and 4 are sent,
  // not the whole buffer.
  PT_CHECK_EQ(r["view"]["ok"]["bytes"], (json{2, 3, 4}));
  PT_CHECK_EQ(r["buffer"]["ok"]["bytes"], (json{5, 6}));
  PT_CHECK_EQ(r["name"], (json{{"ok", "t name/\u00e9"}}));
  // All three bodies — malformed, cut short, and empty — are expected to get 400 with a message
  // that names the command.
  for (const char* key : {"malformed", "truncated", "empty"}) {
    PT_CHECK_EQ(r[key]["status"], json(400));
    PT_CHECK(r[key]["body"].is_string() &&
             r[key]["body"].get<std::string>().rfind("invalid JSON body for command t_echo: ", 0) == 0);
  }
  // Assigning null and calling delete both failed: the property still holds the function, and it
  // reports as neither writable nor configurable.
  PT_CHECK_EQ(r["stillThere"], json("function"));
  PT_CHECK_EQ(r["deleted"], json(false));
  PT_CHECK_EQ(r["writable"], json(false));
  PT_CHECK_EQ(r["configurable"], json(false));
  // 100 MB each way: slow on a loaded machine, hence the long wait.
  PT_CHECK_EQ(g_site.reports.take("big", 150s).value_or(json()), (json{{"length", 100 * 1000 * 1000}, {"same", true}}));
  // JSON object keys are strings, so the sizes appear as "0" through "1048576" (1 << 20).
  PT_CHECK_EQ(g_site.reports.take("sizes", 60s).value_or(json()),
              (json{{"0", true}, {"1", true}, {"16383", true}, {"16384", true}, {"16385", true}, {"1048576", true}}));
  // Each t_seq answers with its body's size. The JSON {} has no pad and gives 0, while the
  // 3,000,000-character pad gives 3000000, so the values match the order sent.
  PT_CHECK_EQ(g_site.reports.take("order", 60s).value_or(json()), (json{20000000, 0, 3000000, 0, 3}));
  {
    // The handler's arrival order matches the sending order, even though the large raw body was
    // read off the main thread.
    std::vector<std::string> seq;
    std::lock_guard lock(g_commands.m);
    for (const auto& name : g_commands.names)
      if (name.rfind("t_seq", 0) == 0) seq.push_back(name);
    PT_CHECK_EQ(seq, (std::vector<std::string>{"t_seq raw", "t_seq 1", "t_seq json", "t_seq 2", "t_seq 3"}));
  }
  PT_CHECK_EQ(g_site.reports.count("channel-error"), 0u);
}

// ---- inflight: many commands at once, answered from many threads ----------------------

void inflight_group(App& app) {
  // Two rounds of 64 commands in flight at once, each round answered from the
  // main thread, workers, the blocking pool and plain threads, out of order.
  g_site.page("/inflight.html", R"(<script>
  (async () => {
    const invoke = window.__pnHost.invoke;
    for (let round = 0; round < 2; round++) {
      const calls = Array.from({length: 64}, (_, i) => settle(invoke("t_spread", {i, kind: i % 4})));
      report("inflight", await Promise.all(calls));
    }
  })().catch((e) => report("inflight-error", String(e)));
  </script>)");
  // The page sends both rounds by itself; the driver only reads their reports.
  build(app, page_window("main", "plenwick://localhost/inflight.html"));
  // Each round sends one "inflight" report, and take() hands them back oldest first.
  for (int round = 0; round < 2; ++round) {
    auto answers = take("inflight");
    PT_CHECK(answers.is_array() && answers.size() == 64);
    // i % 4 here is the same kind the page sent for command i, so every answer can be checked
    // against its path.
    for (int i = 0; answers.is_array() && i < static_cast<int>(answers.size()); ++i) {
      const json& a = answers[static_cast<std::size_t>(i)];
      switch (i % 4) {
        case 0: PT_CHECK_EQ(a, (json{{"ok", {{"i", i}, {"by", "main"}}}})); break;
        case 1: PT_CHECK_EQ(a, (json{{"ok", {{"i", i}, {"by", "worker"}}}})); break;
        case 2: PT_CHECK_EQ(a, (json{{"err", "blocking " + std::to_string(i)}})); break;
        default: {
          // The single byte arrives as a Uint8Array, which settle() turns into [i]; the other half
          // of kind 3 gets the drop message.
          const json expected = i % 8 == 3 ? json{{"ok", json::array({i})}}
                                           : json{{"err", "command was dropped without an answer"}};
          PT_CHECK_EQ(a, expected);
        }
      }
    }
  }
  PT_CHECK_EQ(g_site.reports.count("inflight-error"), 0u);
}

// ---- gate: who may reach the command channel --------------------------------------------

void gate_group(App& app) {
  // Calls pnipc directly with fetch, without invoke. A network-level failure becomes {failed}, so
  // a refused cross-origin read still produces a report.
  const char* direct = R"(
  async function direct(name) {
    try {
      const res = await fetch("pnipc://localhost/" + name, {method: "POST", headers: {"Content-Type": "application/json"}, body: "{}"});
      return {status: res.status, body: await res.text()};
    } catch (e) { return {failed: String(e)}; }
  })";
  // A frame of another origin inside a shell page, and a popup of the shell
  // page's own origin: neither reaches the handler.
  g_site.page("/frame.html", std::string("<script>") + direct + R"(
    direct("t_from_frame").then((v) => report("frame", v));
  </script>)");
  g_site.page("/popup.html", std::string("<script>") + direct + R"(
    direct("t_from_popup").then((v) => report("popup", {answer: v, host: typeof window.__pnHost}));
  </script>)");
  g_site.page("/gate.html", R"(<iframe src="plenwick://other/frame.html"></iframe><script>
    window.open("plenwick://localhost/popup.html");
    window.__pnHost.invoke("t_echo", {}).then((v) => report("top", v), (e) => report("top", e));
  </script>)");
  // Loaded into a window built with shell_page false, so only a direct fetch can try the channel.
  g_site.page("/plain.html", std::string("<script>") + direct + R"(
    direct("t_from_plain").then((v) => report("plain", {answer: v, host: typeof window.__pnHost}));
  </script>)");
  g_site.page("/other.html", R"(<script>
    settle(window.__pnHost.invoke("t_from_other")).then((v) => report("other", v));
  </script>)");
  // The report is sent right after invoke without waiting for an answer, so it can arrive before
  // the command reaches the handler.
  g_site.page("/hold.html", R"(<script>
    window.__pnHost.invoke("t_hold");
    report("holding", true);
  </script>)");

  auto d = page_window("main", "plenwick://localhost/gate.html");
  // gate.html opens just one popup, so the fixed label popup-0 cannot clash; a failed build
  // refuses the popup by returning nullptr.
  d.on_new_window = [&app](const platform::NewWindowRequest& request) -> std::shared_ptr<Window> {
    WindowDesc p;
    p.label = "popup-0";
    p.url = request.url;
    p.opener = request.opener;
    auto w = app.build_window(p);
    return w ? w.value() : nullptr;
  };
  build(app, d);
  build(app, page_window("plain", "plenwick://localhost/plain.html", false));
  build(app, page_window("other", "plenwick://other/other.html"));

  // The top page's invoke is answered normally, with the empty arguments and the label main.
  PT_CHECK_EQ(take("top"), (json{{"args", json::object()}, {"text", "{}"}, {"window", "main"}}));
  auto frame = take("frame");
  // The answer is refused to the frame (no read across origins), and the
  // handler never saw the command.
  PT_CHECK(frame.contains("failed") || frame["body"] == json("\"Command t_from_frame not allowed by ACL\""));
  PT_CHECK(!g_commands.seen("t_from_frame"));
  auto popup = take("popup");
  // The popup page has no __pnHost, and its direct POST gets 400 with the refusal message.
  PT_CHECK_EQ(popup["host"], json("undefined"));
  PT_CHECK_EQ(popup["answer"], (json{{"status", 400}, {"body", "\"Command t_from_popup not allowed by ACL\""}}));
  PT_CHECK(!g_commands.seen("t_from_popup"));
  auto plain = take("plain");
  PT_CHECK_EQ(plain["host"], json("undefined"));
  PT_CHECK_EQ(plain["answer"], (json{{"status", 400}, {"body", "\"Command t_from_plain not allowed by ACL\""}}));
  // A shell page of another origin has the invoke function but does not pass
  // the gate (nor may it read the refusal, which only the plenwick origin may).
  PT_CHECK(take("other").contains("err"));
  PT_CHECK(!g_commands.seen("t_from_other"));

  // A command whose window is gone before the answer: the late answer is
  // dropped safely, and the channel goes on serving.
  pt::EventLog log;
  // The log is attached from the start, so the Destroyed event cannot be missed.
  auto held = build(app, page_window("held", "plenwick://localhost/hold.html"), &log);
  PT_CHECK(g_site.reports.take("holding").has_value());
  // Waits for the command itself, because "holding" can arrive before t_hold reaches the handler.
  PT_CHECK(pt::eventually(app, [] {
    std::lock_guard lock(g_commands.m);
    return !g_commands.held.empty();
  }));
  // Closed from the driver thread; the wait that follows makes sure the window is gone before the
  // held answers are sent.
  held->close();
  PT_CHECK(log.wait([](const WindowEvent& e) { return pt::is(e, Kind::Destroyed); }).has_value());
  {
    std::lock_guard lock(g_commands.m);
    // Each late answer is sent from its own thread and joined, so it has finished before the next
    // step begins.
    for (auto& responder : g_commands.held) std::thread([responder] { responder.json("too late"); }).join();
    g_commands.held.clear();
  }
  // A new window whose t_null must still be answered with null, which shows the channel keeps
  // working after the late answers.
  g_site.page("/after.html", R"(<script>
    window.__pnHost.invoke("t_null").then((v) => report("after", v), (e) => report("after", e));
  </script>)");
  build(app, page_window("after", "plenwick://localhost/after.html"));
  PT_CHECK_EQ(take("after"), json(nullptr));
}

// ---- popups: window.open, features, titles, navigation ---------------------------------------

void popups_group(App& app) {
  // Shared through a shared_ptr by the title, navigation, new-window and popup-ready handlers and
  // by the driver; m guards every field.
  struct Seen {
    std::mutex m;
    std::vector<std::string> requests;
    std::optional<platform::PopupFeatures> features;
    std::vector<std::pair<std::string, std::string>> titles;  // label, title
    std::vector<std::string> navigations;
  };
  auto seen = std::make_shared<Seen>();
  // Attached only to popup-0, the first popup, so its Resized and Destroyed events come from that
  // one window.
  pt::EventLog popup_log;
  auto title_handler = [seen](Window& w, const std::string& title) {
    std::lock_guard lock(seen->m);
    seen->titles.emplace_back(w.label(), title);
  };

  // Makes three window.open calls: one with position and size features, one to https that the
  // handler refuses, and one with no URL, which arrives at the handler as about:blank.
  g_site.page("/opener.html", R"(<script>
    const w = window.open("plenwick://localhost/popup.html", "", "left=50,top=60,width=400,height=300");
    const refused = window.open("https://refused.invalid/x");
    const empty = window.open();
    report("opened", {popup: w !== null, refused: refused === null, empty: empty !== null});
    document.title = "opener title";
  </script>)");
  g_site.page("/popup.html", R"(<script>
    report("popup-loaded", {href: location.href, host: typeof window.__pnHost, opener: window.opener !== null});
    document.title = "popup title";
  </script>)");

  auto d = page_window("main", "plenwick://localhost/opener.html");
  d.on_title_change = title_handler;
  // Records every URL the top document tries to load and allows only plenwick: ones; the refused
  // https check relies on that.
  d.on_navigation = [seen](const std::string& url) {
    std::lock_guard lock(seen->m);
    seen->navigations.push_back(url);
    return url.rfind("plenwick:", 0) == 0;
  };
  // The counter goes up only for popups that get built. The refused https request returns before
  // it, so the empty window becomes popup-1.
  std::atomic<int> popups{0};
  d.on_new_window = [&app, seen, &popup_log, &popups, title_handler](
                        const platform::NewWindowRequest& request) -> std::shared_ptr<Window> {
    {
      std::lock_guard lock(seen->m);
      seen->requests.push_back(request.url);
    }
    if (request.url.rfind("https:", 0) == 0) return nullptr;
    WindowDesc p;
    p.label = "popup-" + std::to_string(popups++);
    p.url = request.url;
    // The window's own title, set by the desc, as distinct from document.title. The later check
    // expects w->title() to stay "opener's title" while "popup title" reaches only
    // on_title_change.
    p.title = "opener's title";
    p.opener = request.opener;
    p.on_title_change = title_handler;
    const bool first = p.label == "popup-0";
    // Only popup-0 records its features and applies the requested size, so the 400×300 Resized
    // event can come only from there.
    p.on_popup_ready = [seen, first](Window& w, const platform::PopupFeatures& f) {
      if (!first) return;
      {
        std::lock_guard lock(seen->m);
        seen->features = f;
      }
      if (f.size) (void)w.set_inner_size({static_cast<std::uint32_t>(f.size->width), static_cast<std::uint32_t>(f.size->height)});
    };
    auto w = app.build_window(p);
    if (!w) return nullptr;
    if (first) popup_log.attach(*w.value());
    return w.value();
  };
  build(app, d);

  // Expects the features popup to exist, the https one to be refused (null), and the empty one to
  // open.
  PT_CHECK_EQ(take("opened"), (json{{"popup", true}, {"refused", true}, {"empty", true}}));
  auto loaded = take("popup-loaded");
  // A popup of the shell origin gets no __pnHost, yet keeps a non-null window.opener.
  PT_CHECK_EQ(loaded, (json{{"href", "plenwick://localhost/popup.html"}, {"host", "undefined"}, {"opener", true}}));
  {
    std::lock_guard lock(seen->m);
    PT_CHECK_EQ(seen->requests.size(), 3u);
    if (seen->requests.size() == 3) {
      PT_CHECK_EQ(seen->requests[0], std::string("plenwick://localhost/popup.html"));
      PT_CHECK_EQ(seen->requests[1], std::string("https://refused.invalid/x"));
      PT_CHECK_EQ(seen->requests[2], std::string("about:blank"));
    }
    PT_CHECK(seen->features.has_value());
    if (seen->features) {
      PT_CHECK(seen->features->position && seen->features->position->x == 50 && seen->features->position->y == 60);
      PT_CHECK(seen->features->size && seen->features->size->width == 400 && seen->features->size->height == 300);
    }
  }
  // The popup was shown at the size the page asked for.
  PT_CHECK(popup_log.wait([](const WindowEvent& e) {
    // The size the page asked for (width=400, height=300) shows up as a Resized event on the
    // popup.
    return pt::is(e, Kind::Resized) && e.size == platform::Size{400, 300};
  }).has_value());
  auto has_title = [seen](const std::string& label, const std::string& title) {
    std::lock_guard lock(seen->m);
    return std::find(seen->titles.begin(), seen->titles.end(), std::make_pair(label, title)) != seen->titles.end();
  };
  PT_CHECK(pt::eventually(app, [&] { return has_title("main", "opener title") && has_title("popup-0", "popup title"); }));
  // The native title keeps the desc value even after the page set its own document.title.
  PT_CHECK(pt::eventually(app, [&app] {
    auto w = app.window("popup-0");
    return w && w->title().ok() && w->title().value() == "opener's title";
  }));

  // The popup's own window.close() closes its window.
  auto popup = pt::on_main(app, [&app] { return app.window("popup-0"); });
  PT_CHECK(popup != nullptr);
  // The popup closes itself from its own script, called through eval from the driver thread.
  if (popup) popup->eval("window.close()");
  PT_CHECK(popup_log.wait([](const WindowEvent& e) { return pt::is(e, Kind::Destroyed); }).has_value());
  // After Destroyed, looking up the label on the main thread gives nullptr.
  PT_CHECK(pt::on_main(app, [&app] { return app.window("popup-0") == nullptr; }));

  // A refused navigation of the top document leaves the page where it was.
  auto main = pt::on_main(app, [&app] { return app.window("main"); });
  // After 300 ms the page reports where it is. The refused navigation must leave it on
  // opener.html, and the handler must still have seen the https URL.
  main->eval(R"(location.href = "https://blocked.invalid/"; setTimeout(() => report("stayed", location.href), 300);)");
  PT_CHECK_EQ(take("stayed"), json("plenwick://localhost/opener.html"));
  std::lock_guard lock(seen->m);
  PT_CHECK(std::find(seen->navigations.begin(), seen->navigations.end(), "https://blocked.invalid/") !=
           seen->navigations.end());
}

// ---- downloads: the destination handler ------------------------------------------------------

std::string read_file(const std::filesystem::path& p) {
  // Gives "(missing)" for a file that cannot be opened, so the polling checks compare against it
  // and keep waiting. The file is read in 4096-byte chunks until fread returns 0.
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return "(missing)";
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return out;
}

// The download that downloads_group leaves unanswered.
struct LateDownload {
  // Written by the extra handler and the driver, and read by downloads_after once run() has
  // returned; m guards both fields.
  std::mutex m;
  std::optional<platform::SchemeResponder> responder;
  std::string destination;
};
LateDownload g_late_download;

void downloads_group(App& app) {
  // HOME here is the temporary folder that main created, so downloads land in a fresh tree.
  const std::filesystem::path home = std::getenv("HOME");
  const auto target = home / "chosen";
  std::filesystem::create_directories(target);
  {
    std::FILE* f = std::fopen((target / "kept.txt").c_str(), "wb");  // overwritten by the download
    std::fputs("old content", f);
    std::fclose(f);
  }
  // dl() clicks a temporary anchor carrying a download name, which starts a download of href;
  // dl-ready means the helper is defined.
  g_site.page("/dl.html", R"(<script>
    function dl(href, name) {
      const a = document.createElement("a");
      a.href = href;
      a.download = name;
      document.documentElement.appendChild(a);
      a.click();
    }
    window.dl = dl;
    report("dl-ready", true);
  </script>)");
  struct Seen {
    std::mutex m;
    std::vector<platform::DownloadRequest> requests;
  };
  auto seen = std::make_shared<Seen>();
  auto d = page_window("main", "plenwick://localhost/dl.html", false);
  // With the three requests made below: keep.txt is the first request and goes to kept.txt,
  // overwriting "old content"; refused.txt gets nullopt; after.txt is the third and goes to
  // after.txt. Any suggested path ending in /late.txt goes to late.txt.
  d.on_download = [seen, target](Window&, const platform::DownloadRequest& r) -> std::optional<std::string> {
    std::lock_guard lock(seen->m);
    seen->requests.push_back(r);
    if (r.suggested_path.find("refused") != std::string::npos) return std::nullopt;
    if (r.suggested_path.ends_with("/late.txt")) return (target / "late.txt").string();
    return (target / (seen->requests.size() == 1 ? "kept.txt" : "after.txt")).string();
  };
  auto w = build(app, d);
  PT_CHECK(g_site.reports.take("dl-ready").has_value());

  // The data URL decodes %20, so kept.txt must end up holding "hello data".
  w->eval(R"(dl("data:text/plain,hello%20data", "keep.txt"))");
  PT_CHECK(pt::eventually(app, [&] { return read_file(target / "kept.txt") == "hello data"; }));
  w->eval(R"(dl(URL.createObjectURL(new Blob(["no"])), "refused.txt"))");
  // A refused download writes no file, so the only thing to wait for is the handler's second call.
  PT_CHECK(pt::eventually(app, [&] {
    std::lock_guard lock(seen->m);
    return seen->requests.size() == 2;
  }));
  w->eval(R"(dl(URL.createObjectURL(new Blob(["from a blob"])), "after.txt"))");
  PT_CHECK(pt::eventually(app, [&] { return read_file(target / "after.txt") == "from a blob"; }));

  {
    std::lock_guard lock(seen->m);
    PT_CHECK_EQ(seen->requests.size(), 3u);
    if (seen->requests.size() == 3) {
      PT_CHECK(seen->requests[0].source_url.rfind("data:text/plain,hello", 0) == 0);
      // The suggested path is the anchor's download name under $HOME/Downloads.
      PT_CHECK_EQ(seen->requests[0].suggested_path, (home / "Downloads" / "keep.txt").string());
      PT_CHECK(seen->requests[1].source_url.rfind("blob:", 0) == 0);
    }
  }
  // The refused download left no file, neither where it was suggested nor
  // anywhere else under the home folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
    PT_CHECK(entry.path().filename() != "refused.txt");

  // A download of the application's own scheme whose handler answers only
  // once the application has ended (downloads_after answers it).
  set_extra([](platform::SchemeRequest& r, platform::SchemeResponder& responder) {
    // Holds the responder of the late download and never answers it here; downloads_after answers
    // it after the run.
    if (r.path != "/late.txt") return false;
    std::lock_guard lock(g_late_download.m);
    g_late_download.responder = responder;
    return true;
  });
  {
    std::lock_guard lock(g_late_download.m);
    // Recorded for downloads_after, which reads the file there once the late answer is sent.
    g_late_download.destination = (target / "late.txt").string();
  }
  w->eval(R"(dl("plenwick://localhost/late.txt", "late.txt"))");
  // Waits until the request is held. The group then returns, main's driver closes every window,
  // and the loop ends with the download still pending.
  PT_CHECK(pt::eventually(app, [] {
    std::lock_guard lock(g_late_download.m);
    return g_late_download.responder.has_value();
  }));
}

// After the run: the late answer comes from a thread of the handler's own,
// when the application and its run time are gone; the download is still
// written, and nothing touches the application.
void downloads_after(const platform::Result<int>& result) {
  // The run must still end with 0 while a download is pending.
  PT_CHECK(result.ok() && result.value() == 0);
  std::optional<platform::SchemeResponder> responder;
  std::string destination;
  {
    std::lock_guard lock(g_late_download.m);
    // The responder is moved out under the lock; the global's optional is not reset here.
    responder = std::move(g_late_download.responder);
    destination = g_late_download.destination;
  }
  PT_CHECK(responder.has_value());
  if (!responder) return;
  // Answered from a new thread and joined, so the file check that follows sees the finished write.
  std::thread([r = std::move(*responder)] { r.respond(text_response(200, "text/plain", "answered late")); }).join();
  PT_CHECK_EQ(read_file(destination), std::string("answered late"));
}

// ---- windows: queries, actions and events ------------------------------------------------

void windows_group(App& app) {
  // A page with no script, so this window takes no part in reports.
  g_site.page("/win.html", "<p>window</p>");
  pt::EventLog log;
  auto d = page_window("w1", "plenwick://localhost/win.html", false);
  d.title = "first";
  d.inner_size = platform::LogicalSize{640, 480};
  d.position = platform::LogicalPosition{100, 120};
  d.min_inner_size = platform::LogicalSize{300, 200};
  auto w = build(app, d, &log);
  PT_CHECK(w != nullptr);
  if (!w) return;
  // Shorthand for a call on the main thread that waits for its result.
  auto M = [&app](auto fn) { return pt::on_main(app, fn); };

  // The first Resized and Moved events match the desc's 640×480 inner size and its 100,120
  // position.
  PT_CHECK(log.wait([](const WindowEvent& e) { return pt::is(e, Kind::Resized) && e.size == platform::Size{640, 480}; }));
  PT_CHECK(log.wait([](const WindowEvent& e) { return pt::is(e, Kind::Moved) && e.position == platform::Position{100, 120}; }));
  PT_CHECK(M([&] { return w->inner_size().value() == platform::Size{640, 480}; }));
  PT_CHECK(M([&] { return w->outer_position().value() == platform::Position{100, 120}; }));
  PT_CHECK(pt::eventually(app, [&] {
    auto outer = w->outer_size().value(), inner = w->inner_size().value();
    return outer.width >= inner.width && outer.height > inner.height;  // the frame is counted
  }));
  // The monitor reports a scale of 1.0 under Xvfb; the monitor check below expects that single
  // 1920×1080 screen.
  PT_CHECK(M([&] { return w->scale_factor().value() == 1.0; }));
  PT_CHECK(M([&] { return w->is_visible().value(); }));
  PT_CHECK(M([&] { return w->title().value() == "first"; }));
  PT_CHECK(M([&] { return w->set_title("second").ok() && w->title().value() == "second"; }));

  // A second window of a label already open is refused.
  PT_CHECK(M([&app] { return !app.build_window(page_window("w1", "about:blank", false)).ok(); }));

  // Monitors: Xvfb shows one.
  auto monitors = M([&app] { return app.monitors(); });
  // Exactly one monitor, at the origin and 1920×1080; the primary and current monitors must both
  // equal it.
  PT_CHECK_EQ(monitors.size(), 1u);
  if (!monitors.empty()) {
    PT_CHECK(monitors[0].size == (platform::Size{1920, 1080}) && monitors[0].position == (platform::Position{0, 0}));
    PT_CHECK(M([&app] { return app.primary_monitor(); }) == monitors[0]);
    PT_CHECK(M([&] { return w->current_monitor().value(); }) == monitors[0]);
  }

  // Moves and resizes are reported, once each.
  log.clear();
  // The log was cleared just before, so these waits match only events from the new position and
  // size.
  PT_CHECK(M([&] { return w->set_outer_position({300, 200}).ok(); }));
  PT_CHECK(log.wait([](const WindowEvent& e) { return pt::is(e, Kind::Moved) && e.position == platform::Position{300, 200}; }));
  PT_CHECK(M([&] { return w->set_inner_size({500, 400}).ok(); }));
  PT_CHECK(log.wait([](const WindowEvent& e) { return pt::is(e, Kind::Resized) && e.size == platform::Size{500, 400}; }));
  PT_CHECK(pt::eventually(app, [&] { return w->inner_size().value() == platform::Size{500, 400}; }));
  {
    // Counts the events at exactly 500×400 since the clear; a second one would fail the check for
    // exactly one.
    int resized = 0;
    for (const auto& e : log.all()) resized += pt::is(e, Kind::Resized) && e.size == platform::Size{500, 400};
    PT_CHECK_EQ(resized, 1);
  }
  // The smallest inner size holds.
  PT_CHECK(M([&] { return w->set_inner_size({100, 100}).ok(); }));
  // Asking for 100×100 is expected to stop at the 300×200 minimum from the desc.
  PT_CHECK(pt::eventually(app, [&] { return w->inner_size().value() == platform::Size{300, 200}; }));
  // The outer size follows a set outer size, frame included.
  PT_CHECK(M([&] { return w->set_outer_size({700, 500}).ok(); }));
  PT_CHECK(pt::eventually(app, [&] { return w->outer_size().value() == platform::Size{700, 500}; }));

  // Maximize and back.
  log.clear();
  PT_CHECK(M([&] { return w->maximize().ok(); }));
  PT_CHECK(pt::eventually(app, [&] { return w->is_maximized().value(); }));
  // A width over 1800 on the 1920-wide screen shows the window filled it.
  PT_CHECK(log.wait([](const WindowEvent& e) { return pt::is(e, Kind::Resized) && e.size.width > 1800; }));
  PT_CHECK(M([&] { return w->unmaximize().ok(); }));
  PT_CHECK(pt::eventually(app, [&] { return !w->is_maximized().value(); }));

  // Fullscreen and back.
  PT_CHECK(M([&] { return w->set_fullscreen(true).ok(); }));
  // In fullscreen the inner size equals the whole 1920×1080 monitor.
  PT_CHECK(pt::eventually(app, [&] { return w->is_fullscreen().value() && w->inner_size().value() == platform::Size{1920, 1080}; }));
  PT_CHECK(M([&] { return w->set_fullscreen(false).ok(); }));
  PT_CHECK(pt::eventually(app, [&] { return !w->is_fullscreen().value(); }));

  // Decorations.
  PT_CHECK(M([&] { return w->is_decorated().value(); }));
  // Switched off and checked, then switched back on, so the later steps run on a decorated window
  // again.
  PT_CHECK(M([&] { return w->set_decorated(false).ok() && !w->is_decorated().value(); }));
  PT_CHECK(M([&] { return w->set_decorated(true).ok(); }));

  // A hidden window, shown later; a maximized one; focus moves between them.
  pt::EventLog log2;
  auto hidden_desc = page_window("w2", "plenwick://localhost/win.html", false);
  hidden_desc.visible = false;
  // Built hidden with its own log, so the focus events of the two windows can be told apart.
  auto w2 = build(app, hidden_desc, &log2);
  PT_CHECK(M([&] { return !w2->is_visible().value(); }));
  PT_CHECK(M([&] { return w2->show().ok() && w2->is_visible().value(); }));
  PT_CHECK(M([&] { return w->focus().ok(); }));
  PT_CHECK(pt::eventually(app, [&] { return w->is_focused().value(); }));
  PT_CHECK(M([&] { return w2->focus().ok(); }));
  // Focus has moved: w2 has it and w no longer does; the two logs must show the matching gained
  // and lost events.
  PT_CHECK(pt::eventually(app, [&] { return w2->is_focused().value() && !w->is_focused().value(); }));
  PT_CHECK(log2.wait([](const WindowEvent& e) { return pt::is(e, Kind::Focused) && e.focused; }));
  PT_CHECK(log.wait([](const WindowEvent& e) { return pt::is(e, Kind::Focused) && !e.focused; }));

  auto maxed_desc = page_window("w3", "plenwick://localhost/win.html", false);
  maxed_desc.maximized = true;
  // The desc's maximized flag alone must leave the window maximized.
  auto w3 = build(app, maxed_desc);
  PT_CHECK(pt::eventually(app, [&] { return w3->is_maximized().value(); }));

  // Script evaluation from another thread.
  g_site.page("/eval.html", "<script>report('eval-ready', true)</script>");
  auto w4 = build(app, page_window("w4", "plenwick://localhost/eval.html", false));
  PT_CHECK(g_site.reports.take("eval-ready").has_value());
  // eval from a plain thread that is joined at once. The setTimeout 0 defers the report, which
  // must be 6 × 7 = 42.
  std::thread([w4] { w4->eval("setTimeout(() => report('eval', 6 * 7), 0)"); }).join();
  PT_CHECK_EQ(take("eval"), json(42));
  // The four labels come back in the order the windows were built.
  PT_CHECK(M([&app] {
    std::vector<std::string> labels;
    for (auto& x : app.windows()) labels.push_back(x->label());
    return labels == std::vector<std::string>{"w1", "w2", "w3", "w4"};
  }));

  // Closing: asked first, then gone; the object stays and answers errors.
  // Asked twice before the first request is delivered, it closes once, and
  // nothing reaches the destroyed window afterwards (GTK would warn of it).
  log.clear();
  // Two closes on one thread, one right after the other; the checks below expect one
  // CloseRequested in all.
  std::thread([w] {
    w->close();
    w->close();
  }).join();
  auto asked = log.wait([](const WindowEvent& e) { return pt::is(e, Kind::CloseRequested); });
  auto destroyed = log.wait([](const WindowEvent& e) { return pt::is(e, Kind::Destroyed); });
  PT_CHECK(asked && destroyed);
  // Waits a while, then runs an empty main-thread call, so work queued before it has run before
  // the log is read.
  std::this_thread::sleep_for(200ms);
  pt::on_main(app, [] {});
  auto events = log.all();
  // Destroyed must be the last event: nothing may be logged for the window after it.
  PT_CHECK(!events.empty() && pt::is(events.back(), Kind::Destroyed));
  PT_CHECK_EQ(std::count_if(events.begin(), events.end(), [](const WindowEvent& e) { return pt::is(e, Kind::CloseRequested); }), 1);
  // The object outlives its window: is_open is false, and every query and setter returns an error.
  PT_CHECK(!w->is_open());
  PT_CHECK(M([&] { return !w->title().ok() && !w->inner_size().ok() && !w->set_title("x").ok(); }));
  // Only w1 is gone; w2, w3 and w4 remain.
  PT_CHECK(M([&app] { return app.window("w1") == nullptr && app.windows().size() == 3; }));

  // A transient window is built over an open parent; a closed parent refuses
  // it, and no window is left behind.
  auto child = page_window("w5", "plenwick://localhost/win.html", false);
  // w2 is still open, so the transient child is built.
  child.parent = w2;
  PT_CHECK(build(app, child) != nullptr);
  auto orphan = page_window("w6", "plenwick://localhost/win.html", false);
  // w was closed above, so building fails with the message naming w1, and no w6 is registered.
  orphan.parent = w;
  PT_CHECK(M([&] {
    auto built = app.build_window(orphan);
    return !built.ok() && built.error() == "the window `w1` is closed" && app.window("w6") == nullptr;
  }));
}

// ---- lifecycle: plugins, setup, the task run time, the end of the loop --------------------

std::vector<std::string> g_order;  // main thread only
// note() is also called from the driver thread (the "closing" entry), so every write and the
// checks after run() take this mutex.
std::mutex g_order_mutex;
void note(const std::string& what) {
  std::lock_guard lock(g_order_mutex);
  g_order.push_back(what);
}

// What a task that waits for the main thread got when the loop had ended.
std::optional<std::string> g_late_call;
// Guards g_late_call, which the late task writes from a worker and the lifecycle check reads after
// run().
std::mutex g_late_mutex;

// Records each hook in g_order. fails makes init return the failure "<name> broke". late_task
// starts a task in on_exit that runs after the loop has ended.
struct RecordingPlugin final : platform::Plugin {
  explicit RecordingPlugin(std::string n, bool fails = false, bool late_task = false)
      : n_(std::move(n)), fails_(fails), late_task_(late_task) {}
  std::string name() const override { return n_; }
  platform::Status init(App& app) override {
    // Adds "(with windows)" if any window is open, so the expected order also shows that init and
    // exit run with no windows.
    note(n_ + " init" + (app.windows().empty() ? "" : " (with windows)"));
    if (fails_) return platform::fail(n_ + " broke");
    return platform::ok();
  }
  void on_window_ready(App&, Window& w) override { note(n_ + " ready " + w.label()); }
  void on_exit(App& app) override {
    note(n_ + " exit" + (app.windows().empty() ? "" : " (with windows)"));
    if (!late_task_) return;
    // The loop has ended: a task that now waits for the main thread must be
    // told at once, and a plain post must be refused (its closure freed).
    // Queued tasks are dropped at the end, so wait until this one runs.
    auto started = std::make_shared<std::promise<void>>();
    // on_exit blocks on this future until the task has started, so the task cannot be among the
    // queued tasks dropped at the end.
    auto running = started->get_future();
    // The task sleeps 50 ms so its post and run_on_main come after on_exit has returned. The
    // expected record is "refused, freed, the application has ended": post returned false, the
    // closure holding token was destroyed, so alive expired, and run_on_main's error is the last
    // part.
    app.spawn([&app, started] {
      started->set_value();
      std::this_thread::sleep_for(50ms);
      auto token = std::make_shared<int>(0);
      std::weak_ptr<int> alive = token;
      const bool posted = app.post([token] {});
      token.reset();
      auto waited = app.run_on_main([] { return 1; });
      std::lock_guard lock(g_late_mutex);
      g_late_call = std::string(posted ? "posted" : "refused") + (alive.expired() ? ", freed" : ", kept") + ", " +
                    (waited ? "ran" : waited.error());
    });
    running.wait();
  }
  // The name given to the constructor, which name() returns and every note uses.
  std::string n_;
  // Makes init fail, which plugin-fails uses to stop the start.
  bool fails_;
  // Starts the late task in on_exit, which the lifecycle group's "second" plugin uses.
  bool late_task_;
};

void lifecycle_group(App& app) {
  // The task run time: workers and the blocking pool are not the main thread;
  // blocking() from a worker gets its answer.
  std::promise<json> done;
  // From a worker: on_main_thread must be false, and blocking() must run its job off the main
  // thread too, returning 7 and not -1.
  app.spawn([&app, &done] {
    const bool worker_main = app.on_main_thread();
    const int value = app.blocking([&app] { return app.on_main_thread() ? -1 : 7; });
    done.set_value(json{{"worker_main", worker_main}, {"value", value}});
  });
  auto f = done.get_future();
  // Gives the task up to kWait to finish before its result is read.
  PT_CHECK(f.wait_for(pt::kWait) == std::future_status::ready);
  PT_CHECK_EQ(f.get(), (json{{"worker_main", false}, {"value", 7}}));

  // Posts from one thread run in order on the main thread.
  auto order = std::make_shared<std::vector<int>>();
  // 200 posts from the driver thread; each appends its index on the main thread, where the wait's
  // check also runs.
  for (int i = 0; i < 200; ++i) app.post([order, i] { order->push_back(i); });
  PT_CHECK(pt::eventually(app, [order] { return order->size() == 200; }));
  bool in_order = true;
  for (int i = 0; i < 200; ++i) in_order = in_order && (*order)[static_cast<std::size_t>(i)] == i;
  PT_CHECK(in_order);

  // The resource folder holds the test binary. The config folder is main's XDG_CONFIG_HOME plus
  // the identifier, and args[1] is the group name.
  PT_CHECK(app.resource_dir().has_value() && std::filesystem::exists(*app.resource_dir() / "platform_e2e"));
  PT_CHECK(app.app_config_dir() == std::filesystem::path("/tmp/pn-config-test/test.platform"));
  PT_CHECK(app.args().size() == 2 && app.args()[1] == "lifecycle");

  // Two windows, each giving a ready note from both plugins. "closing" is noted just before
  // close_all, which lets the expected order place the exit notes after it.
  build(app, page_window("a", "about:blank", false));
  build(app, page_window("b", "about:blank", false));
  note("closing");
  close_all(app);
}

// ---- Groups and the program -----------------------------------------------------------------

struct Group {
  // Empty for setup-fails and plugin-fails: no driver thread starts, and the run ends in the setup
  // hook or earlier.
  std::function<void(App&)> drive;
  // Runs in main after the scheme, opener and command handler are set, just before run().
  std::function<void(platform::Builder&)> configure;  // plugins
  // A failed status is returned from the setup hook unchanged, before any driver starts.
  std::function<platform::Status(App&)> setup;        // runs first in the setup hook
  // Given run()'s result after the driver is joined, for a group whose run does not end with a
  // plain 0.
  std::function<void(const platform::Result<int>&)> after;  // none: the run must end with 0
};

// Built once on first use; main calls it both to check argv[1] and to fetch the group, whose
// reference stays valid for the whole process.
const std::map<std::string, Group>& groups() {
  static const std::map<std::string, Group> all = {
      {"scheme", {scheme_group, nullptr, nullptr, nullptr}},
      {"channel", {channel_group, nullptr, nullptr, nullptr}},
      {"inflight", {inflight_group, nullptr, nullptr, nullptr}},
      {"gate", {gate_group, nullptr, nullptr, nullptr}},
      {"popups", {popups_group, nullptr, nullptr, nullptr}},
      {"windows", {windows_group, nullptr, nullptr, nullptr}},
      {"downloads", {downloads_group, nullptr, nullptr, downloads_after}},
      {"lifecycle",
       {lifecycle_group,
        [](platform::Builder& b) {
          b.plugin(std::make_shared<RecordingPlugin>("first"));
          b.plugin(std::make_shared<RecordingPlugin>("second", false, true));
          b.plugin(std::make_shared<RecordingPlugin>("first"));  // replaces the earlier one, in its place
        },
        [](App& app) {
          // Appears after both init notes and before any ready note in the expected order.
          note(std::string("setup") + (app.windows().empty() ? "" : " (with windows)"));
          return platform::ok();
        },
        [](const platform::Result<int>& r) {
          PT_CHECK(r.ok() && r.value() == 0);
          std::lock_guard lock(g_order_mutex);
          // Plugins init in the order they were added, with the replaced "first" still first; then
          // the setup hook; then a ready note from each plugin for each window; then the driver's
          // "closing"; then the exit notes in the same plugin order.
          const std::vector<std::string> expected = {"first init", "second init", "setup",       "first ready a",
                                                     "second ready a", "first ready b", "second ready b", "closing",
                                                     "first exit",  "second exit"};
          PT_CHECK(g_order == expected);
          // Printed whether or not the check passed, so a failed run shows the actual order.
          for (const auto& o : g_order) std::fprintf(stderr, "  %s\n", o.c_str());
          // The run time was joined before run() returned, so the task is done.
          std::lock_guard late(g_late_mutex);
          PT_CHECK_EQ(g_late_call.value_or("(the task did not finish)"),
                      std::string("refused, freed, the application has ended"));
        }}},
      {"setup-fails",
       {nullptr,
        [](platform::Builder& b) {
          b.plugin(std::make_shared<RecordingPlugin>("p"));
        },
        [](App& app) -> platform::Status {
          // The window is built, so "p ready main" appears, and then setup fails anyway. run()
          // must return that error, and p must get no exit note.
          auto w = app.build_window(page_window("main", "about:blank", false));
          if (!w) return platform::fail("could not build");
          return platform::fail("the window main could not be created");
        },
        [](const platform::Result<int>& r) {
          PT_CHECK(!r.ok() && r.error() == "the window main could not be created");
          std::lock_guard lock(g_order_mutex);
          PT_CHECK((g_order == std::vector<std::string>{"p init", "p ready main"}));
        }}},
      {"plugin-fails",
       {nullptr,
        [](platform::Builder& b) {
          // "bad" fails in init, so "later" never inits and setup never runs; the order holds only
          // the two init notes, and run() returns "bad broke".
          b.plugin(std::make_shared<RecordingPlugin>("good"));
          b.plugin(std::make_shared<RecordingPlugin>("bad", true));
          b.plugin(std::make_shared<RecordingPlugin>("later"));
        },
        [](App&) {
          note("setup");
          return platform::ok();
        },
        [](const platform::Result<int>& r) {
          PT_CHECK(!r.ok() && r.error() == "bad broke");
          std::lock_guard lock(g_order_mutex);
          PT_CHECK((g_order == std::vector<std::string>{"good init", "bad init"}));
        }}},
  };
  return all;
}

// The default browser's stand-in.
struct StubOpener final : platform::Opener {
  // Always succeeds, and turns each URL into an "opened" report instead of launching anything.
  platform::Status open_url(const std::string& url) override {
    g_site.reports.add("opened", url);
    return platform::ok();
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 is used for wrong usage and for a failed mkdtemp, keeping them apart from 1 for
  // failed checks.
  if (argc < 2 || !groups().count(argv[1])) {
    std::fprintf(stderr, "usage: platform_e2e GROUP\n");
    return 2;
  }
  // A home of its own, so downloads and settings land in a fresh folder.
  char home[] = "/tmp/pn-platform-home-XXXXXX";
  // mkdtemp replaces the Xs in home in place, and HOME then points at the folder it created.
  if (!mkdtemp(home)) return 2;
  setenv("HOME", home, 1);
  // A fixed config root; lifecycle_group expects app_config_dir under it with the context's
  // identifier.
  setenv("XDG_CONFIG_HOME", "/tmp/pn-config-test", 1);
  // A reference into the static map, which the setup hook and the driver thread capture and use
  // during the run.
  const Group& group = groups().at(argv[1]);
  // Declared before the builder so the setup hook can start the thread and main can join it after
  // run().
  std::thread driver;
  platform::Builder builder;
  builder.scheme("plenwick", site_handler);
  builder.opener(std::make_shared<StubOpener>());
  builder.on_command(command_handler);
  // group.setup runs first, and its failure ends the start with no driver. Otherwise the driver
  // thread starts inside the setup hook.
  builder.setup([&](App& app) -> platform::Status {
    if (group.setup) {
      auto status = group.setup(app);
      if (!status) return status;
    }
    // The cases run beside the loop; when they are done every window closes
    // and the loop ends.
    if (group.drive)
      driver = std::thread([&app, &group] {
        // When drive returns, close_all closes what is left, and once the windows are gone the
        // loop ends.
        group.drive(app);
        close_all(app);
      });
    return platform::ok();
  });
  if (group.configure) group.configure(builder);

  platform::Context context;
  context.product_name = "Test";
  context.version = "0.0.1";
  context.identifier = "test.platform";
  context.icons.push_back(platform::Icon{{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}});  // skipped
  context.asset = test_asset;
  // Blocks until the loop has ended, or until a plugin's init or the setup hook fails.
  auto result = builder.run(std::move(context), argc, argv);
  // The driver may still be finishing its own close_all call; that call cannot record a failure,
  // since its result is ignored.
  if (driver.joinable()) driver.join();
  // Groups with an after function judge the result themselves; the rest must end with ok and 0.
  if (group.after) {
    group.after(result);
  } else {
    PT_CHECK(result.ok());
    if (result.ok()) PT_CHECK_EQ(result.value(), 0);
    else std::fprintf(stderr, "run failed: %s\n", result.error().c_str());
  }
  std::error_code ec;
  // Removes the temporary home along with any downloads in it; errors are ignored.
  std::filesystem::remove_all(home, ec);
  // Any failed PT_CHECK in any thread gives exit status 1 and a count on stderr.
  if (pt::failures()) {
    std::fprintf(stderr, "%d check(s) failed\n", pt::failures());
    return 1;
  }
  std::fprintf(stderr, "all checks passed\n");
  return 0;
}
