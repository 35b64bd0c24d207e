// The input floor of a map: reads every frame named in a list file (one path a line) with the
// frame reader, as the main loop does, and prints the frame count and the seconds taken.
// With "memory" after the list, the files' bytes are read first (not timed) and the frames are
// then read from memory with the in-memory entry point, as the fuzz targets read them.
// Usage: frame_read_bench <list file> [memory]. Used by bench/orbit.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame/frame_header.h"
#include "frame/frame_paths.h"
#include "frame/frame_reader.h"
#include "os/open_file.h"
#include "os/os_hooks.h"

int main(int argc, char** argv) {
  const bool memory = argc == 3 && std::strcmp(argv[2], "memory") == 0;
  if (argc != 2 && !memory) {
    std::fprintf(stderr, "usage: frame_read_bench <list file> [memory]\n");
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
  std::vector<std::vector<std::uint8_t>> contents;
  if (memory) {
    for (const std::string& name : names) {
      std::ifstream file(name, std::ios::binary);
      contents.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
  }
  long read = 0;
  double checksum = 0.0;
  zelk::FrameDrives drives;  // the drives of $ZELK_ORQA, for bare frame names
  zelk::FrameReader reader(drives);
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t k = 0; k < names.size(); ++k) {
    std::string name = names[k];
    int nx = 0, ny = 0, nbytes = 0;
    float factor = 1.0f;
    const bool ok =
        memory ? reader.zelk_frm_read_memory(name, contents[k], capacity, -1, nx, ny, nbytes,
                                             frame, hdr, factor)
               : reader.zelk_frm_read(nic_mode, name, capacity, -1, nx, ny, nbytes, frame, hdr,
                                      factor);
    if (ok) {
      ++read;
      checksum += frame[0];
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("frames %ld seconds %.3f checksum %.1f\n", read, seconds, checksum);
  return 0;
}
