// Everything the main window takes from outside: the boxes and the dialog it
// shows, and the environment each new link manager gets. The program leaves
// every part empty and gets the Qt implementations and the product's
// framework settings; tests put scripted seams, their own discovery port and
// short windows here.
#pragma once

#include "tether/AddressLookup.h"
#include "ui/MessageBoxSeam.h"
#include "Tethering.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace zorvinka::app {

struct FormEnvironment {
    // link.messageBox: the modal box of the link manager's sends.
    // link.tethering.Dispatcher: where framework events run (the GUI thread).
    LinkEnvironment link;
    std::shared_ptr<ui::ErrorBoxSeam> errorBox;
    std::shared_ptr<ui::OpenDialogSeam> openDialog;
    // Where received files go (file-system bytes); unset: the Downloads folder.
    std::optional<std::string> receivedFilesFolder;
    // How long work may take before its progress window shows.
    std::chrono::milliseconds progressDelay{300};
    // How a host name typed for the partner becomes an address; empty: the
    // system's resolver.
    tether::NameResolver resolveName;
};

}  // namespace zorvinka::app
