// zelk_tool: orbit, time, ephemeris, attitude and pixel geometry answers for users.
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "app/zelk_tool.h"
#include "os/os_hooks.h"
#include "support/messages.h"

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Answers name long paths: message lines are written whole.
  zelk::say_set_line_width(0);
  zelk::os_install_message_hooks();
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    return zelk::zelk_tool_run(args, std::cout);
  } catch (const std::bad_alloc&) {
    zelk::say_stop_no_memory("zelk_tool");
  } catch (const std::exception& e) {
    zelk::say_stop_exception("zelk_tool", e.what());
  }
}
