// The sky cut in parts, and the scratch files that let every input be decompressed once.
//
// A part is a run of consecutive bins (mosaic_grid.h numbering): part K of N holds bins
// [(K-1) T / N, K T / N) of the T bins, so the N parts cover the sky once. Within a run, the
// bins of its part are cut again into bands small enough that the values and counts of every
// input for one band fit the band memory (5 bytes per input and bin). Each input map is read
// once and its slice of every band written to that band's scratch file at a place fixed by the
// input's number, so the files do not depend on the order in which threads read the inputs.
// A band file is removed as soon as it has been read back; the scratch folder (private,
// mode 0700) goes at the end of the run, and with it anything an error left behind: scratch
// never holds more than the inputs' values and counts of one run (5 bytes per input and bin).
//
// A part file (`part_K_of_N` in the scratch folder of a parts run) holds the combined bins of
// its part and a JSON description of the run it belongs to; the merge checks that every part
// describes the same run before it assembles them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mosaic/mosaic_bins.h"
#include "os/handle_pool.h"
#include "support/json.h"

namespace zelk {

// Default memory for one band of input values and counts [bytes].
inline constexpr std::int64_t MOSAIC__BAND_BYTES = std::int64_t(768) << 20;

struct BinRange {
  std::int64_t first = 0;
  std::int64_t count = 0;
};

// Part k (1..n) of n of the sky. REQUIRES: 1 <= k <= n.
BinRange part_range(int k, int n);

// Bands covering `range`, each of at most band_bytes / (5 x inputs) bins (at least one bin).
std::vector<BinRange> plan_bands(const BinRange& range, std::size_t inputs,
                                 std::int64_t band_bytes);

// A private scratch folder made inside `parent`: removed, with its files, when the object goes
// and by the program's stop on an error that ends the process at once.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& parent);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  LunGuard lun_;
};

// The band files of one run: `inputs` slices per band.
class BandScratch {
 public:
  BandScratch(const ScratchDir& dir, std::vector<BinRange> bands, std::size_t inputs);
  // Writes the slices of input `input` (whole-map arrays of MOSAIC__BINS values and counts) to
  // every band file. Safe to call from several threads for different inputs.
  void put(std::size_t input, const float* values, const std::uint8_t* counts) const;
  // Reads band `band` back: values[i x B + k] and counts[i x B + k] for input i and bin k of
  // the band (B its bin count), then removes its file.
  void take(std::size_t band, float* values, std::uint8_t* counts) const;
  const std::vector<BinRange>& bands() const { return bands_; }

 private:
  std::string band_file(std::size_t band) const;
  const ScratchDir& dir_;
  std::vector<BinRange> bands_;
  std::size_t inputs_;
};

// Writes n bytes of `data` at `offset` of the open file `fd` (all of them, or throws a
// MosaicError naming `path`); and reads likewise.
void write_at(int fd, const void* data, std::size_t n, std::int64_t offset, const std::string& path);
void read_at(int fd, void* data, std::size_t n, std::int64_t offset, const std::string& path);

// The name of part k of n in a scratch folder: "part_K_of_N".
std::string part_file_name(int k, int n);

// Writes the part file `path` (through a temporary name in `dir`): `run` describes the run,
// `bins` are the combined bins of `range`.
void write_part_file(const std::string& path, const ScratchDir& dir, const Json& run,
                     const BinRange& range, const MosaicBins& bins);

// Reads the part file `path` of the run `run` covering `range` into `all` (bins of the whole
// sky) at the range's place. A file of another run or range, or cut short, is a MosaicError.
void read_part_file(const std::string& path, const Json& run, const BinRange& range,
                    MosaicBins& all);

}  // namespace zelk
