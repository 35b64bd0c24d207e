// zelk_qorm: makes all-sky maps from the CCD frames of one camera, orbit by orbit.
#include "app/main_loop.h"

int main(int argc, char** argv) {
  zelk::CountingAssembly assembly;
  zelk::zelk_qorm_run(argc, argv, assembly);
}
