// The gzip form of the FITS files zelk_mosaic writes. A file is first written plain (by the FITS
// library, beside its final name) and then compressed here into one gzip member (no name, time
// 0) at zlib level 1, each part with the strategy that suits it: floating-point data with
// run-length matching (Z_RLE), the headers and integer data (counts) with the default search.
// Float data repeat in runs (the missing value) but seldom in longer matches, which the default
// search spends most of its time looking for; counts it compresses ten times better. The output
// depends only on the plain file's bytes. Every write is checked, and the file's size at the end
// compared with the bytes written, so that a file cut short on a full disk shows.
#pragma once

#include <string>

namespace zelk {

// Compresses the plain FITS file `plain` into the new file `path` and removes `plain`. A
// MosaicError naming the file at fault when either cannot be read or written whole.
void compress_fits_file(const std::string& plain, const std::string& path);

}  // namespace zelk
