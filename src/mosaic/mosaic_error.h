// The error of a mosaic run: what is wrong (the status word of the message line: a file name,
// an option) and the text that explains it. Thrown where a fault is found and caught once at
// the top of the program, after every scratch and temporary file has been removed on the way
// up, which then reports it through `say` and ends with exit status 2.
#pragma once

#include <stdexcept>
#include <string>

namespace zelk {

class MosaicError : public std::runtime_error {
 public:
  MosaicError(std::string status, const std::string& text)
      : std::runtime_error(text), status_(std::move(status)) {}
  const std::string& status() const { return status_; }

 private:
  std::string status_;
};

}  // namespace zelk
