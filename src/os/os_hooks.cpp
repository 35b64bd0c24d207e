#include "os/os_hooks.h"

#include "os/handle_pool.h"
#include "os/logical_names.h"
#include "os/stop_signals.h"
#include "support/messages.h"
#include "time/time_text.h"

namespace zelk {
namespace {

std::string shorten_file(std::string_view path) { return chidelogical(path); }

// Every handle first (its scratch file deleted), then whatever else the run registered for
// removal at a stop (a handed-on frame list, the mark of its scratch folder).
void close_all() {
  ifreealllun();
  stop_table_remove_all();
}

}  // namespace

void os_install_message_hooks() {
  // Installing an empty set hands back the current hooks, so fields not set below survive.
  SayHooks hooks = say_install_hooks(SayHooks{});
  hooks.shorten_file = &shorten_file;
  hooks.close_all = &close_all;
  if (hooks.local_time == nullptr) hooks.local_time = &time_local_text;
  say_install_hooks(hooks);
}

}  // namespace zelk
