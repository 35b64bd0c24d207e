#include "frame/frame_list.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frame/frame_paths.h"
#include "os/file_search.h"
#include "os/file_name_parts.h"
#include "os/handle_pool.h"
#include "os/logical_names.h"
#include "os/open_file.h"
#include "os/unique_name.h"
#include "support/messages.h"
#include "support/text.h"
#include "time/time_text.h"

namespace zelk {

namespace {

// Type of a list file, and the names tried before its creation gives up.
constexpr std::string_view FRM__LIST_TYPE = ".lst";
constexpr int FRM__LIST_ATTEMPTS = 100;

// The name of a frame without directory and extension (file-name part 4).
std::string_view frame_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// Character 4 of the frame name (the mode digit), blank when the name is shorter.
char mode_char(std::string_view path) {
  const std::string_view name = frame_name(path);
  return name.size() >= 4 ? name[3] : ' ';
}

enum class Entry { keep_looking, end_of_mode, same_mode };

// Layout of the time in a frame name: "d" a decimal digit, any other character itself.
constexpr std::string_view FRM__TIME_LAYOUT = "dddd_ddd_dddddd";

// A name as a message shows it exactly: in quotes, bytes outside printable ASCII, the quote and
// the backslash written as \xHH.
std::string quoted(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7e || c == '"' || c == '\\') {
      static constexpr char HEX[] = "0123456789abcdef";
      out += "\\x";
      out += HEX[u >> 4];
      out += HEX[u & 0xf];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// Warns about an entry the listing passes over, once per run and file.
void note_passed_over(FrameListNotes& notes, std::string_view full, FrameNameKind kind,
                      int camera) {
  if (!notes.NOTED.emplace(full).second) return;
  const std::size_t slash = full.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? "" : full.substr(0, slash + 1);
  const std::string_view name = full.substr(dir.size());
  // The reason fits the line after a frame-length name.
  const std::string why = kind == FrameNameKind::unreadable_time
                              ? "skipped: time in name unreadable"
                              : "skipped: not a frame of camera " + std::to_string(camera);
  say("zelk_frm_get", "W", quoted(name), why + "#in " + chidelogical(dir));
}

// Next entry of the search: its full name in `found` and how it stands to the wanted mode;
// entries that are not frame names of the camera are noted and kept looking past. False at the
// end of the directory (the search is closed).
bool next_entry(FrameListNotes& notes, int new_search, std::string_view dir, int camera, int mode,
                std::string& found, Entry& entry) {
  int result;
  if (new_search != 0) {
    // Warnings off: days without frames are normal.
    result = isearch(SEARCH__NEW_QUIET, file_path(dir, {}, "*.*"), found);
  } else {
    result = isearch(SEARCH__NEXT, "", found);
  }
  if (result != 1 || itrim(found) == 0) {
    bosfindclose();
    return false;
  }
  const std::string_view full = trimmed(found);
  const std::size_t slash = full.rfind('/');
  const FrameNameKind kind =
      frame_name_kind(slash == std::string_view::npos ? full : full.substr(slash + 1), camera);
  if (kind != FrameNameKind::frame) {
    note_passed_over(notes, full, kind, camera);
    entry = Entry::keep_looking;
    return true;
  }
  const char c = mode_char(full);
  const char want = CMODE[static_cast<std::size_t>(mode)];
  entry = c < want ? Entry::keep_looking : (c > want ? Entry::end_of_mode : Entry::same_mode);
  return true;
}

}  // namespace

FrameNameKind frame_name_kind(std::string_view name, int camera) {
  if (name.size() < 5 || name[0] != 'c' || camera < 0 || camera > 9 ||
      name[1] != static_cast<char>('0' + camera) || name[2] != 'm' || name[3] < '0' ||
      name[3] > '2' || name[4] != '_') {
    return FrameNameKind::other;
  }
  const std::string_view time = name.substr(5);
  if (time.size() < FRM__TIME_LAYOUT.size()) return FrameNameKind::unreadable_time;
  for (std::size_t i = 0; i < FRM__TIME_LAYOUT.size(); ++i) {
    const bool ok = FRM__TIME_LAYOUT[i] == 'd' ? (time[i] >= '0' && time[i] <= '9')
                                               : time[i] == FRM__TIME_LAYOUT[i];
    if (!ok) return FrameNameKind::unreadable_time;
  }
  return FrameNameKind::frame;
}

bool FrameLister::zelk_frm_getfirst(int new_search, std::string_view dir, const time2& tbeg,
                                    int camera, int mode, std::string& file) {
  std::string found;
  Entry entry;
  file.clear();
  if (!next_entry(notes_, new_search, dir, camera, mode, found, entry)) return false;
  if (entry == Entry::keep_looking) return true;
  if (entry == Entry::end_of_mode) {
    bosfindclose();
    return false;
  }
  time2 t;
  zelk_time2split(0, frame_name(trimmed(found)), t);
  if (time2compare(t, tbeg) < 0) return true;
  file = std::string(trimmed(found));
  return false;
}

bool FrameLister::zelk_frm_getnext(int new_search, std::string_view dir, const time2& tend,
                                   int camera, int mode, std::string& file) {
  std::string found;
  Entry entry;
  file.clear();
  if (!next_entry(notes_, new_search, dir, camera, mode, found, entry)) return false;
  if (entry == Entry::keep_looking) return true;
  if (entry == Entry::same_mode) {
    time2 t;
    zelk_time2split(0, frame_name(trimmed(found)), t);
    if (time2compare(t, tend) <= 0) {
      file = std::string(trimmed(found));
      return false;
    }
  }
  bosfindclose();
  return false;
}

bool FrameLister::zelk_frm_get(int& first, const time2& tbeg, const time2& tend, int camera,
                               int mode, bool day_dirs, std::string_view source,
                               std::string& file) {
  const std::int32_t first_day = time2standardize(tbeg).day;
  const std::int32_t last_day = time2standardize(tend).day;
  file.clear();
  int cam = camera;

  if (first == 1) {
    std::int32_t day = first_day - 1;
    while (day < last_day && file.empty()) {
      ++day;
      IDOY = day;
      TTIME = time2{day, 0};
      CPATH = zelk_frm_path(drives_, day_dirs, "", TTIME, cam, source);
      int new_search = 1;
      while (zelk_frm_getfirst(new_search, CPATH, tbeg, cam, mode, file)) new_search = 0;
    }
    if (file.empty()) return false;
    time2 t;
    zelk_time2split(1, file, t);
    if (time2compare(t, tend) > 0) {
      file.clear();
      return false;
    }
    first = 0;
    return true;
  }

  bool new_search = false;
  std::int32_t day = IDOY;
  while (day <= last_day && file.empty()) {
    TTIME = time2{day, 0};
    CPATH = zelk_frm_path(drives_, day_dirs, "", TTIME, cam, source);
    int search = new_search ? 1 : 0;
    while (zelk_frm_getnext(search, CPATH, tend, cam, mode, file)) search = 0;
    if (file.empty()) {
      if (day_dirs) {
        new_search = true;
        ++day;
      } else {
        day = last_day + 1;
      }
      IDOY = day;
    }
  }
  return !file.empty();
}

std::string zelk_frm_listname(const time2& tbeg, const time2& tend, int camera, int mode,
                              long pid) {
  return "c" + std::to_string(camera) + "m" + std::to_string(mode) + "_" +
         ctime2str("YYYY_DOY_hhmmss", tbeg) + "_" + ctime2str("YYYY_DOY_hhmmss", tend) + "_" +
         std::to_string(pid) + ".lst";
}

int zelk_frm_getlist(FrameDrives& drives, FrameListNotes& notes, const time2& tbeg,
                     const time2& tend, int camera, int mode, bool day_dirs,
                     std::string_view source, std::string& list) {
  // Without TUB the list goes where the directory search keeps its listings: HOME, else the
  // working directory.
  std::string_view root = "$TUB";
  if (getlogical("TUB").empty()) root = getlogical("HOME").empty() ? "./" : "$HOME";
  std::string stem = zelk_frm_listname(tbeg, tend, camera, mode, ::getpid());
  stem.resize(stem.size() - FRM__LIST_TYPE.size());

  // The list is created exclusively (never an existing file, never through a link), under a name
  // no other run can take in advance, and is scratch from its creation: a stop during the
  // listing (a drive that is not available, say) removes it.
  std::FILE* out = nullptr;
  int err = 0;
  for (int attempt = 0; attempt < FRM__LIST_ATTEMPTS && out == nullptr; ++attempt) {
    list = file_path(root, {}, stem + "_" + unique_part() + std::string(FRM__LIST_TYPE));
    const int fd = create_private_file(list);
    err = fd < 0 ? errno : 0;
    if (fd < 0 && err != EEXIST) break;
    if (fd >= 0) {
      out = ::fdopen(fd, "w");
      if (out == nullptr) {
        err = errno;
        ::close(fd);
        ::unlink(list.c_str());
        break;
      }
    }
  }
  if (out == nullptr) {
    say("zelk_frm_getlist", "W", "#" + list, "cannot create the list file");
    say_stop("zelk_frm_getlist", "E", "reason", std::strerror(err));
  }
  LunGuard guard(igetlun(list));
  if (guard.get() == 0) {
    std::fclose(out);
    ::unlink(list.c_str());
    say_stop("zelk_frm_getlist", "E", "#" + list, "no file handle for the list file");
  }
  lun_attach(guard.get(), out);
  iscratchlun(guard.get());

  FrameLister lister(drives, notes);
  int first = 1;
  int count = 0;
  std::string file;
  while (lister.zelk_frm_get(first, tbeg, tend, camera, mode, day_dirs, source, file)) {
    const char c = mode_char(file);
    if (c >= '0' && c <= '9' && c - '0' == mode) {
      if (!lun_write_line(guard.get(), trimmed(file))) {
        say_stop("zelk_frm_getlist", "E", "#" + list, "cannot write the list file");
      }
      ++count;
    }
  }
  bosfindclose();
  if (count == 0) return 0;  // the guard releases the scratch file: nothing is left behind
  if (std::fflush(out) != 0) {
    err = errno;
    say("zelk_frm_getlist", "W", "#" + list, "cannot write the list file");
    say_stop("zelk_frm_getlist", "E", "reason", std::strerror(err));
  }
  // The list goes to its reader, which opens it by name and marks it scratch in turn; nothing
  // between this return and that open can stop the run.
  handle_pool().entry(guard.get())->scratch = false;
  return count;
}

int zelk_frm_getlist(FrameDrives& drives, FrameListNotes& notes, const time2& tbeg,
                     const time2& tend, int camera, int mode, bool day_dirs,
                     std::string_view source, std::span<char> list) {
  std::string name;
  const int count =
      zelk_frm_getlist(drives, notes, tbeg, tend, camera, mode, day_dirs, source, name);
  put_field(list, name);
  return count;
}

}  // namespace zelk
