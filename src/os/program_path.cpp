/*
 * Finds an executable by trying one folder after another and returning the first match as an
 * absolute path. Environment and /proc are read only in the two thin functions at the end, so the
 * search itself depends on its arguments, the file system and the working folder.
 */
#include "os/program_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace zelk {
namespace {

namespace fs = std::filesystem;

bool plain_name(const std::string& name) {
  // The explicit length 2 keeps the NUL in the searched set; a name holding one would be cut short
  // at c_str().
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// True for an executable regular file (links followed); a folder with its search bit is not one.
bool executable_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// `dir`/`name` as an absolute path; "" when the working folder cannot be told.
std::string absolute_in(std::string_view dir, const std::string& name) {
  fs::path p = fs::path(dir.empty() ? std::string_view(".") : dir) / name;
  std::error_code ec;
  if (!p.is_absolute()) p = fs::absolute(p, ec);
  return ec ? std::string() : p.lexically_normal().string();
}

}  // namespace

std::string find_program_in(const std::string& name, const std::string& own_dir,
                            std::string_view path_list) {
  if (!plain_name(name)) return {};
  if (!own_dir.empty()) {
    const std::string beside = absolute_in(own_dir, name);
    if (!beside.empty() && executable_file(beside)) return beside;
  }
  // Without this return the loop would run once on an empty entry and search the working folder.
  if (path_list.empty()) return {};
  std::size_t start = 0;
  // "<=" lets a trailing ":" count as an empty entry: for "/bin:" the second pass has start 5,
  // equal to the size.
  while (start <= path_list.size()) {
    std::size_t end = path_list.find(':', start);
    if (end == std::string_view::npos) end = path_list.size();
    const std::string candidate = absolute_in(path_list.substr(start, end - start), name);
    if (!candidate.empty() && executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

std::string running_program_dir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
}

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  return find_program_in(name, running_program_dir(), path != nullptr ? path : "");
}

}  // namespace zelk
