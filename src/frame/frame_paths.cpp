#include "frame/frame_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "os/file_name_parts.h"
#include "os/file_search.h"
#include "os/handle_pool.h"
#include "os/input_files.h"
#include "os/logical_names.h"
#include "os/open_file.h"
#include "os/text_lines.h"
#include "support/messages.h"
#include "support/number_parse.h"
#include "support/text.h"
#include "time/time_text.h"

namespace zelk {

namespace {

// Drives file opened as given, sequential text, stop on failure, no informational message.
constexpr int DRIVES_OPEN_OPTIONS = OPEN__NAMED | OPEN__ONCE | OPEN__STOP | OPEN__SEQUENTIAL |
                                    OPEN__FORMATTED | OPEN__ASGIVEN | OPEN__QUIET;
// Numbers on a data line: drive, start year, start day of year, end year, end day of year.
constexpr int DRIVES_NUMBERS = 5;
// Largest drive number (32 bits), and largest year or day of year (a time value counts days in
// 32 bits: a million years either way keeps well inside).
constexpr double DRIVES__NUMBER_LIMIT = 2147483647.0;
constexpr double DRIVES__DATE_LIMIT = 1000000.0;

bool is_comment(std::string_view line) {
  return itrim(line) == 0 || line.front() == ';';
}

time2 year_doy(std::int32_t year, std::int32_t doy) {
  time2 t;
  time2 ydoy{doy, 0};
  time2ydoy(1, t, year, ydoy);
  return t;
}

std::string line_text(std::size_t line_no) { return "line " + std::to_string(line_no); }

// The reason a drive root cannot be listed, 0 when it can: it must be a directory that may be
// read and entered.
int drive_root_error(const std::string& root) {
  struct stat st{};
  if (::stat(root.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (::access(root.c_str(), R_OK | X_OK) != 0) return errno;
  return 0;
}

// Checks the root of drive k (set 0 ZELKDB, 1 ZELKDC) named by `logical`. A value the search
// cannot take stops the run: its frames would silently never be found. A root that is not there
// is a drive not mounted on this node: said once per run and drive, so that the log shows why
// its days have no frames.
void check_drive_root(FrameDrives& drives, int set, int k, const std::string& logical,
                      const std::string& root) {
  if (const int err = drive_root_error(root); err != 0) {
    bool& noted = drives.NOTED[static_cast<std::size_t>(set)][static_cast<std::size_t>(k - 1)];
    if (!noted) {
      noted = true;
      say("zelk_frm_path", "W", logical,
          std::string("drive root cannot be read: ") + std::strerror(err) + "#" + root);
    }
    return;
  }
  std::string dir, name;
  if (!bsearchpath(file_path(root, {}, ""), dir, name)) {
    say_stop("zelk_frm_path", "E", logical, "value cannot be searched as a directory#\"" +
                                                root + "\"");
  }
}

}  // namespace

void FrameDrives::load() {
  BINIT = false;
  IDRV = 0;
  if (getlogical("ZELK_ORQA").empty()) say_stop("zelk_frm_path", "E", "ZELK_ORQA", "not defined");

  const std::string path = file_path("$ZELK_ORQA", {"camera", "idl", "toolbox"}, FRM__DRIVES_FILE);
  std::string file = path;  // bopenfile may replace it by a decompressed copy
  int handle = 0;
  bopenfile(DRIVES_OPEN_OPTIONS, handle, file, 0);  // a failure stops the run
  LunGuard guard(handle);
  note_input_file("drives file", path);
  read_lines([&guard](std::string& line) { return lun_read_line(guard.get(), line); });
}

void FrameDrives::load_text(std::string_view text) {
  BINIT = false;
  IDRV = 0;
  TextLines lines(text);
  read_lines([&lines](std::string& line) { return lines.next(line); });
}

void FrameDrives::read_lines(const std::function<bool(std::string&)>& read_line) {
  std::string line;
  std::size_t line_no = 0;
  auto next_line = [&]() {
    if (!read_line(line)) return false;
    ++line_no;
    if (line.size() > FRM__DRIVES_LINE) line.resize(FRM__DRIVES_LINE);
    return true;
  };

  bool found = false;
  while (next_line()) {
    if (!is_comment(line)) {
      found = true;
      break;
    }
  }
  if (!found) return;

  // The first data line fixes the columns of all data lines.
  std::array<double, DRIVES_NUMBERS> values{};
  int n = DRIVES_NUMBERS;
  std::vector<Str2FltField> layout;
  str2dbl(line, n, values, layout);
  if (n != DRIVES_NUMBERS && n != -DRIVES_NUMBERS) {
    say_stop("zelk_frm_path", "E", FRM__DRIVES_FILE,
        line_text(line_no) + ": a drive line needs five numbers");
  }

  do {
    values.fill(0.0);
    const int read = str2dbl_read(layout, line, values);
    if (read != DRIVES_NUMBERS) {
      say_stop("zelk_frm_path", "E", FRM__DRIVES_FILE,
          line_text(line_no) + " does not fit the columns of the first");
    }
    if (IDRV >= FRM__DRIVES) {
      say_stop("zelk_frm_path", "E", FRM__DRIVES_FILE,
          line_text(line_no) + ": more than FRM__DRIVES = " + std::to_string(FRM__DRIVES) +
              " drives");
    }
    // Whole numbers of 32 bits, and years and days that a time value can hold: a number beyond
    // them must not wrap into some other drive or time.
    for (int i = 0; i < DRIVES_NUMBERS; ++i) {
      const double limit = i == 0 ? DRIVES__NUMBER_LIMIT : DRIVES__DATE_LIMIT;
      if (!(std::fabs(values[i]) <= limit)) {
        say_stop("zelk_frm_path", "E", FRM__DRIVES_FILE,
            line_text(line_no) + ": number " + std::to_string(i + 1) + " out of range");
      }
    }
    const auto whole = [&](int i) { return static_cast<std::int32_t>(values[i]); };
    DRV[IDRV] = whole(0);
    TBEG[IDRV] = year_doy(whole(1), whole(2));
    TEND[IDRV] = year_doy(whole(3), whole(4));
    ++IDRV;
  } while (next_line());
}

int FrameDrives::find(const time2& t) const {
  for (int k = 0; k < IDRV; ++k) {
    if (time2compare(TBEG[k], t) <= 0 && time2compare(t, TEND[k]) < 0) return k + 1;
  }
  return 0;
}

void zelk_time2split(int id, std::string_view text, time2& t) {
  std::string_view part;
  switch (id) {
    case 0:
      part = text;
      break;
    case 1: {
      // The name and extension: what follows the last "/".
      const std::size_t slash = text.rfind('/');
      part = slash == std::string_view::npos ? text : text.substr(slash + 1);
      break;
    }
    case 2:
      time2split("ZELK", text, t);
      return;
    default:
      return;
  }
  const std::size_t underscore = part.find('_');
  part = underscore == std::string_view::npos ? std::string_view() : part.substr(underscore + 1);
  time2split("ZELK", part, t);
}

int zelk_frm_path(FrameDrives& drives, bool day_dirs, std::string_view name, time2& t,
                  int& camera, std::string_view source, std::span<char> path) {
  return put_field(path, zelk_frm_path(drives, day_dirs, name, t, camera, source));
}

std::string zelk_frm_path(FrameDrives& drives, bool day_dirs, std::string_view name, time2& t,
                          int& camera, std::string_view source) {
  if (itrim(name) > 0) {
    zelk_time2split(0, name, t);
    camera = (name.size() >= 2 && name[1] >= '0' && name[1] <= '9') ? name[1] - '0' : 0;
  }

  const std::string_view src = trimmed(source);
  std::string root;
  if (src.empty() || src == "ZELKDB?" || src == "ZELKDC?") {
    if (drives.BINIT) drives.load();
    const int k = drives.find(t);
    if (k == 0) say_stop("zelk_frm_path", "E", "time", "not available");
    const std::string logical = (src == "ZELKDC?" ? "ZELKDC" : "ZELKDB") + std::to_string(k);
    root = getlogical(logical);
    if (root.empty()) say_stop("zelk_frm_path", "E", logical, "not defined");
    check_drive_root(drives, src == "ZELKDC?" ? 1 : 0, k, logical, root);
  } else {
    root = std::string(src);
  }

  if (!day_dirs) return file_path(root, {}, "");
  std::string dir = file_path(root, {ctime2str("YYYY_DOY", t)}, "");
  if (camera != 0) dir = file_path(dir, {"c" + std::to_string(camera)}, "");
  return dir;
}

}  // namespace zelk
