/*
 * Splits file names into parts, joins them again, and builds or checks directory paths as text.
 * The set, get and put functions work on one process-wide set of parts; ifile2dir, idir2file and
 * icheckdirectory overwrite it as a side effect, so a caller that needs the old parts saves them
 * with ifilestructure first. The bvalid functions leave it alone and build their directory in the
 * caller's string, one fragment at a time.
 */
#include "os/file_name_parts.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "os/file_search.h"
#include "os/logical_names.h"
#include "support/text.h"

namespace zelk {
namespace {

// Indexes from 0, whereas the first and last arguments of the functions below count from 1: part 3
// is DIRECTORY. parse fills DIRECTORY, NAME and TYPE alone.
enum Part { NODE = 0, DEVICE = 1, DIRECTORY = 2, NAME = 3, TYPE = 4, VERSION = 5 };

std::string cut(std::string_view s) { return std::string(s.substr(0, OS__FILE_LEN)); }

// The directory runs through the last slash and the type starts at the first dot after it:
// "a/b.fts.gz" gives "a/", "b" and ".fts.gz". A name without a dot gets the type ".", which
// iputfilespec and ifile2dir treat as no type. Blank text leaves the parts as constructed.
FileSpecParts parse(std::string_view text) {
  FileSpecParts p;
  text = trimmed(text);
  if (text.empty()) return p;
  std::size_t slash = text.rfind('/');
  std::string_view dir, file = text;
  if (slash != std::string_view::npos) {
    dir = text.substr(0, slash + 1);
    file = text.substr(slash + 1);
  }
  std::size_t dot = file.find('.');
  if (file.empty()) {
    // A directory alone has neither name nor type.
  } else if (dot == std::string_view::npos) {
    p[NAME] = cut(file);
    p[TYPE] = ".";
  } else if (dot == 0) {
    p[TYPE] = cut(file);
  } else {
    p[NAME] = cut(file.substr(0, dot));
    p[TYPE] = cut(file.substr(dot));
  }
  std::string d(dir);
  std::size_t first_double = d.find("//");
  // Drops one slash when the first "//" is at the very end: "a//" becomes "a/", while "a//b//"
  // stays as it is.
  if (d.size() >= 2 && first_double == d.size() - 2) d.pop_back();
  p[DIRECTORY] = cut(d);
  return p;
}

// Joins parts first to last, both included. A last outside 1 to 5 means 6, so (0, 0) joins
// everything, and a first beyond last gives an empty string.
std::string join(const FileSpecParts& p, int first, int last) {
  if (first < 1) first = 1;
  if (last > 5 || last < 1) last = 6;
  std::string out;
  for (int i = first; i <= last; ++i) out += trimmed(p[i - 1]);
  return out;
}

// Pieces of a directory text ending in "/".
struct Fragments {
  std::string full, top, last, parent;
};

// For "a/b/c/" full is "a/b/c", top "a", last "c" and parent "a/b". An absolute directory has an
// empty top. "/a/" has an empty parent, to which callers add "/" to get the root; "a/" and "/"
// have none, marked "@@".
Fragments fragments(std::string_view d) {
  Fragments f;
  d = trimmed(d);
  if (d.size() >= 2) f.full = std::string(d.substr(0, d.size() - 1));
  std::string_view full = f.full;
  std::size_t first = full.find('/');
  if (first != 0) f.top = std::string(full.substr(0, first));
  std::size_t last = full.rfind('/');
  f.last = std::string(last == std::string_view::npos ? full : full.substr(last + 1));
  if (last == std::string_view::npos || d == "/") {
    f.parent = "@@";
  } else if (last != 0) {
    f.parent = std::string(full.substr(0, last));
  }
  return f;
}

// The result ends in "/", as bvalidfragment needs; a failed getcwd gives the root.
std::string working_directory() {
  std::string buf(4096, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) return "/";
  buf.resize(std::char_traits<char>::length(buf.data()));
  if (buf.empty() || buf.back() != '/') buf += '/';
  return buf;
}

// A "$" part without a translation loses its "$" and is used as a plain name, unlike the root in
// build_path, which keeps it.
std::string translate_part(std::string_view part) {
  if (!part.empty() && part.front() == '$') {
    std::string v = getlogical(part);
    return v.empty() ? std::string(part.substr(1)) : v;
  }
  return std::string(part);
}

std::string build_path(std::string_view root, std::span<const std::string_view> parts,
                       std::string_view file) {
  std::string path(trimmed(root));
  if (!path.empty() && path.front() == '$') {
    std::string v = getlogical(path);
    if (!v.empty()) path = v;
  }
  if (path.empty()) path = "./";
  if (path.back() != '/') path += '/';
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string part = translate_part(trimmed(parts[i]));
    // The path already ends in a slash here, so one leading slash of the part is dropped: "/data/"
    // and "/x" give "/data/x".
    if (!part.empty() && part.front() == '/' && path.back() == '/') part.erase(0, 1);
    path += part;
    if (i + 1 < parts.size() && path.back() != '/') path += '/';
  }
  if (path.back() != '/') path += '/';
  path += trimmed(file);
  return path;
}

}  // namespace

FileSpecParts split_file_spec(std::string_view text) { return parse(text); }

std::string join_file_spec(const FileSpecParts& parts, int first, int last) {
  return join(parts, first, last);
}

// Process-wide: isetfilespec leaves a name for the getfilespec calls that follow, in whatever
// module they are made, as the file layer's callers use it.
FileSpecParts& current_file_spec() {
  static FileSpecParts SPEC;
  return SPEC;
}

int isetfilespec(std::string_view text) {
  current_file_spec() = parse(text);
  return 1;
}

int igetfilespec(int first, int last, std::span<char> out) {
  std::string joined = join(current_file_spec(), first, last);
  // Marks a cut result: 12 characters in a field of 10 leave 8 of them, then "@" and a blank, and
  // 9 is returned. A field under two characters has no room for the mark.
  if (joined.size() > out.size() && out.size() >= 2) {
    put_field(out, joined);
    out[out.size() - 2] = '@';
    out[out.size() - 1] = ' ';
    return static_cast<int>(out.size() - 1);
  }
  return static_cast<int>(put_field(out, joined));
}

std::string getfilespec(int first, int last) { return join(current_file_spec(), first, last); }

// Overlays the chosen parts that `text` really has and keeps the others: "c" put over "a/b.fts"
// gives "a/c.fts", since the "." that parse supplies for a missing type is skipped.
int iputfilespec(int first, int last, std::string_view text) {
  if (first < 1) first = 1;
  if (last > 5 || last < 1) last = 6;
  FileSpecParts incoming = parse(text);
  FileSpecParts& parts = current_file_spec();
  for (int i = first; i <= last; ++i) {
    const std::string& v = incoming[i - 1];
    if (trimmed(v).empty()) continue;
    if (i - 1 == TYPE && v == ".") continue;
    parts[i - 1] = v;
  }
  return 1;
}

// Direction 0 saves the shared parts into `buffer`; any other value restores them from it.
int ifilestructure(int direction, FileSpecParts& buffer) {
  if (direction == 0) {
    buffer = current_file_spec();
  } else {
    current_file_spec() = buffer;
  }
  return 1;
}

// Fragments come without a closing slash, and 2 is the parent while 3 is the last directory. The
// parent may be the "@@" mark.
int igetdirectoryfragment(int which, std::span<char> out) {
  Fragments f = fragments(current_file_spec()[DIRECTORY]);
  switch (which) {
    case 0: return static_cast<int>(put_field(out, f.full));
    case 1: return static_cast<int>(put_field(out, f.top));
    case 2: return static_cast<int>(put_field(out, f.parent));
    case 3: return static_cast<int>(put_field(out, f.last));
    default: return static_cast<int>(put_field(out, ""));
  }
}

int igettopdirectory(std::span<char> out) {
  const FileSpecParts& p = current_file_spec();
  Fragments f = fragments(p[DIRECTORY]);
  std::string s = std::string(trimmed(p[NODE])) + std::string(trimmed(p[DEVICE])) + f.top + "/";
  return static_cast<int>(put_field(out, s));
}

// "@@" is passed on without a slash so that callers can tell it from a directory.
int igetparentdirectory(std::span<char> out) {
  const FileSpecParts& p = current_file_spec();
  Fragments f = fragments(p[DIRECTORY]);
  if (f.parent == "@@") return static_cast<int>(put_field(out, f.parent));
  std::string s = std::string(trimmed(p[NODE])) + std::string(trimmed(p[DEVICE])) + f.parent + "/";
  return static_cast<int>(put_field(out, s));
}

// Turns "a/b.c" into "a/b.c/" and "a/b" into "a/b/". Text that already ends in a slash, or a bare
// ".", has nothing to convert and gives an empty field.
int ifile2dir(std::string_view file, std::span<char> dir) {
  isetfilespec(file);
  const FileSpecParts& p = current_file_spec();
  std::string_view type = trimmed(p[TYPE]);
  if (trimmed(p[NAME]).empty() && (type.empty() || type == ".")) return static_cast<int>(put_field(dir, ""));
  std::string s = std::string(trimmed(p[DIRECTORY])) + std::string(trimmed(p[NAME]));
  if (type != ".") s += type;
  s += '/';
  return static_cast<int>(put_field(dir, s));
}

// The reverse of ifile2dir: "/a/b/" gives "/a/b". Returns 0 for text that does not end as a
// directory, and 0 with "@@" for one without a parent, such as "a/" or "/".
int idir2file(std::string_view dir, std::span<char> file) {
  isetfilespec(dir);
  const FileSpecParts& p = current_file_spec();
  if (!trimmed(p[NAME]).empty() || !trimmed(p[TYPE]).empty()) {
    put_field(file, "");
    return 0;
  }
  Fragments f = fragments(p[DIRECTORY]);
  if (f.parent == "@@") {
    put_field(file, "@@");
    return 0;
  }
  return static_cast<int>(put_field(file, f.parent + "/" + f.last));
}

int icheckdirectory(std::string_view name) {
  std::string c(OS__FILE_LEN, ' ');
  // A result of 0 means the name had nothing to convert, so it is searched for as given.
  if (ifile2dir(name, c) == 0) c = std::string(trimmed(name));
  std::string found;
  int r = isearch(SEARCH__NEW_QUIET, c, found);
  if (r == 2) return 0;
  if (r == 1) return 1;
  // Neither 1 nor 2 came back, so the directory is looked for as an entry of its parent. The parts
  // are read as the search left them, so this cannot move above it. Without a parent the answer is
  // 1.
  std::string dir = getfilespec(1, 3);
  std::string file(OS__FILE_LEN, ' ');
  if (idir2file(dir, file) == 0) return 1;
  return isearch(SEARCH__NEW_QUIET, trimmed(file), found) == 1 ? 1 : 0;
}

int ifilepath(std::string_view root, std::span<const std::string_view> parts,
              std::string_view file, std::span<char> path) {
  return static_cast<int>(put_field(path, build_path(root, parts, file)));
}

int ifilepath(std::string_view root, std::initializer_list<std::string_view> parts,
              std::string_view file, std::span<char> path) {
  return ifilepath(root, std::span<const std::string_view>(parts.begin(), parts.size()), file, path);
}

std::string file_path(std::string_view root, std::initializer_list<std::string_view> parts,
                      std::string_view file) {
  return build_path(root, std::span<const std::string_view>(parts.begin(), parts.size()), file);
}

// Splits at the first dot, so "x.fts.gz" is checked as "x" and "fts.gz", each with its own length
// limit. One side may be empty, but "" and "." are refused.
bool bvalidname(std::string_view fragment) {
  if (fragment.find_first_not_of(OS__NAME_CHARS) != std::string_view::npos) return false;
  std::size_t dot = fragment.find('.');
  std::string_view name = fragment.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : fragment.substr(dot + 1);
  if (name.size() > OS__NAME_LEN || ext.size() > OS__NAME_LEN) return false;
  return !(name.empty() && ext.empty());
}

// `dir` must end in "/" and still does afterwards. Empty fragments and "." change nothing, so
// doubled slashes vanish. ".." works on the text alone: "/a/b/" becomes "/a/", and "/" is refused
// because nothing lies above it.
bool bvalidfragment(std::string_view fragment, std::string& dir) {
  if (fragment.empty() || fragment == ".") return true;
  if (fragment == "..") {
    if (dir.size() <= 1) return false;
    std::size_t cut_at = dir.rfind('/', dir.size() - 2);
    if (cut_at == std::string::npos) return false;
    dir.resize(cut_at + 1);
    return true;
  }
  if (!bvalidname(fragment)) return false;
  dir += fragment;
  dir += '/';
  return true;
}

bool bvalidpath(std::string_view path, std::string& dir, std::string& name) {
  path = trimmed(path);
  name.clear();
  if (path.empty()) {
    dir = working_directory();
    return true;
  }
  std::string_view rest = path;
  // Just "~/" stands for the home directory; "~" in any other position is handled as part of an
  // ordinary name.
  if (path.size() >= 2 && path[0] == '~' && path[1] == '/') {
    std::string home = getlogical("HOME");
    if (home.empty()) return false;
    dir = home;
    if (dir.back() != '/') dir += '/';
    rest = path.substr(2);
  } else if (path[0] == '/') {
    dir = "/";
    rest = path.substr(1);
  } else {
    dir = working_directory();
  }
  return bvalidrest(rest, dir, name);
}

// Starts from the directory in `dir`: with "/w/", the rest "a/../b.c" leaves "/w/" and the name
// "b.c". After a failure `dir` holds the fragments accepted so far. A path ending in a slash gives
// an empty name.
bool bvalidrest(std::string_view rest, std::string& dir, std::string& name) {
  for (;;) {
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) break;
    if (!bvalidfragment(rest.substr(0, slash), dir)) return false;
    rest = rest.substr(slash + 1);
  }
  // A trailing "." or ".." names a directory, never a file.
  if (rest == "." || rest == "..") return bvalidfragment(rest, dir);
  if (!rest.empty() && !bvalidname(rest)) return false;
  name = std::string(rest);
  return true;
}

// The modes differ in what is returned: 2 gives the full source length even when `dst` is shorter,
// 3 the width of `dst`. Mode 4 aligns right, so "ab" in 5 characters is three blanks and "ab". An
// unknown mode writes nothing.
int str2str(std::string_view src, std::span<char> dst, int mode) {
  switch (mode) {
    case 1: return static_cast<int>(put_field(dst, src));
    case 2: put_field(dst, src); return static_cast<int>(src.size());
    case 3: put_field(dst, src); return static_cast<int>(dst.size());
    case 4: {
      std::string_view t = trimmed(src);
      if (t.size() >= dst.size()) {
        put_field(dst, t);
      } else {
        std::size_t pad = dst.size() - t.size();
        std::fill(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(pad), ' ');
        std::copy(t.begin(), t.end(), dst.begin() + static_cast<std::ptrdiff_t>(pad));
      }
      return static_cast<int>(dst.size());
    }
    default: return 0;
  }
}

}  // namespace zelk
