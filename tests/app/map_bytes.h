// The bytes of a written map for comparisons: decompressed, with the creation clock time blanked.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace zelk::test {

// The decompressed content of a gzip file (empty when it cannot be opened).
inline std::string gunzip(const std::filesystem::path& file) {
  std::string out;
  gzFile g = gzopen(file.string().c_str(), "rb");
  if (g == nullptr) return out;
  char buffer[65536];
  int n;
  while ((n = gzread(g, buffer, sizeof buffer)) > 0) out.append(buffer, std::size_t(n));
  gzclose(g);
  return out;
}

// Blanks the value of every DATE card (the creation clock time) of a FITS byte stream; header
// cards are 80 characters on 80-character boundaries. Returns the number of cards blanked.
inline int mask_date_cards(std::string& fits) {
  int masked = 0;
  for (std::size_t at = 0; at + 80 <= fits.size(); at += 80) {
    if (fits.compare(at, 9, "DATE    =") == 0) {
      fits.replace(at + 9, 71, 71, ' ');
      ++masked;
    }
  }
  return masked;
}

}  // namespace zelk::test
