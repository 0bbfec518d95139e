// The Save-As dialog on GTK: GtkFileChooserNative, which goes through the desktop portal when one
// runs and is a GTK dialog otherwise.
#pragma once

#include "platform/save_dialog.hpp"

namespace plimo::linux_backend {

class LinuxSaveDialog : public platform::SaveDialog {
 public:
  // Modal over the owner's window, asks before replacing an existing file.
  void ask(std::shared_ptr<platform::Window> owner, platform::SaveDialogRequest request,
           Answer answer) override;
};

}  // namespace plimo::linux_backend
