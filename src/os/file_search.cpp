#include "os/file_search.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "os/file_name_parts.h"
#include "os/handle_pool.h"
#include "os/logical_names.h"
#include "os/open_file.h"
#include "os/unique_name.h"
#include "support/messages.h"
#include "support/text.h"

namespace zelk {
namespace {

// The search in progress: its directory (with "/"), and the handle of its listing file.
struct SearchState {
  std::string directory;
  int listing = 0;        // pool handle of the listing, 0 when none is open
  bool single = false;    // name without wildcards: at most one name is delivered
};

// Process-wide: there is one directory search at a time in the process, continued by the next
// call of isearch and closed by bosfindclose from wherever it is called (a stop included).
SearchState& search_state() {
  static SearchState state;
  return state;
}

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// The directory holding listing files: $TUB, or $HOME when TUB is blank.
std::string listing_directory() {
  std::string dir = getlogical("TUB");
  if (dir.empty()) dir = getlogical("HOME");
  return dir;
}

void release_listing(SearchState& s) {
  if (s.listing != 0) s.listing = ifreelun(s.listing);
  s.single = false;
}

// A listing that cannot be made is reported as a failed open (the search then finds nothing),
// so that it is not taken for an empty directory. Returns 0, the handle released.
int listing_failed(int handle, const std::string& path, int status) {
  say("iOpenFile", "W", path, "error status " + std::to_string(status));
  return ifreelun(handle);
}

// Writes the names into a new private listing file held on a scratch handle; 0 when it cannot.
int open_listing(const std::vector<std::string>& names) {
  std::string path = listing_directory() + "/LNXfind" + private_tag() + ".tmp";
  int handle = igetlun(path);
  if (handle == 0) return 0;
  int fd = create_private_file(path);
  if (fd < 0) return listing_failed(handle, path, errno);
  // The handle owns the file from here: releasing it deletes it.
  iscratchlun(handle);
  std::FILE* f = fdopen(fd, "w+");
  if (f == nullptr) {
    int status = errno;
    ::close(fd);
    return listing_failed(handle, path, status);
  }
  lun_attach(handle, f);
  bool written = true;
  for (const std::string& n : names) written = lun_write_line(handle, n) && written;
  if (std::fflush(f) != 0 || !written) return listing_failed(handle, path, errno);
  std::rewind(f);
  return handle;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) {
  if (!name.empty() && name.front() == '.' && (pattern.empty() || pattern.front() != '.')) {
    return false;
  }
  // Iterative match with one backtrack point for the last "*": linear in practice.
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n]) && pattern[p] != '*') {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string> list_directory(std::string_view dir, std::string_view pattern, int mode,
                                        int type) {
  std::vector<std::string> names;
  std::string d(dir.empty() ? std::string_view(".") : dir);
  DIR* handle = opendir(d.c_str());
  if (handle == nullptr) return names;
  if (d.back() != '/') d += '/';
  bool everything = mode >= SEARCH__ALL || pattern == "*.*";
  while (dirent* e = readdir(handle)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    // A line per name: a name holding a line end, or ending in the carriage return that the
    // line reader drops, could not be read back as itself.
    if (name.find('\n') != std::string_view::npos || name.back() == '\r') continue;
    if (everything ? name.front() == '.' : !wildcard_match(pattern, name)) continue;
    struct stat st{};
    std::string full = d + std::string(name);
    bool is_dir = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (is_dir != (type == SEARCH__DIRECTORIES)) continue;
    names.emplace_back(name);
  }
  closedir(handle);
  std::sort(names.begin(), names.end());
  return names;
}

bool bosfind(int mode, int type, std::string_view pattern, std::span<char> name) {
  SearchState& s = search_state();
  if (mode >= SEARCH__NEW) {
    release_listing(s);
    pattern = trimmed(pattern);
    if (pattern.empty()) {
      put_field(name, "");
      return true;
    }
    std::size_t slash = pattern.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? "./" : pattern.substr(0, slash + 1);
    std::string_view part = slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
    s.directory = std::string(dir);
    s.listing = open_listing(list_directory(dir, part, mode, type));
    s.single = !has_wildcard(part);
  }
  std::string line;
  if (s.listing == 0 || !lun_read_line(s.listing, line)) {
    release_listing(s);
    put_field(name, "");
    return false;
  }
  if (s.single) release_listing(s);
  if (!line.empty() && line.back() == '/') line.pop_back();
  std::size_t slash = line.rfind('/');
  if (slash != std::string::npos) line.erase(0, slash + 1);
  put_field(name, line);
  return true;
}

bool bosfindclose() {
  release_listing(search_state());
  return true;
}

bool bsearchpath(std::string_view path, std::string& dir, std::string& name) {
  if (bvalidpath(path, dir, name)) return true;
  path = trimmed(path);
  const LogicalPrefix prefix = logical_prefix(path);
  if (prefix.length == 0) return false;
  dir = std::string(path.substr(0, prefix.length));
  if (dir.back() != '/') dir += '/';
  name.clear();
  // The rest as bvalidpath takes the fragments after its start.
  return bvalidrest(path.substr(prefix.length), dir, name);
}

int isearch(int iflag, std::string_view pattern, std::string& result) {
  int flag = iflag < 0 ? -iflag : iflag;
  int mode = flag % 10;
  bool quiet = (flag / 10) % 10 != 0;
  int type = iflag < 0 ? SEARCH__DIRECTORIES : SEARCH__FILES;
  SearchState& s = search_state();
  std::string found(OS__FILE_LEN, ' ');
  result.clear();

  if (mode == SEARCH__NEXT) {
    if (bosfind(0, type, "", found)) result = s.directory + std::string(trimmed(found));
    isetfilespec(result);
    return result.empty() ? 0 : 1;
  }

  std::string p(trimmed(pattern));
  std::string value = getlogical(p);
  if (!value.empty() && p.find('/') == std::string::npos) {
    p = value;
  } else if (!p.empty() && p.front() == '$') {
    std::size_t slash = p.find('/');
    std::string head = p.substr(0, slash);
    std::string v = getlogical(head);
    if (!v.empty()) p = v + (slash == std::string::npos ? std::string() : p.substr(slash));
  }

  std::string dir, name;
  bool valid = bsearchpath(p, dir, name);
  if (valid) {
    std::string d = dir;
    valid = ioscheckdirectory(d) == 1;
  }
  if (!valid) {
    if (!quiet) say("iSearch", "W", "error", "parsing " + chidelogical(p));
    bosfindclose();
    isetfilespec("");
    return 2;
  }
  if (!name.empty()) {
    struct stat st{};
    std::string whole = dir + name;
    if (::stat(whole.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      dir = whole + "/";
      name.clear();
    }
  }
  isetfilespec(dir + name);
  if (name.empty()) {
    bosfindclose();
    result = dir;
    return 1;
  }
  int r;
  if (bosfind(mode, type, dir + name, found)) {
    result = dir + std::string(trimmed(found));
    r = 1;
  } else {
    if (!quiet) say("iSearch", "W", "error", "searching for " + chidelogical(dir + name));
    result = dir + name;
    r = 0;
  }
  isetfilespec(result);
  return r;
}

int isearch(int iflag, std::string_view pattern, std::string& result, FileSpecParts& parts) {
  const int r = isearch(iflag, pattern, result);
  parts = split_file_spec(result);
  return r;
}

int isearch(int iflag, std::string_view pattern, std::span<char> result) {
  std::string r;
  int status = isearch(iflag, pattern, r);
  put_field(result, r);
  return status;
}

}  // namespace zelk
