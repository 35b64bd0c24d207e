// The command line of zelk_mosaic:
//   zelk_mosaic --out MOSAIC.fts.gz [--combine median|mean|clipped] [--clip K] [--difference K]
//               [--healpix NSIDE] [--band-memory MB] [--scratch DIR]
//               (MAP... | --list FILE | --folder DIR --from TIME --to TIME)
//               [--parts N (--part K | --merge)]
//   zelk_mosaic --version
// Options take their value as the next word or after "="; words that are not options are maps.
// Everything is checked here, before any file is read: a fault is a MosaicError naming the
// option.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mosaic/mosaic_combine.h"
#include "mosaic/mosaic_parts.h"

namespace zelk {

struct MosaicOptions {
  bool version = false;
  bool help = false;
  std::string out;                         // MOSAIC.fts.gz
  Combination combination = Combination::median;
  double clip = 3.0;                       // scatters, for clipped
  int difference = 0;                      // K neighbours; 0: no difference maps
  int healpix = 0;                         // NSIDE; 0: no HEALPix map
  std::int64_t band_bytes = MOSAIC__BAND_BYTES;
  std::string scratch;                     // folder for scratch and part files
  std::vector<std::string> maps;           // maps given as words
  std::string list;                        // --list FILE
  std::string folder, from, to;            // --folder DIR --from TIME --to TIME
  int parts = 0;                           // N; 0: the whole sky in this run
  int part = 0;                            // K of a parts run
  bool merge = false;
};

MosaicOptions parse_mosaic_options(const std::vector<std::string>& args);

// The usage text.
std::string mosaic_usage();

}  // namespace zelk
