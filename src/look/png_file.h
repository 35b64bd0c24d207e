// PNG files through libpng. PngWriter owns the open file and libpng's write structures and
// releases them on every path; libpng reports its failures by a long jump, which is caught inside
// the one function that calls the library, so no C++ object lives across it. A failure returns
// its text and leaves the file to the caller to remove (see write_png_file).
#pragma once

#include <cstdio>
#include <string>

#include "look/rgb_image.h"

namespace zelk {

class PngWriter {
 public:
  PngWriter() = default;
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Creates (or replaces) `path` and writes `image` into it as 8-bit RGB, then closes it.
  // Returns "" on success, else what failed.
  std::string write(const std::string& path, const RgbImage& image);

 private:
  std::string write_opened(const RgbImage& image);  // the libpng calls, long jumps caught here
  std::FILE* file_ = nullptr;
  void* png_ = nullptr;   // png_structp
  void* info_ = nullptr;  // png_infop
  std::string error_;     // libpng's message of the last failure
};

// Writes `image` to `path` through a temporary file in the same folder that is renamed to `path`
// only when complete: a failure leaves neither a partial picture nor the temporary behind.
// Returns "" on success, else what failed.
std::string write_png_file(const std::string& path, const RgbImage& image);

}  // namespace zelk
