// Fuzz target: the JSON reader on an input read as JSON text. A refusal (std::runtime_error with
// the place) is a clean outcome; a value that reads must be written as text that reads back to
// the same text, or the input is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "fuzz_support.h"
#include "support/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  fuzz::run([&] {
    Json value;
    try {
      value = json_parse(fuzz::text(data, size));
    } catch (const std::runtime_error&) {
      return;
    }
    // Infinities (1e999) are written as null, so the first text is the one compared.
    const std::string once = json_write(value);
    const std::string twice = json_write(json_parse(once));
    if (once != twice) std::abort();
  });
  return 0;
}
