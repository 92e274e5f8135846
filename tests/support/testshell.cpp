// The shell as end-to-end tests run it: the real program, with scripted
// stand-ins for what needs a person (the file dialogs, the default browser)
// and a handful of test-only commands (prefix "test_") that the page sends
// through the same channel as the `pn_` commands. See README.md.
//
// Threads: test commands arrive on the main thread. The dialog stand-in is
// called from the blocking pool (or the main thread, for downloads); every
// piece of shared test state is guarded by one mutex.

#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "account/account.hpp"
#include "account/token_store.hpp"
#include "account/website.hpp"
#include "main/config.hpp"
#include "pages/app_window.hpp"
#include "main/shell.hpp"
#include "platform/text.hpp"
#include "platform/app.hpp"
#include "platform/dialogs.hpp"
#include "platform/http_client.hpp"
#include "platform/opener.hpp"
#include "platform/window.hpp"
#include "protocol/urls.hpp"

namespace resources {
extern const std::string_view bridge_js;
}

namespace {

using Json = nlohmann::json;
using platform::CommandAnswer;
using platform::CommandRequest;
using platform::CommandResponder;

// How long a dialog answer marked "after" waits for its mailbox key.
constexpr auto kDialogWait = std::chrono::seconds(120);

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::optional<Json> read_json_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

void append_line(const std::string& path, const std::string& line) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << line << '\n';
}

Json or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// ---- Shared test state -----------------------------------------------------------

struct Waiter {
  std::string key;
  CommandResponder responder;
};

struct TestState {
  std::mutex mutex;
  std::condition_variable changed;  // the mailbox got a key

  bool recorder = false;
  std::vector<Json> records;
  std::deque<Json> answers;  // scripted answers of the recorder

  std::map<std::string, Json> mailbox;
  std::vector<Waiter> waiters;

  std::deque<Json> dialog_answers;
  std::vector<Json> dialogs_asked;
  std::vector<std::string> opened;

  std::optional<int> exit_code;
  std::thread::id main_thread;
};

TestState& state() {
  static TestState s;
  return s;
}

// ---- Stand-ins ---------------------------------------------------------------------

class RecordingOpener : public platform::Opener {
 public:
  platform::Status open_url(const std::string& url) override {
    auto& s = state();
    {
      std::lock_guard lock(s.mutex);
      s.opened.push_back(url);
    }
    if (auto log = env("PN_TEST_OPENER_LOG")) append_line(*log, url);
    return platform::ok();
  }
};

// Answers, taken in order, are: null (cancel), a path, a list of paths, or
// {"answer": one of those, "after": key}, which waits until the mailbox holds
// the key (test_put) before answering. No answer left: cancel. A path is a
// string or {"bytes": [numbers]}, for names that are not UTF-8.
class ScriptedDialogs : public platform::Dialogs {
 public:
  std::optional<std::string> pick_file(const platform::FileDialog& d) override {
    return one(next("open", d));
  }
  std::optional<std::vector<std::string>> pick_files(const platform::FileDialog& d) override {
    return many(next("open_multiple", d));
  }
  std::optional<std::string> pick_folder(const platform::FileDialog& d) override {
    return one(next("folder", d));
  }
  std::optional<std::string> save_file(const platform::FileDialog& d) override {
    return one(next("save", d));
  }

  // A message dialog takes the next answer too: true accepts, anything else
  // declines. An answer held "after" a key is given from a thread of its own
  // once the key is put; the others at once, on the caller's thread.
  void show_message(const platform::MessageDialog& d, platform::MessageAnswer done) override {
    Json buttons = Json::array({d.accept_label});
    if (d.decline_label) buttons.push_back(*d.decline_label);
    Json entry;
    std::optional<std::string> after;
    {
      auto& s = state();
      std::lock_guard lock(s.mutex);
      s.dialogs_asked.push_back(
          {{"kind", "message"}, {"owner", nullptr}, {"title", d.title}, {"text", d.text}, {"buttons", buttons}});
      if (!s.dialog_answers.empty()) {
        entry = s.dialog_answers.front();
        s.dialog_answers.pop_front();
      }
      if (entry.is_object() && entry.contains("after")) {
        after = entry["after"].is_string() ? entry["after"].get<std::string>() : std::string();
        entry = entry.value("answer", Json(nullptr));
      }
    }
    const bool accepted = entry == Json(true);
    if (!after) {
      if (done) done(accepted);
      return;
    }
    std::thread([key = *after, accepted, done = std::move(done)] {
      auto& s = state();
      {
        std::unique_lock lock(s.mutex);
        s.changed.wait_for(lock, kDialogWait, [&] { return s.mailbox.count(key) > 0; });
      }
      if (done) done(accepted);
    }).detach();
  }

 private:
  static Json describe(const char* kind, const platform::FileDialog& d) {
    Json filters = Json::array();
    for (const auto& f : d.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
    return {{"kind", kind},
            {"owner", d.owner ? Json(d.owner->label()) : Json(nullptr)},
            {"title", or_null(d.title)},
            {"filters", filters},
            {"startFolder", or_null(d.start_folder)},
            {"fileName", or_null(d.file_name)}};
  }

  static Json next(const char* kind, const platform::FileDialog& d) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    s.dialogs_asked.push_back(describe(kind, d));
    if (s.dialog_answers.empty()) return nullptr;
    Json entry = s.dialog_answers.front();
    s.dialog_answers.pop_front();
    if (entry.is_object() && entry.contains("after")) {
      const std::string key = entry["after"].is_string() ? entry["after"].get<std::string>() : std::string();
      // Waiting on the main thread would stop the very command that sets
      // the key; such an answer is given at once.
      if (std::this_thread::get_id() != s.main_thread)
        s.changed.wait_for(lock, kDialogWait, [&] { return s.mailbox.count(key) > 0; });
      return entry.value("answer", Json(nullptr));
    }
    return entry;
  }

  static std::optional<std::string> path_of(const Json& p) {
    if (p.is_string()) return p.get<std::string>();
    if (!p.is_object() || !p.contains("bytes") || !p["bytes"].is_array()) return std::nullopt;
    std::string bytes;
    for (const auto& b : p["bytes"]) bytes += static_cast<char>(b.get<int>());
    return bytes;
  }
  static std::optional<std::string> one(const Json& a) {
    if (a.is_array()) return a.empty() ? std::nullopt : path_of(a[0]);
    return path_of(a);
  }
  static std::optional<std::vector<std::string>> many(const Json& a) {
    if (!a.is_array()) {
      auto p = path_of(a);
      if (!p) return std::nullopt;
      return std::vector<std::string>{*p};
    }
    std::vector<std::string> paths;
    for (const auto& p : a)
      if (auto path = path_of(p)) paths.push_back(*path);
    return paths;
  }
};

// ---- The recorder -------------------------------------------------------------------

Json record_of(const CommandRequest& request) {
  Json headers = Json::object();
  for (const auto& [name, value] : request.headers.entries()) {
    std::string lower = name;
    for (auto& ch : lower)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (!headers.contains(lower)) headers[lower] = value;
  }
  Json record = {{"name", request.name},
                 {"window", request.window ? Json(request.window->label()) : Json(nullptr)},
                 {"headers", headers}};
  if (const Json* body = request.json()) {
    record["args"] = *body;
    record["text"] = request.json_text;
    record["bytes"] = nullptr;
  } else {
    record["args"] = nullptr;
    record["text"] = nullptr;
    record["bytes"] = std::get<platform::Bytes>(request.body);
  }
  return record;
}

CommandAnswer answer_of(const Json& a) {
  if (a.contains("error"))
    return CommandAnswer::failure(a["error"].is_string() ? a["error"].get<std::string>() : a["error"].dump());
  if (a.contains("bytes")) {
    platform::Bytes bytes;
    for (const auto& b : a["bytes"]) bytes.push_back(static_cast<std::uint8_t>(b.get<int>()));
    return CommandAnswer::raw(std::move(bytes));
  }
  if (a.contains("json")) return CommandAnswer::value(a["json"]);
  return CommandAnswer::null();
}

// The first scripted answer meant for this command (one without a name
// matches any); null when none is queued.
CommandAnswer take_answer(TestState& s, const std::string& name) {
  for (auto it = s.answers.begin(); it != s.answers.end(); ++it) {
    if (!it->is_object()) continue;
    if (it->contains("name") && (*it)["name"] != name) continue;
    CommandAnswer a = answer_of(*it);
    s.answers.erase(it);
    return a;
  }
  return CommandAnswer::null();
}

// ---- Test commands ------------------------------------------------------------------

Json window_state(platform::Window& w) {
  auto flag = [](platform::Result<bool> r) { return r.ok() ? Json(r.value()) : Json(nullptr); };
  Json out = {{"label", w.label()},
              {"open", w.is_open()},
              {"fullscreen", flag(w.is_fullscreen())},
              {"maximized", flag(w.is_maximized())},
              {"minimized", flag(w.is_minimized())},
              {"visible", flag(w.is_visible())},
              {"focused", flag(w.is_focused())},
              {"decorated", flag(w.is_decorated())}};
  auto title = w.title();
  out["title"] = title.ok() ? Json(title.value()) : Json(nullptr);
  auto size = w.inner_size();
  out["innerSize"] = size.ok() ? Json::array({size->width, size->height}) : Json(nullptr);
  auto pos = w.outer_position();
  out["outerPosition"] = pos.ok() ? Json::array({pos->x, pos->y}) : Json(nullptr);
  auto scale = w.scale_factor();
  out["scale"] = scale.ok() ? Json(scale.value()) : Json(nullptr);
  return out;
}

// Runs a program to its end: {"code": exit status (-1 when it could not
// run or was killed), "output": its standard output and error}.
Json run_program(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return {{"code", -1}, {"output", "pipe failed"}};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  if (rc != 0)
    return {{"code", -1}, {"output", std::string("cannot run ") + argv[0] + ": " + std::strerror(rc)}};
  int status = 0;
  waitpid(pid, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return {{"code", code}, {"output", platform::text::utf8_lossy(output)}};
}

// One control command to the test website (PN_TEST_WEBSITE: its control
// port on 127.0.0.1), on a connection of its own: the website's answer line.
platform::Result<Json> website_command(const Json& command) {
  auto port = env("PN_TEST_WEBSITE");
  if (!port) return platform::fail("this test has no website (WEBSITE)");
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(*port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return platform::fail("cannot reach the test website");
  }
  const std::string line = command.dump() + "\n";
  bool sent = true;
  for (std::size_t done = 0; sent && done < line.size();) {
    const ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    sent = n > 0;
    if (sent) done += static_cast<std::size_t>(n);
  }
  std::string answer;
  char c;
  while (sent && ::recv(fd, &c, 1, 0) == 1 && c != '\n') answer.push_back(c);
  close(fd);
  Json value = Json::parse(answer, nullptr, false);
  if (!value.is_object()) return platform::fail("the test website did not answer");
  if (!value.value("ok", false)) return platform::fail("test website: " + value.value("error", answer));
  return value;
}

void finish(platform::App& app, const Json& results) {
  bool all_ok = results.is_array() && !results.empty();
  if (results.is_array())
    for (const auto& r : results)
      if (!r.is_object() || r.value("ok", false) != true) all_ok = false;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.exit_code = all_ok ? 0 : 1;
  }
  if (auto path = env("PN_TEST_RESULTS")) {
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    out << Json{{"results", results}}.dump(2) << '\n';
  }
  std::fprintf(stderr, "[testshell] page reported %s\n", all_ok ? "success" : "failure");
  std::fflush(stderr);
  // Let the answer reach the page, then end the run the way a person would:
  // every window closes and the event loop ends.
  app.post([&app] {
    for (const auto& w : app.windows()) w->close();
  });
}

void handle_test_command(platform::App& app, const CommandRequest& request,
                         const CommandResponder& responder) {
  static const Json kEmpty = Json::object();
  const Json& args = request.json() && request.json()->is_object() ? *request.json() : kEmpty;
  auto text = [&](const char* key) {
    return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
  };
  auto& s = state();
  const std::string& name = request.name;

  if (name == "test_log") {
    const Json message = args.value("message", Json(""));
    const std::string line = message.is_string() ? message.get<std::string>() : message.dump();
    std::fprintf(stderr, "[page] %s\n", line.c_str());
    std::fflush(stderr);
    return responder.null();
  }
  if (name == "test_params") {
    auto params = env("PN_TEST_PARAMS");
    if (!params) return responder.json(Json::object());
    auto value = Json::parse(*params, nullptr, false);
    return responder.json(value.is_discarded() ? Json::object() : value);
  }
  if (name == "test_bridge_source") return responder.json(std::string(resources::bridge_js));
  if (name == "test_recorder") {
    std::lock_guard lock(s.mutex);
    s.recorder = args.value("on", true);
    return responder.null();
  }
  if (name == "test_answers") {
    std::lock_guard lock(s.mutex);
    if (args.contains("answers") && args["answers"].is_array())
      for (const auto& a : args["answers"]) s.answers.push_back(a);
    return responder.null();
  }
  if (name == "test_records") {
    std::lock_guard lock(s.mutex);
    Json out = s.records;
    if (args.value("clear", true)) s.records.clear();
    return responder.json(out);
  }
  if (name == "test_put") {
    const std::string key = text("key");
    std::vector<CommandResponder> waiting;
    {
      std::lock_guard lock(s.mutex);
      s.mailbox[key] = args.value("value", Json(nullptr));
      for (auto it = s.waiters.begin(); it != s.waiters.end();) {
        if (it->key == key) {
          waiting.push_back(it->responder);
          it = s.waiters.erase(it);
        } else {
          ++it;
        }
      }
    }
    s.changed.notify_all();
    const Json value = args.value("value", Json(nullptr));
    for (const auto& r : waiting) r.json(value);
    return responder.null();
  }
  if (name == "test_wait") {
    const std::string key = text("key");
    Json value;
    {
      std::lock_guard lock(s.mutex);
      auto it = s.mailbox.find(key);
      if (it == s.mailbox.end()) {
        s.waiters.push_back({key, responder});  // answered by the test_put of the key
        return;
      }
      value = it->second;
    }
    return responder.json(value);
  }
  if (name == "test_dialogs") {
    std::lock_guard lock(s.mutex);
    if (args.contains("answers") && args["answers"].is_array())
      for (const auto& a : args["answers"]) s.dialog_answers.push_back(a);
    return responder.null();
  }
  if (name == "test_dialogs_asked") {
    std::lock_guard lock(s.mutex);
    return responder.json(s.dialogs_asked);
  }
  if (name == "test_opened") {
    std::lock_guard lock(s.mutex);
    return responder.json(s.opened);
  }
  if (name == "test_windows") {
    Json labels = Json::array();
    for (const auto& w : app.windows()) labels.push_back(w->label());
    return responder.json(labels);
  }
  if (name == "test_move_window") {
    auto w = app.window(text("label"));
    if (!w) return responder.error("no window " + text("label"));
    if (args.value("unmaximize", false)) (void)w->unmaximize();
    auto moved = w->set_outer_position({args.value("x", 0), args.value("y", 0)});
    return moved ? responder.null() : responder.error(moved.error());
  }
  if (name == "test_popup_placement") {
    // Where the shell would put a popup of this outer rectangle now, against
    // the real monitors and the real window `main`; null: it stays.
    const pages::Rect rect{args.value("x", 0), args.value("y", 0), args.value("width", 0), args.value("height", 0)};
    auto placed = pages::popup_placement(rect, app.monitors(), pages::popup_target(app));
    if (!placed) return responder.null();
    return responder.json(Json::array({placed->x, placed->y, placed->width, placed->height}));
  }
  if (name == "test_place_popup") {
    // The shell's own placement of a new popup, run on a window as it is now
    // (against the real monitors of the display).
    auto w = app.window(text("label"));
    if (!w) return responder.error("no window " + text("label"));
    pages::place_popup(app, *w);
    Json monitors = Json::array();
    for (const auto& m : app.monitors())
      monitors.push_back({m.position.x, m.position.y, m.size.width, m.size.height});
    return responder.json({{"monitors", monitors}});
  }
  if (name == "test_window") {
    auto w =
        app.window(args.contains("label") ? text("label") : (request.window ? request.window->label() : ""));
    return w ? responder.json(window_state(*w)) : responder.null();
  }
  if (name == "test_eval") {
    auto w = app.window(text("label"));
    if (!w) return responder.error("no window " + text("label"));
    w->eval(text("script"));
    return responder.null();
  }
  if (name == "test_open_window") {
    const std::string label = text("label");
    platform::WindowDesc desc =
        pages::build_app_window(app, label, protocol::start_url(text("path")), args.value("title", label));
    // Without the flags script the window's documents have no
    // window.__pnShellFlags; the bridge still runs.
    if (!args.value("flags", true) && !desc.init_scripts.empty())
      desc.init_scripts.erase(desc.init_scripts.begin());
    desc.inner_size = platform::LogicalSize{1000, 700};
    auto built = app.build_window(std::move(desc));
    if (!built) return responder.error(built.error());
    return responder.json(label);
  }
  if (name == "test_run") {
    std::vector<std::string> argv;
    if (args.contains("argv") && args["argv"].is_array())
      for (const auto& a : args["argv"])
        if (a.is_string()) argv.push_back(a.get<std::string>());
    if (argv.empty()) return responder.error("test_run needs argv");
    // Off the main thread: the program may wait for the windows this loop
    // draws (xdotool --sync).
    std::thread([argv, responder] { responder.json(run_program(argv)); }).detach();
    return;
  }
  if (name == "test_website") {
    // Off the main thread: a "wait" may take its time.
    const Json command = args.value("command", Json::object());
    std::thread([command, responder] {
      auto answer = website_command(command);
      if (answer) responder.json(answer.value());
      else responder.error(answer.error());
    }).detach();
    return;
  }
  if (name == "test_account_probe") {
    // The account client and token store as the shell's commands will use
    // them, with this run's environment: fetches the user with a probe
    // token, stores `store` when given, and says whether a token is found.
    const std::string store = text("store");
    std::thread([&app, store, responder] {
      auto& account = app.state<account::Account>();
      Json out = Json::object();
      auto user = account::fetch_user(account.site, "bmu_probe");
      out["user"] = user ? user.value() : Json(nullptr);
      out["userError"] = user ? Json(nullptr) : Json(user.error());
      if (!store.empty()) {
        auto stored = account::store_token(account::credential_entry(app.credentials(), account.app_id), store);
        out["stored"] = stored ? Json(true) : Json(stored.error());
      }
      out["found"] = account::load_token(app.credentials(), account.app_id).has_value();
      responder.json(out);
    }).detach();
    return;
  }
  if (name == "test_done") {
    responder.null();
    return finish(app, args.value("results", Json(nullptr)));
  }
  responder.error("unknown test command " + name);
}

// In recorder mode every `pn_` command is recorded and answered from the
// scripted answers; the dispatcher never sees it.
bool record_command(const CommandRequest& request, const CommandResponder& responder) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  if (!s.recorder || request.name.rfind("pn_", 0) != 0) return false;
  s.records.push_back(record_of(request));
  CommandAnswer a = take_answer(s, request.name);
  lock.unlock();
  responder.answer(std::move(a));
  return true;
}

bool before_dispatch(platform::App& app, const CommandRequest& request, const CommandResponder& responder) {
  try {
    if (request.name.rfind("test_", 0) == 0) {
      handle_test_command(app, request, responder);
      return true;
    }
    return record_command(request, responder);
  } catch (const std::exception& e) {
    responder.error(std::string("test harness failed: ") + e.what());
    return true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto& s = state();
  s.main_thread = std::this_thread::get_id();
  s.recorder = env("PN_TEST_RECORDER").value_or("") == "1";
  if (auto path = env("PN_TEST_DIALOGS")) {
    auto answers = read_json_file(*path);
    if (!answers || !answers->is_array()) {
      std::fprintf(stderr, "[testshell] %s: not a JSON array of dialog answers\n", path->c_str());
      return 2;
    }
    for (const auto& a : *answers) s.dialog_answers.push_back(a);
  }

  // The test website's CA, trusted by this program only (never by the
  // shipped one, which knows no such setting).
  if (auto ca = env("PN_TEST_CA_FILE")) platform::http::set_default_ca_file(*ca);

  shell::ShellOverrides overrides;
  // PN_TEST_SYSTEM_OPENER=1 keeps the system's opener, for tests that
  // register a stand-in browser of their own in the run's XDG settings.
  if (env("PN_TEST_SYSTEM_OPENER").value_or("") != "1") overrides.opener = std::make_shared<RecordingOpener>();
  // PN_TEST_NATIVE_DIALOGS=1 keeps the real dialogs, for tests that answer
  // them as a person would (xdotool).
  if (env("PN_TEST_NATIVE_DIALOGS").value_or("") != "1") overrides.dialogs = std::make_shared<ScriptedDialogs>();
  overrides.before_dispatch = before_dispatch;
  const int shell_code = shell::shell_main(argc, argv, overrides);

  std::lock_guard lock(s.mutex);
  if (!s.exit_code) {
    std::fprintf(stderr, "[testshell] the event loop ended (code %d) before the page reported\n", shell_code);
    return 3;
  }
  return *s.exit_code;
}
