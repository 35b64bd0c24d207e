// Connects the message routine to this layer: file names in messages shown with logical names
// put back, and before a stop every pool handle released (scratch files deleted) and every path
// left in the stop table removed.
#pragma once

namespace zelk {

// Installs the shortened-file-name and close-all hooks of `say`, keeping a local-time hook that
// is already installed (time_local_text when there is none).
void os_install_message_hooks();

}  // namespace zelk
