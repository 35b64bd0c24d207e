// Fuzz target: the flat-field loader on an input read in memory as the flat field of camera 2,
// expanded to one mode: the input's last byte chooses it (mode 2 - byte mod 3). The byte lies in
// the padding of a flat field's last FITS block, which the loader does not read, so the choice
// does not change what is read; and the reading and grid fill, which cost nearly all of the time,
// are the same for every mode, so one mode per input instead of several is what keeps the rate.
// A plain (not gzip) input is handed over filled up with zeros to whole FITS blocks in a buffer
// kept from input to input: the bytes the loader's own padded copy would hold, read in place, so
// that no input costs a fresh mapping of a flat field's size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cal/correction_maps.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  // Large enough for mode 0 (4 x 4 blocks), the largest expansion.
  static std::vector<float> lsff(1272 * 256);
  static std::vector<std::uint8_t> padded;
  const int mode = size == 0 ? 2 : 2 - data[size - 1] % 3;
  std::span<const std::uint8_t> bytes(data, size);
  const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
  if (!gzip && size % 2880 != 0) {
    const std::size_t whole = (size + 2879) / 2880 * 2880;
    if (padded.size() < whole) padded.resize(whole);
    std::copy(data, data + size, padded.begin());
    std::fill(padded.begin() + static_cast<std::ptrdiff_t>(size),
              padded.begin() + static_cast<std::ptrdiff_t>(whole), std::uint8_t{0});
    bytes = {padded.data(), whole};
  }
  fuzz::run([&] { zelk_get_lsff_memory(bytes, mode, 2, lsff); });
  return 0;
}
