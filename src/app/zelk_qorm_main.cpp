// zelk_qorm: makes all-sky maps from the CCD frames of one camera, orbit by orbit.
#include <cstdio>
#include <exception>
#include <memory>
#include <new>

#include "app/provenance.h"
#include "app/run_context.h"
#include "app/run_settings.h"
#include "app/sky_assembly.h"
#include "os/os_hooks.h"
#include "os/stop_signals.h"
#include "support/messages.h"

int main(int argc, char** argv) {
  // Whole lines reach the caller even if the process should end abnormally.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Open files are released by a stop from the very start, an allocation failure included.
  zelk::os_install_message_hooks();
  // SIGTERM, SIGINT (and SIGHUP, SIGPIPE) remove what the run made, report and exit with 2.
  zelk::stop_signals_install(zelk::CSAY);
  // The provenance record (when ZELK_PROVENANCE asks for one) lives outside the try: a run
  // ended by an exception still writes it at the stop below.
  zelk::ProvenanceRecord record(argc, argv);
  try {
    // The run's tables and pattern stores, and the assembly, which reserves its large stores
    // once for the run; held on the heap, not the stack.
    auto run = std::make_unique<zelk::RunContext>();
    auto assembly = std::make_unique<zelk::SkyAssembly>(*run);
    zelk::zelk_qorm_run(argc, argv, *run, *assembly, &record);
  } catch (const std::bad_alloc&) {
    zelk::say_stop_no_memory(zelk::CSAY);
  } catch (const std::exception& e) {
    zelk::say_stop_exception(zelk::CSAY, e.what());
  }
}
