// Linked into every program of the asan preset. With GCC, UBSan is a library
// of its own (libubsan) beside ASan's (libasan), each with its own report
// file; libubsan sets its report path from UBSAN_OPTIONS' log_path through an
// exported function that the dynamic linker binds to libasan's copy, which
// comes first. So UBSan would report on standard error, which the programs
// that tests start do not show, and the sanitizer stage would never see the
// report. This sets libubsan's own report path, as libasan's is set, before
// main runs.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The value of `name` in a sanitizer options text ("a=1:b=2", also separated
// by spaces or commas); empty when absent.
std::string option_value(const char* options, const char* name) {
  const std::size_t length = std::strlen(name);
  for (const char* p = options; *p;) {
    p += std::strspn(p, ": ,\t\n");
    const char* end = p + std::strcspn(p, ": ,\t\n");
    if (static_cast<std::size_t>(end - p) > length && std::strncmp(p, name, length) == 0 && p[length] == '=')
      return std::string(p + length + 1, end);
    p = end;
  }
  return {};
}

__attribute__((constructor)) void send_ubsan_reports_to_log_path() {
  const char* options = std::getenv("UBSAN_OPTIONS");
  if (!options) return;
  const std::string path = option_value(options, "log_path");
  if (path.empty()) return;
  void* ubsan = dlopen("libubsan.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (!ubsan) return;
  using SetReportPath = void (*)(const char*);
  // dlsym on libubsan's handle finds libubsan's own definition first.
  if (auto set = reinterpret_cast<SetReportPath>(dlsym(ubsan, "__sanitizer_set_report_path"))) set(path.c_str());
  dlclose(ubsan);
}

}  // namespace
