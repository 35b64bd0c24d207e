// Small helpers shared by the calibration loaders: a pool handle held for the time a FITS file
// is open (CFITSIO keeps its own file; the pool only counts it), and the pieces of a file name.
#pragma once

#include <string>
#include <string_view>

#include "os/handle_pool.h"

namespace zelk::cal_detail {

// Takes a pool handle for `name` and frees it on every path.
class PoolHandle {
 public:
  explicit PoolHandle(std::string_view name) : handle_(igetlun(name)) {}
  ~PoolHandle() {
    if (handle_ > 0) ifreelun(handle_);
  }
  PoolHandle(const PoolHandle&) = delete;
  PoolHandle& operator=(const PoolHandle&) = delete;

 private:
  int handle_;
};

// The name of a file without directory and extension: /x/c1cal_2004_110_000000.fts.gz ->
// c1cal_2004_110_000000 (the extension starts at the first "." of the name).
inline std::string base_name(std::string_view file) {
  const std::size_t slash = file.rfind('/');
  std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
  const std::size_t dot = name.find('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

// The name of a file without its directory, for reports that must also carry numbers.
inline std::string leaf(std::string_view file) {
  const std::size_t slash = file.rfind('/');
  return std::string(slash == std::string_view::npos ? file : file.substr(slash + 1));
}

// The extension of a file name, from the first "." of its name part ("" when none).
inline std::string extension(std::string_view file) {
  const std::size_t slash = file.rfind('/');
  std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
  const std::size_t dot = name.find('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

}  // namespace zelk::cal_detail
