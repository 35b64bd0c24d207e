// Small fixtures of the os tests: temporary directories made and removed by the test, and
// environment variables set for one test and restored after it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "os/logical_names.h"

namespace zelk::test {

// Owns one directory, made in the constructor and removed with its contents in the destructor.
// Copying is barred because two owners would remove the same directory.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "zelk_os_XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs a writable string.
    char* made = mkdtemp(templ.data());
    path_ = made ? std::string(made) : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    // The error code form reports a failed removal without throwing, which matters in a
    // destructor.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The directory with a trailing "/".
  std::string dir() const { return path_ + "/"; }
  const std::string& path() const { return path_; }
  std::string touch(const std::string& name, const std::string& text = "") const {
    std::string full = dir() + name;
    // The temporary stream is closed at the end of this statement, so the text can be read as soon
    // as touch returns.
    std::ofstream(full) << text;
    return full;
  }
  std::string mkdir(const std::string& name) const {
    std::filesystem::create_directories(dir() + name);
    return dir() + name;
  }
  std::size_t count() const {
    std::size_t n = 0;
    // Dot files count, but what lies inside subdirectories does not.
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(path_)) ++n;
    return n;
  }

 private:
  std::string path_;
};

class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer. An unset variable
    // leaves old_ empty, so the destructor removes it instead of setting it blank.
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
    logical_names_reset();
  }
  ~EnvVar() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
    logical_names_reset();
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A file that cannot be opened gives an empty string, just like an empty file.
inline std::string read_all(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zelk::test
