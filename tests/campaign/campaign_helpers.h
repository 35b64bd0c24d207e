// Helpers of the campaign tests: synthetic databases written by the zelk_sim program, the
// programs run as child processes, map files compared after decompression.
#pragma once

#include <signal.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/run_program.h"

namespace zelk::test {

namespace fs = std::filesystem;

inline fs::path fresh_dir(const std::string& tag) {
  const fs::path d = scratch_root() / ("zelk_campaign_" + tag + "_" + std::to_string(getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// A fresh folder for one test, removed when the test ends (also when an assertion ends it).
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& tag) : path_(fresh_dir(tag)) {}
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes a database with the zelk_sim program and exports the environment it prints.
inline void write_sim_db(const fs::path& dir, const std::vector<std::string>& keys) {
  std::vector<std::string> args = {dir.string()};
  args.insert(args.end(), keys.begin(), keys.end());
  const ProgramResult r = run_program("zelk_sim", args);
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("export ", 0) != 0) continue;
    const std::size_t eq = line.find('=');
    setenv(line.substr(7, eq - 7).c_str(), line.substr(eq + 1).c_str(), 1);
  }
}

inline std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The decompressed bytes of a gzip file; empty when it does not decompress to its end.
inline std::string gunzip(const fs::path& p) {
  gzFile g = gzopen(p.c_str(), "rb");
  if (g == nullptr) return {};
  std::string out;
  char buffer[1 << 16];
  int n;
  while ((n = gzread(g, buffer, sizeof buffer)) > 0) out.append(buffer, std::size_t(n));
  int err = 0;
  gzerror(g, &err);
  const bool ok = n == 0 && err == Z_OK && gzeof(g);
  gzclose(g);
  return ok ? out : std::string();
}

// The decompressed bytes of gzip data held in memory; empty when it does not decompress.
inline std::string gunzip_bytes(const std::string& data) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return {};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[1 << 16];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

// A FITS file's bytes with the value of every DATE card blanked (the one card that tells when a
// file was written).
inline std::string without_date(std::string fits) {
  for (std::size_t i = 0; i + 80 <= fits.size(); i += 80) {
    if (fits.compare(i, 9, "DATE    =") == 0) fits.replace(i + 9, 71, std::string(71, ' '));
  }
  return fits;
}

// Runs `path` (a program path, or a name in ZELK_BINARY_DIR) with `args`, in the current
// environment, with standard output and standard error together in `out`.
inline ProgramResult run_with_stderr(std::string path, const std::vector<std::string>& args) {
  if (path.find('/') == std::string::npos) path = std::string(ZELK_BINARY_DIR) + "/" + path;
  return run_program_at(path, args, true);
}

// Plans cameras over orbits first..last (mode 2) into root/tag/maps, the list in
// root/tag/tasks.txt; returns the list's path.
inline std::string plan_test_campaign(const fs::path& root, const std::string& tag,
                                      const std::string& cameras, int first, int last) {
  fs::create_directories(root / tag / "maps");
  const std::string list = (root / tag / "tasks.txt").string();
  const ProgramResult r = run_program(
      "zelk_campaign", {"plan", "--camera", cameras, "--start", std::to_string(first), "--stop",
                        std::to_string(last + 1), "--destination", (root / tag / "maps").string(),
                        "--out", list, "--", "-mode=2", "-silent=2"});
  EXPECT_EQ(r.status, 0) << r.out;
  return list;
}

}  // namespace zelk::test
