// The input floor of a map: reads every frame named in a list file (one path a line) with the
// frame reader, as the main loop does, and prints the frame count and the seconds taken.
// Usage: frame_read_bench <list file>. Used by bench/orbit.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "frame/frame_header.h"
#include "frame/frame_reader.h"
#include "os/open_file.h"
#include "os/os_hooks.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: frame_read_bench <list file>\n");
    return 2;
  }
  zelk::os_install_message_hooks();
  std::ifstream in(argv[1]);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) names.push_back(line);
  }
  constexpr int nic_mode =
      zelk::OPEN__NAMED | zelk::OPEN__ONCE | zelk::OPEN__ASGIVEN | zelk::OPEN__QUIET;
  constexpr int capacity = 1272 * 256;
  std::vector<float> frame(capacity);
  zelk::HDR hdr;
  long read = 0;
  double checksum = 0.0;
  const auto t0 = std::chrono::steady_clock::now();
  for (std::string name : names) {
    int nx = 0, ny = 0, nbytes = 0;
    float factor = 1.0f;
    if (zelk::zelk_frm_read(nic_mode, name, capacity, -1, nx, ny, nbytes, frame, hdr, factor)) {
      ++read;
      checksum += frame[0];
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("frames %ld seconds %.3f checksum %.1f\n", read, seconds, checksum);
  return 0;
}
