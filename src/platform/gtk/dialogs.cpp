// The native dialogs. For now every dialog answers as if the person had
// cancelled it; GtkFileChooserNative replaces this file's body.
#include "platform/dialogs.hpp"

namespace platform {
namespace {

class NativeDialogs final : public Dialogs {
 public:
  std::optional<std::string> pick_file(const FileDialog&) override { return std::nullopt; }
  std::optional<std::vector<std::string>> pick_files(const FileDialog&) override { return std::nullopt; }
  std::optional<std::string> pick_folder(const FileDialog&) override { return std::nullopt; }
  std::optional<std::string> save_file(const FileDialog&) override { return std::nullopt; }
};

}  // namespace

std::shared_ptr<Dialogs> make_native_dialogs() { return std::make_shared<NativeDialogs>(); }

}  // namespace platform
