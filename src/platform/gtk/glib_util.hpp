// Small RAII helpers over GLib: object references, errors, strings, and the
// main-loop post that every "any thread" entry point of the backend uses.
#pragma once

#include <glib-object.h>

#include <functional>
#include <string>
#include <utility>

namespace platform::gtk {

// A strong reference to a GObject.
// adopt() takes over a reference the caller owns; share() adds one.
template <class T>
class Ref {
 public:
  Ref() = default;
  static Ref adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  static Ref share(T* p) {
    if (p) g_object_ref(p);
    return adopt(p);
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { reset(); }

  void reset() {
    if (auto* p = std::exchange(p_, nullptr)) g_object_unref(p);
  }
  T* get() const { return p_; }
  T* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A GError* that is freed with its owner. Pass out() to a GLib call.
class ErrorPtr {
 public:
  ErrorPtr() = default;
  ErrorPtr(const ErrorPtr&) = delete;
  ErrorPtr& operator=(const ErrorPtr&) = delete;
  ~ErrorPtr() {
    if (e_) g_error_free(e_);
  }
  GError** out() { return &e_; }
  explicit operator bool() const { return e_ != nullptr; }
  std::string message() const { return e_ && e_->message ? e_->message : "unknown error"; }

 private:
  GError* e_ = nullptr;
};

// A g_malloc'd string, freed with g_free.
class CharPtr {
 public:
  explicit CharPtr(gchar* s = nullptr) : s_(s) {}
  CharPtr(const CharPtr&) = delete;
  CharPtr& operator=(const CharPtr&) = delete;
  ~CharPtr() { g_free(s_); }
  const gchar* get() const { return s_; }
  std::string str() const { return s_ ? s_ : ""; }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  gchar* s_;
};

// Any thread: queues fn to run on the main thread (the GTK main loop), in
// order of posting. Unlike g_main_context_invoke, this never runs fn
// synchronously, even on the main thread, so posting keeps its order and
// never re-enters the caller. Once the application's loop has ended, fn (and
// whatever was still queued) is destroyed at once without running, and this
// returns false.
bool post_main(std::function<void()> fn);

// Any thread: true on the thread that runs the application's loop.
bool is_main_thread();

}  // namespace platform::gtk
