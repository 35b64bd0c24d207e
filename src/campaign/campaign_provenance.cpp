/*
 * Turns what a run read into comparable digests, and keeps them beside each map. After a run,
 * recorded_keys builds the four-part key from the run's record alone, and write_sidecars stores it
 * with the record. Later current_keys reads such a sidecar back, works out the chosen parts from
 * the present files and frame listings through a shared KeyCache, and stale_parts names the
 * differences. Both sides build their cal and frames text with the same two helpers, so a change
 * to either helper's format makes keys already stored on disk look stale.
 */
#include "campaign/campaign_provenance.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/provenance.h"
#include "os/write_all.h"
#include "support/build_info.h"
#include "support/sha256.h"

namespace zelk {

namespace fs = std::filesystem;

namespace {

// Absent or wrongly typed values read as one static empty string, so a damaged record yields a key
// that differs instead of an exception. The result refers into `v` and must not outlive it.
const std::string& text_of(const Json& v) {
  static const std::string empty;
  return v.is_string() ? v.as_string() : empty;
}

// The cal part: the path and digest of every input, sorted by path.
std::string cal_key(const std::vector<std::pair<std::string, std::string>>& files) {
  // Sorting a copy makes the key independent of the order in which the run opened its inputs: a
  // then b gives the same digest as b then a. A file listed twice still counts twice.
  std::vector<std::pair<std::string, std::string>> sorted = files;
  std::sort(sorted.begin(), sorted.end());
  std::string text;
  for (const auto& [path, digest] : sorted) text += path + "\t" + digest + "\n";
  return sha256_hex(text);
}

// The frames part: per orbit, in order, the orbit and the digest of its listed frames.
std::string frames_key(const std::vector<std::pair<std::int64_t, std::string>>& orbits) {
  // Orbits are not sorted: the record's order is part of the digest, and current_keys walks the
  // same array, so both sides agree.
  std::string text;
  for (const auto& [orbit, digest] : orbits) text += std::to_string(orbit) + "\t" + digest + "\n";
  return sha256_hex(text);
}

// Like text_of, a value that is not an array reads as an empty list, and the loops over it do
// nothing.
const Json::Array& array_of(const Json& v) {
  static const Json::Array empty;
  return v.is_array() ? v.as_array() : empty;
}

}  // namespace

std::string InputsKeys::whole() const {
  // Each part carries its label, so the same digest under another part gives another key. Changing
  // a label or the order changes the key of every task.
  return sha256_hex("build " + build + "\noptions " + options + "\ncal " + cal + "\nframes " +
                    frames + "\n");
}

StaleOn parse_stale_on(const std::string& text) {
  // Starts with all four parts off, not with StaleOn's defaults: "build" alone turns cal, frames
  // and options off. A trailing comma is accepted because getline yields no last empty piece,
  // while ",cal" or "cal,,frames" gives an empty part and is refused.
  StaleOn on{false, false, false, false};
  std::istringstream in(text);
  bool any = false;
  for (std::string part; std::getline(in, part, ',');) {
    if (part == "build") {
      on.build = true;
    } else if (part == "cal") {
      on.cal = true;
    } else if (part == "frames") {
      on.frames = true;
    } else if (part == "options") {
      on.options = true;
    } else {
      throw CampaignError("stale-on", "unknown part \"" + part +
                                          "\" (build, cal, frames or options, separated by commas)");
    }
    any = true;
  }
  if (!any) throw CampaignError("stale-on", "name at least one of build, cal, frames, options");
  return on;
}

// The names come out in the fixed order build, cal, frames, options, whatever order the user
// typed. If cal and options differ and both are considered, the result is "cal,options"; a
// differing part that is not considered is silent.
std::string stale_parts(const InputsKeys& recorded, const InputsKeys& now, const StaleOn& on) {
  std::string parts;
  auto check = [&parts](bool considered, const std::string& a, const std::string& b,
                        const char* name) {
    if (considered && a != b) parts += (parts.empty() ? "" : ",") + std::string(name);
  };
  check(on.build, recorded.build, now.build, "build");
  check(on.cal, recorded.cal, now.cal, "cal");
  check(on.frames, recorded.frames, now.frames, "frames");
  check(on.options, recorded.options, now.options, "options");
  return parts;
}

std::string options_key(const std::vector<std::string>& options) {
  // The newline after each option keeps the boundaries, so {"a", "b"} and {"ab"} hash differently.
  // Order counts too: swapping two options changes the key.
  std::string text;
  for (const auto& o : options) text += o + "\n";
  return sha256_hex(text);
}

// Touches no input file: the digests are those the run itself noted, so a file changed since then
// still enters with its old content and shows up later as a difference from current_keys.
InputsKeys recorded_keys(const Json& record, const std::vector<std::string>& options) {
  InputsKeys k;
  k.build = sha256_hex(text_of(record["build_id"]));
  k.options = options_key(options);
  std::vector<std::pair<std::string, std::string>> files;
  for (const Json& f : array_of(record["inputs"])) {
    files.emplace_back(text_of(f["path"]), text_of(f["sha256"]));
  }
  k.cal = cal_key(files);
  std::vector<std::pair<std::int64_t, std::string>> orbits;
  for (const Json& o : array_of(record["orbits"])) {
    // An orbit that is not an integer counts as 0. current_keys uses the same fallback, and the
    // two must stay alike or such a record would look stale for ever.
    orbits.emplace_back(o["orbit"].is_int() ? o["orbit"].as_int() : 0,
                        text_of(o["frames_sha256"]));
  }
  k.frames = frames_key(orbits);
  return k;
}

std::string KeyCache::file_digest(const std::string& path) {
  auto it = files_.find(path);
  if (it != files_.end()) return it->second;
  std::string hex;
  // An unreadable file is remembered as "", so an input deleted since the run differs from its
  // recorded SHA-256 and makes cal stale. The answer holds for the life of the cache: a file
  // changed after its first hashing is not noticed.
  if (!sha256_file(path, hex)) hex.clear();
  files_[path] = hex;
  return hex;
}

std::string KeyCache::listing_digest(const Json& listing) {
  // The listing's own JSON text is the cache key, so tasks share a result when all the parameters
  // of their listings are equal.
  const std::string id = json_write(listing);
  auto it = listings_.find(id);
  if (it != listings_.end()) return it->second;
  const auto number = [&listing](const char* name) {
    // A missing or non-integer camera or mode is passed on as -1 instead of stopping here.
    const Json& v = listing[name];
    return v.is_int() ? static_cast<int>(v.as_int()) : -1;
  };
  const std::vector<FrameStamp> stamps =
      list_frame_stamps(drives_, notes_, number("camera"), number("mode"), text_of(listing["from"]),
                        text_of(listing["to"]),
                        listing["digsource"].is_bool() && listing["digsource"].as_bool(),
                        text_of(listing["source"]));
  const std::string digest = frames_digest(stamps);
  listings_[id] = digest;
  return digest;
}

InputsKeys current_keys(const Json& record, const std::vector<std::string>& options,
                        const StaleOn& on, KeyCache& cache) {
  InputsKeys k;
  // Parts that are not considered are copied from the record's "keys", so they compare equal in
  // stale_parts and cost no hashing. A record without "keys" gives empty strings for them.
  const Json& keys = record["keys"];
  k.build = on.build ? sha256_hex(build_id()) : text_of(keys["build"]);
  k.options = on.options ? options_key(options) : text_of(keys["options"]);
  if (on.cal) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const Json& f : array_of(record["inputs"])) {
      const std::string& path = text_of(f["path"]);
      // The paths come from the record, so a file the program would newly read today is not seen
      // here; only the content of the recorded ones is compared.
      files.emplace_back(path, cache.file_digest(path));
    }
    k.cal = cal_key(files);
  } else {
    k.cal = text_of(keys["cal"]);
  }
  if (on.frames) {
    std::vector<std::pair<std::int64_t, std::string>> orbits;
    for (const Json& o : array_of(record["orbits"])) {
      // The frame listing is made again from the parameters stored with the orbit, so frames
      // added, removed or altered since the run change the digest.
      orbits.emplace_back(o["orbit"].is_int() ? o["orbit"].as_int() : 0,
                          cache.listing_digest(o["listing"]));
    }
    k.frames = frames_key(orbits);
  } else {
    k.frames = text_of(keys["frames"]);
  }
  return k;
}

std::string sidecar_path(const std::string& map_path) {
  const std::string ext = ".fts.gz";
  // The size must exceed the extension's, so a name that is nothing but ".fts.gz" gets ".json"
  // appended. "c2sky_X.fts.gz" becomes "c2sky_X.json".
  if (map_path.size() > ext.size() &&
      map_path.compare(map_path.size() - ext.size(), ext.size(), ext) == 0) {
    return map_path.substr(0, map_path.size() - ext.size()) + ".json";
  }
  return map_path + ".json";
}

void write_file_atomically(const std::string& path, const std::string& text,
                           const std::string& what) {
  const fs::path target(path);
  // The temporary lies in the target's folder because rename cannot cross file systems. The
  // process id keeps two processes writing the same target from sharing one temporary.
  const std::string tmp = (target.parent_path() / ("." + target.filename().string() + ".tmp" +
                                                   std::to_string(getpid())))
                              .string();
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw CampaignError(path, what + " cannot be written: " + std::strerror(errno));
  bool ok = write_all(fd, text);
  // The data is flushed before the rename, so that a crash cannot leave the final name on
  // incomplete content. The call stands before `&& ok` so that fsync and close run even after a
  // failed write.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    // The error text is taken before unlink, which may change errno.
    const std::string why = std::strerror(errno);
    unlink(tmp.c_str());
    throw CampaignError(path, what + " cannot be written: " + why);
  }
  // Flushing the folder makes the rename itself durable. Its failure is ignored, since the file is
  // already in place under its final name.
  const int dir = open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

std::vector<std::string> write_sidecars(const Json& record, const TaskList& list,
                                        const std::string& list_path, const CampaignTask& task,
                                        int attempt, const InputsKeys& keys) {
  std::vector<std::string> written;
  for (const Json& o : array_of(record["orbits"])) {
    const std::string& map = text_of(o["map"]);
    // Orbits without a map, and maps that do not belong to this task, get no sidecar. The caller
    // compares the number returned with task.maps to tell a complete task from a partial one.
    if (map.empty() || std::find(task.maps.begin(), task.maps.end(), map) == task.maps.end()) {
      continue;
    }
    const std::string map_path = list.destination + "/" + map;
    std::string map_digest;
    // The map is hashed from disk here, not taken from the record. A failure throws and leaves the
    // sidecars already written for earlier orbits in place.
    if (!sha256_file(map_path, map_digest)) {
      throw CampaignError(map_path, "map written by the run cannot be read");
    }
    Json side = Json::object();
    side.set("map", map);
    side.set("map_sha256", map_digest);
    side.set("orbit", o["orbit"]);
    Json campaign = Json::object();
    campaign.set("list", fs::absolute(list_path).string());
    campaign.set("task", task.index);
    campaign.set("key", task.key());
    campaign.set("attempt", attempt);
    side.set("campaign", campaign);
    Json options = Json::array();
    for (const auto& opt : list.options) options.push_back(opt);
    side.set("options", options);
    side.set("inputs_key", keys.whole());
    Json k = Json::object();
    k.set("build", keys.build);
    k.set("options", keys.options);
    k.set("cal", keys.cal);
    k.set("frames", keys.frames);
    side.set("keys", k);
    if (record.is_object()) {
      for (const auto& [name, value] : record.as_object()) {
        // The run's own fields are added last and never replace a name set above, so the
        // campaign's "orbit", "options" or "keys" win over fields of the same name in the record.
        if (side.find(name) == nullptr) side.set(name, value);
      }
    }
    write_file_atomically(sidecar_path(map_path), json_write(side) + "\n", "sidecar");
    written.push_back(map);
  }
  return written;
}

Json read_sidecar(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw CampaignError(path, "sidecar cannot be read");
  std::ostringstream s;
  s << f.rdbuf();
  return read_sidecar_text(s.str(), path);
}

Json read_sidecar_text(const std::string& text, const std::string& path) {
  try {
    Json v = json_parse(text);
    // The exception is caught just below, so valid JSON of another type, such as an array, ends as
    // the same CampaignError as a syntax error.
    if (!v.is_object()) throw std::runtime_error("not an object");
    return v;
  } catch (const std::exception& e) {
    throw CampaignError(path, std::string("sidecar is not a provenance record: ") + e.what());
  }
}

}  // namespace zelk
