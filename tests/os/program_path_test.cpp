// Program lookup: the running program's folder before PATH, PATH in order, only executable
// regular files, names that are not plain file names refused. The PATH search is checked against
// the shell's own (`command -v` of /bin/sh) over the same folders.
#include "os/program_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "os_test_util.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Folders "own", "a" and "b" in a temporary folder, holding:
//   own/both  (exec)      a/both  (exec)
//   own/plain (no exec)   a/plain (exec)
//   own/dir/  (folder)    a/dir   (exec)
//                         a/late  (no exec)   b/late (exec)
//                         a/link -> b/late    a/dead -> (nothing)   b/dead (exec)
//                         a/only  (exec)
class ProgramFolders {
 public:
  ProgramFolders() {
    tmp.mkdir("own");
    tmp.mkdir("a");
    tmp.mkdir("b");
    program("own/both", 0755);
    program("own/plain", 0644);
    tmp.mkdir("own/dir");
    chmod((tmp.dir() + "own/dir").c_str(), 0755);
    program("a/both", 0755);
    program("a/plain", 0755);
    program("a/dir", 0755);
    program("a/late", 0644);
    program("b/late", 0755);
    program("a/only", 0755);
    program("b/dead", 0755);
    fs::create_symlink(tmp.dir() + "b/late", tmp.dir() + "a/link");
    fs::create_symlink(tmp.dir() + "missing", tmp.dir() + "a/dead");
  }
  std::string at(const std::string& rel) const { return rel.empty() ? "" : tmp.dir() + rel; }
  std::string path_list() const { return at("a") + ":" + at("b"); }

  TempDir tmp;

 private:
  void program(const std::string& rel, mode_t mode) const {
    const std::string p = tmp.touch(rel, "#!/bin/sh\nexit 0\n");
    chmod(p.c_str(), mode);
  }
};

// What /bin/sh finds for `name` with PATH set to `path_list`.
std::string shell_lookup(const std::string& name, const std::string& path_list) {
  const std::string command = "/bin/sh -c 'PATH=" + path_list + "; command -v " + name + "'";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return "popen failed";
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  pclose(p);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(ProgramPath, OwnFolderFirstThenPathInOrder) {
  const ProgramFolders f;
  struct Case {
    const char* name;
    bool with_own;      // the running program's folder is "own" (else none)
    const char* found;  // relative to the temporary folder, "" for none
    const char* why;
  };
  const Case cases[] = {
      {"both", true, "own/both", "beside the running program beats PATH"},
      {"both", false, "a/both", "without an own folder PATH alone counts"},
      {"plain", true, "a/plain", "a file beside that cannot be run is passed over"},
      {"dir", true, "a/dir", "a folder beside is not a program"},
      {"late", true, "b/late", "PATH in order, passing over a file that cannot be run"},
      {"link", true, "a/link", "a link to a program is found under its own name"},
      {"dead", true, "b/dead", "a link to nothing is passed over"},
      {"only", true, "a/only", "only on PATH"},
      {"nowhere", true, "", "found nowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.why);
    const std::string own = c.with_own ? f.at("own") : "";
    EXPECT_EQ(find_program_in(c.name, own, f.path_list()), f.at(c.found));
    if (!c.with_own) continue;
    // The PATH part as the shell searches it.
    const std::string on_path = find_program_in(c.name, "", f.path_list());
    EXPECT_EQ(on_path, shell_lookup(c.name, f.path_list()));
  }
}

TEST(ProgramPath, NamesThatAreNotPlainFileNames) {
  const ProgramFolders f;
  // Each of these would reach an executable file if taken as a path.
  const char* names[] = {"", ".", "..", "a/only", "../a/only", "/bin/sh"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(find_program_in(name, f.at("own"), f.path_list()), "");
  }
  EXPECT_EQ(find_program_in(std::string("only\0x", 6), "", f.path_list()), "");
}

// Restores the working folder when the test ends.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::string& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~WorkingFolder() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path previous_;
};

// Relative folders and empty entries are taken from the working folder and come back absolute;
// an empty list (PATH unset) searches nowhere, not even the working folder.
TEST(ProgramPath, RelativeAndEmptyEntries) {
  const ProgramFolders f;
  const WorkingFolder here(f.at("a"));
  EXPECT_EQ(find_program_in("only", "", ""), "");
  EXPECT_EQ(find_program_in("only", "", ":" + f.at("b")), f.at("a/only"));
  EXPECT_EQ(find_program_in("late", "", f.at("own") + "::" + f.at("b")), f.at("b/late"));
  EXPECT_EQ(find_program_in("late", "", "../b"), f.at("b/late"));
  EXPECT_EQ(find_program_in("both", "../own", ""), f.at("own/both"));
  EXPECT_EQ(find_program_in("only", "", "."), f.at("a/only"));
}

// The process-level lookup: the test program itself is found beside itself, and with PATH
// pointed at the fixture, a program only there.
TEST(ProgramPath, FindProgramUsesRunningProgramAndPath) {
  const ProgramFolders f;
  const std::string own = fs::canonical(ZELK_BINARY_DIR).string();
  EXPECT_EQ(running_program_dir(), own);
  const test::EnvVar path("PATH", f.path_list());
  EXPECT_EQ(find_program("test_os"), own + "/test_os");
  EXPECT_EQ(find_program("only"), f.at("a/only"));
  EXPECT_EQ(find_program("nowhere"), "");
}

}  // namespace
}  // namespace zelk
