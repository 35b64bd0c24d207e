// Fuzz target: the map reader of `zelk_tool quicklook` and `zelk_tool info` on an input read in
// memory as a map file (gzip-compressed or not), every map the file holds, as `info` and a
// quick-look of everything read them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "look/map_planes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  fuzz::run([&] {
    std::vector<MapPlanes> maps;
    read_map_planes_memory("map.fts", {data, size}, {}, maps);
  });
  return 0;
}
