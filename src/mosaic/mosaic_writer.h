// The mosaic file: one gzip-compressed FITS file of 12 image HDUs on the orbit maps' three grids
// (equatorial, north, south in that order, each with the orbit maps' axes, CRPIX and CDELT, the
// equatorial ones with the alternate description 'A' as well):
//   1-3    the combined value (float; the orbit maps' missing value where no map contributes),
//   4-6    the number of contributing maps (16-bit integers),
//   7-9    their summed vote counts (32-bit integers),
//   10-12  their scatter, 1.4826 x the median absolute deviation (float; 0 for one map or none).
// The primary header says what was combined: the number of maps, the combination (and clip
// limit), the cameras and modes, the first and last orbit start. The file is written once, whole,
// under the path given (the caller's temporary name, in a private folder); its NAME card is that
// of `name`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fits/fits_file.h"
#include "mosaic/mosaic_bins.h"
#include "mosaic/mosaic_combine.h"
#include "mosaic/mosaic_inputs.h"

namespace zelk {

struct MosaicDescription {
  Combination combination = Combination::median;
  double clip = 3.0;
  float bad_value = 0.0f;
  std::vector<OrbitMapInput> maps;  // in their order
};

// The orbit maps' description of grid g (0 equatorial, 1 north, 2 south) in the current HDU:
// MAP (`title_prefix` before the orbit maps' map title), RADESYS .. CRVAL2 (and LONPOLE, or the
// alternate description 'A' of the equatorial grid), as the orbit maps write them.
void write_grid_keys(FitsFile& f, int g, const std::string& title_prefix);

// The orbit maps' title of grid g ("Equatorial map RA=[0,360],DEC=[-60,+60]", "Map of north pole
// DEC=[+50,+90]", ...).
std::string grid_title(int g);

// Writes the mosaic file `path` (a ".gz" name) of the bins `bins` (MOSAIC__BINS long). `name`
// is the final file name the NAME card gives. A FITS failure stops the program.
void write_mosaic_file(const std::string& path, const std::string& name,
                       const MosaicDescription& d, const MosaicBins& bins);

// Creates the file that becomes the gzip file `path` for writing into `f` (written plain beside
// `path`, in the caller's private folder); a MosaicError when it cannot be made.
void create_written(FitsFile& f, const std::string& path);

// Closes `f` and compresses what it wrote into the gzip file `path` (fits_gzip.h), checking
// that the file is whole (a full disk shows here); a MosaicError otherwise.
void close_written(FitsFile& f, const std::string& path);

}  // namespace zelk
