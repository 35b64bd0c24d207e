// zelk_mosaic: combines orbit maps into one sky (a mosaic), with difference maps and HEALPix
// maps on request. Exit status 0 on success, 2 with a message line on any fault.
#include <string>
#include <vector>

#include "mosaic/mosaic_run.h"

int main(int argc, char** argv) {
  return zelk::zelk_mosaic_main(std::vector<std::string>(argv + 1, argv + argc));
}
