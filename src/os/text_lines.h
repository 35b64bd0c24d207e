// The lines of a text held in memory, cut as lun_read_line cuts the lines of a file: at each
// "\n", with one "\r" before it removed; the last line needs no "\n"; every other byte (NUL
// included) stays in the line. Lets a text reader take its input from memory as from a file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk {

class TextLines {
 public:
  explicit TextLines(std::string_view text) : text_(text) {}

  // The next line into `line`; false (line empty) at the end of the text.
  bool next(std::string& line) {
    line.clear();
    if (at_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) end = text_.size();
    line.assign(text_.substr(at_, end - at_));
    at_ = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace zelk
