// zelk_qorm: makes all-sky maps from the CCD frames of one camera, orbit by orbit.
#include <memory>

#include "app/sky_assembly.h"

int main(int argc, char** argv) {
  // The assembly reserves its large stores once for the run; held on the heap, not the stack.
  auto assembly = std::make_unique<zelk::SkyAssembly>();
  zelk::zelk_qorm_run(argc, argv, *assembly);
}
