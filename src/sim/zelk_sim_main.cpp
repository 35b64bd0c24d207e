// zelk_sim: writes a synthetic frame database from a known sky and prints the environment a
// run of zelk_qorm needs to read it.
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <string_view>

#include "sim/zelk_sim.h"
#include "os/os_hooks.h"
#include "support/build_info.h"
#include "support/messages.h"

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  zelk::os_install_message_hooks();
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::cout << zelk::version_line("zelk_sim") << "\n";
    return 0;
  }
  try {
    return zelk::zelk_sim_run(argc, argv);
  } catch (const std::bad_alloc&) {
    zelk::say_stop_no_memory("zelk_sim");
  } catch (const std::exception& e) {
    zelk::say_stop_exception("zelk_sim", e.what());
  }
}
