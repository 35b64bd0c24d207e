/*
 * Gives each process one private installation to work in and wipes leftover reader state between
 * inputs. The first call to scratch() clears folders of dead processes, builds the folder tree,
 * points the environment at it and installs the message hooks. From then on a stop is thrown as
 * Stopped and message text gathers in CAPTURED, which reset_state empties after each input. The
 * remaining helpers write files or shape input bytes without changing the caller's data.
 */
#include "fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <system_error>

#include "cal/calibration_patterns.h"
#include "fits/fits_file.h"
#include "frame/frame_paths.h"
#include "os/handle_pool.h"
#include "os/logical_names.h"
#include "support/gzip_magic.h"
#include "support/messages.h"

namespace zelk::fuzz {
namespace {

std::string CAPTURED;

// The stop hook: what a stop releases is released by the scopes the exception leaves.
[[noreturn]] void stop_instead_of_exit() { throw Stopped{}; }

void remove_scratch() {
  std::error_code ec;
  std::filesystem::remove_all(scratch(), ec);
}

// libFuzzer ends a run with _Exit, past the atexit removal: the scratch folders of targets that
// are no longer running (zelk_fuzz_PID with no process PID) are removed by the next target.
void remove_stale_scratch(const std::filesystem::path& root) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("zelk_fuzz_", 0) != 0) continue;
    const std::string digits = name.substr(10);
    // At most nine digits are accepted, so the largest value, 999999999, fits a 32-bit pid_t and
    // std::stol cannot go out of range.
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    // Signal 0 only probes the process. ESRCH alone proves it is gone; EPERM means it runs under
    // another user, so its folder stays.
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code gone;
    std::filesystem::remove_all(entry.path(), gone);
  }
}

std::filesystem::path make_scratch() {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path root = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  remove_stale_scratch(root);
  std::filesystem::path dir = root / ("zelk_fuzz_" + std::to_string(::getpid()));
  // A folder left under a reused PID is skipped above as this process's own, so it is emptied
  // here.
  std::filesystem::remove_all(dir);
  for (const char* sub : {"ephem/sgp", "ephem/zelk", "db/cal", "orqa/camera/idl/toolbox",
                          "temp", "tub", "frames"}) {
    std::filesystem::create_directories(dir / sub);
  }
  const auto set = [](const char* name, const std::filesystem::path& value) {
    ::setenv(name, value.c_str(), 1);
  };
  set("EPHEM", dir / "ephem");
  set("ZELKDB", dir / "db");
  set("ZELK_ORQA", dir / "orqa");
  set("TEMP", dir / "temp");
  set("TUB", dir / "tub");
  for (int k = 1; k <= FRM__DRIVES; ++k) {
    set(("ZELKDB" + std::to_string(k)).c_str(), dir / "frames");
    set(("ZELKDC" + std::to_string(k)).c_str(), dir / "frames");
  }
  logical_names_reset();

  SayHooks hooks;
  hooks.close_all = &stop_instead_of_exit;
  say_install_hooks(hooks);
  say_capture(&CAPTURED);
  return dir;
}

}  // namespace

const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path d = make_scratch();
    std::atexit(remove_scratch);
    return d;
  }();
  return dir;
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  std::filesystem::create_directories(path.parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();  // the scratch folder must be writable
  // An empty span may carry a null pointer, so fwrite is skipped and an empty file results.
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f) != data.size()) std::abort();
  // Buffered bytes may reach the disk only here, so a failed close counts as a failed write.
  if (std::fclose(f) != 0) std::abort();
}

std::span<const std::uint8_t> whole_blocks(const std::uint8_t* data, std::size_t size) {
  if (gzip_magic({data, size}) || size % 2880 == 0) return {data, size};
  static std::vector<std::uint8_t> padded;
  // A size of 3000 gives 5879 / 2880 * 2880 = 5760, so bytes 3000 to 5759 are zeroed. The buffer
  // never shrinks and may hold a longer earlier input, hence the fill and the span ending at
  // whole.
  const std::size_t whole = (size + 2879) / 2880 * 2880;
  if (padded.size() < whole) padded.resize(whole);
  std::copy(data, data + size, padded.begin());
  std::fill(padded.begin() + static_cast<std::ptrdiff_t>(size),
            padded.begin() + static_cast<std::ptrdiff_t>(whole), std::uint8_t{0});
  return {padded.data(), whole};
}

// Returns one part more than there are markers, so even empty data yields one empty part and
// parts[0] always exists. The parts are views into data and must not outlive it.
std::vector<std::span<const std::uint8_t>> split_parts(std::span<const std::uint8_t> data) {
  std::vector<std::span<const std::uint8_t>> parts;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(PART_MARKER, start);
    const std::size_t end = at == std::string_view::npos ? text.size() : at;
    parts.push_back(data.subspan(start, end - start));
    if (at == std::string_view::npos) break;
    start = at + PART_MARKER.size();
  }
  return parts;
}

void reset_state() {
  ifreealllun();
  FitsFile::clear_errors();
  static const bool verbose = std::getenv("ZELK_FUZZ_VERBOSE") != nullptr;
  // Must precede the clear, which discards the text.
  if (verbose) std::fputs(CAPTURED.c_str(), stderr);
  CAPTURED.clear();
}

}  // namespace zelk::fuzz
