// Support shared by the fuzz targets.
//
// A fuzz target feeds one input to one reader, in memory wherever the reader has an entry point
// for that (the bytes of a file instead of its name): no file is written per input. A stop of the program (a message of severity E or
// F, which ends the process in a normal run) is a clean outcome for a reader: the message hook
// that releases the open files before a stop throws `Stopped` here instead, so that the target
// returns and the next input is read. Everything a reader keeps between calls (pool handles,
// the CFITSIO error stack, the cached drives table and pattern index) is reset after each input.
// Messages are captured and dropped after each input (printed to standard error when the
// environment variable ZELK_FUZZ_VERBOSE is set, to see what a replayed input does).
//
// Each process works in a scratch folder of its own ($TMPDIR or /tmp, "zelk_fuzz_<pid>"), set
// up as a small installation: EPHEM, ZELKDB, ZELK_ORQA, TEMP, TUB and the drives ZELKDB1..16
// point into it. The folder is removed at exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::fuzz {

// Thrown by the stop hook: the reader stopped the run.
struct Stopped {};

// The scratch folder (created, hooks installed and environment set at the first call).
const std::filesystem::path& scratch();

// The input as text (for the text readers' in-memory entry points).
inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Writes `data` to `path` (folders created as needed).
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> data);

// A plain (not gzip) input filled up with zeros to whole FITS blocks, in a buffer kept from input
// to input (valid until the next call): the bytes a reader's own padded copy would hold, which
// the reader then reads in place, so that no input costs a fresh mapping of its size. Other
// inputs are handed back as they are.
std::span<const std::uint8_t> whole_blocks(const std::uint8_t* data, std::size_t size);

// The parts of an input made of several files: the pieces between the markers PART_MARKER.
inline constexpr std::string_view PART_MARKER = "\n=ZELK-FUZZ-PART=\n";
std::vector<std::span<const std::uint8_t>> split_parts(std::span<const std::uint8_t> data);

// Resets the state a reader keeps between inputs and drops the captured messages.
void reset_state();

// Runs `read`: a stop returns normally; the state is reset afterwards.
template <class Read>
void run(Read&& read) {
  scratch();
  try {
    read();
  } catch (const Stopped&) {
  }
  reset_state();
}

}  // namespace zelk::fuzz
