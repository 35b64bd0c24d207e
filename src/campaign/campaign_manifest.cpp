/*
 * Stores records as lines of text and reads them back. append_manifest formats a record with
 * manifest_line and adds it under a file lock; both readers share read_manifest_lines, which
 * parses line by line and keeps file order. That order is the history: last_records depends on
 * later lines being newer.
 */
#include "campaign/campaign_manifest.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "campaign/campaign_tasks.h"
#include "os/write_all.h"

namespace zelk {

namespace {

constexpr const char* kOrder[] = {"event", "time", "host", "pid", "slurm", "list", "task", "key",
                                  "attempt", "camera", "first", "last", "status", "exit",
                                  "message", "reason", "maps", "frames", "wall_s", "cpu_s", "peak_mb",
                                  "quicklook", "log", "inputs_key", "key_build", "key_cal",
                                  "key_frames", "key_options"};

// A tab would split a value into two fields and a line feed would split the record, so each
// becomes a space.
std::string clean(const std::string& v) {
  std::string s = v;
  for (char& c : s) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

}  // namespace

// The shared empty string lets an absent field be returned by reference; callers cannot tell it
// from an empty one.
const std::string& ManifestRecord::get(const std::string& name) const {
  static const std::string empty;
  auto it = fields.find(name);
  return it == fields.end() ? empty : it->second;
}

void ManifestRecord::set(const std::string& name, const std::string& value) {
  fields[name] = clean(value);
}

std::string manifest_line(const ManifestRecord& r) {
  std::string line;
  // Cleans again because fields is public and can be filled without set.
  auto add = [&line](const std::string& name, const std::string& value) {
    if (!line.empty()) line += '\t';
    line += name + "=" + clean(value);
  };
  for (const char* name : kOrder) {
    if (r.fields.count(name)) add(name, r.fields.at(name));
  }
  // Names outside kOrder follow in the map's alphabetical order, so no field is lost.
  for (const auto& [name, value] : r.fields) {
    bool known = false;
    for (const char* k : kOrder) known = known || name == k;
    if (!known) add(name, value);
  }
  return line;
}

ManifestRecord parse_manifest_line(const std::string& line) {
  ManifestRecord r;
  std::size_t pos = 0;
  while (pos <= line.size()) {
    std::size_t end = line.find('\t', pos);
    if (end == std::string::npos) end = line.size();
    const std::string field = line.substr(pos, end - pos);
    const std::size_t eq = field.find('=');
    // Splits at the first equals sign, so "message=a=b" gives the value "a=b". A piece without one
    // is dropped, and a repeated name keeps its last value.
    if (eq != std::string::npos) r.fields[field.substr(0, eq)] = field.substr(eq + 1);
    pos = end + 1;
  }
  return r;
}

void append_manifest(const std::string& folder, const ManifestRecord& r) {
  const std::string path = folder + "/" + CAMPAIGN__MANIFEST;
  const std::string line = manifest_line(r) + "\n";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw CampaignError(path, "manifest cannot be opened for appending");
  // The lock keeps lines whole even past PIPE_BUF and on file systems where O_APPEND alone is
  // not atomic between hosts.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  bool ok = write_all(fd, line);
  // fsync stands first so that it runs even after a failed write. The descriptor is closed before
  // the throw.
  ok = fsync(fd) == 0 && ok;
  flock(fd, LOCK_UN);
  close(fd);
  if (!ok) throw CampaignError(path, "manifest record cannot be written");
}

namespace {

std::vector<ManifestRecord> read_manifest_lines(std::istream& f) {
  std::vector<ManifestRecord> records;
  for (std::string line; std::getline(f, line);) {
    if (line.empty()) continue;
    ManifestRecord r = parse_manifest_line(line);
    // A line without a key belongs to no task and is skipped.
    if (!r.get("key").empty()) records.push_back(std::move(r));
  }
  return records;
}

}  // namespace

std::vector<ManifestRecord> read_manifest(const std::string& folder) {
  std::ifstream f(folder + "/" + CAMPAIGN__MANIFEST);
  return read_manifest_lines(f);
}

std::vector<ManifestRecord> read_manifest_text(const std::string& text) {
  std::istringstream f(text);
  return read_manifest_lines(f);
}

std::map<std::string, ManifestRecord> last_records(const std::vector<ManifestRecord>& records) {
  std::map<std::string, ManifestRecord> last;
  for (const auto& r : records) {
    // Later records overwrite earlier ones.
    if (!r.start()) last[r.get("key")] = r;
  }
  return last;
}

}  // namespace zelk
