/*
 * Collects what a run read and made, pass by pass, and turns it into one JSON text written at the
 * path taken from the environment. begin_orbit appends an OrbitRecord and the later calls fill in
 * the last one, so it has to come first in each pass. arm() puts the record in ARMED and installs
 * a hook, through which a stop reaches write(), then to_json() and write_whole(). Frames are
 * stamped when their list is read, whereas input files are stat'ed and hashed only while the JSON
 * is built.
 */
#include "app/provenance.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/run_settings.h"
#include "frame/frame_list.h"
#include "os/input_files.h"
#include "support/build_info.h"
#include "support/messages.h"
#include "support/sha256.h"
#include "support/text.h"
#include "time/time_text.h"

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace zelk {

namespace {

// The record the stop hook writes; set by arm(), cleared by the record's end.
ProvenanceRecord* ARMED = nullptr;

// The hook receives only the status and the last line, so it finds its record through ARMED.
void write_armed_record(int exit_status, std::string_view last_line) {
  // A stop must stop whatever happens here; the record is then missing, which its reader sees.
  try {
    if (ARMED) ARMED->write(exit_status, last_line);
  } catch (...) {
    std::fputs("zelk_qorm: provenance record not written (no memory)\n", stderr);
  }
}

std::string absolute_path(const std::string& path) {
  // An empty path stays empty because "" means "none" in the record; absolute() would otherwise be
  // asked to resolve it.
  if (path.empty()) return path;
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  // The normalising works on the text alone: "/a/b/../c" becomes "/a/c" without looking at links.
  // If the working directory cannot be found, the path is kept as given.
  return ec ? path : p.lexically_normal().string();
}

// "2026-12-31T17:00:00Z" of a time in seconds since 1970 (UTC).
std::string utc_text(std::time_t t) {
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return "";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The seconds are widened before the multiplication, so 5 s and 7 ns give 5000000007 without
// overflowing a narrower type.
long long mtime_ns_of(const struct stat& st) {
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// ZELKDB, ZELKDB<digits>, ZELKDC<digits>, ZELK_ORQA, EPHEM: the names that lead to the inputs.
bool is_input_logical_name(std::string_view name) {
  if (name == "ZELKDB" || name == "ZELK_ORQA" || name == "EPHEM") return true;
  if (!name.starts_with("ZELKDB") && !name.starts_with("ZELKDC")) return false;
  // Both prefixes have six characters, so "ZELKDC12" leaves "12". The test for emptiness is needed
  // because all_of is true for an empty range, which would let a bare "ZELKDC" through.
  const std::string_view digits = name.substr(6);
  return !digits.empty() &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Json logical_names_json() {
  std::vector<std::pair<std::string, std::string>> found;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // Only the first '=' separates name and value; later ones belong to the value.
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, eq);
    if (is_input_logical_name(name)) found.emplace_back(name, entry.substr(eq + 1));
  }
  // Sorting makes the order independent of how the environment happens to be laid out.
  std::sort(found.begin(), found.end());
  Json names = Json::object();
  for (auto& [name, value] : found) names.set(name, std::move(value));
  return names;
}

Json input_json(const InputFileNote& note) {
  Json in = Json::object();
  in.set("kind", note.kind);
  in.set("path", note.path);
  struct stat st {};
  std::string hex;
  // The hash is tried only after stat succeeds. If either fails, the entry still appears, with
  // size -1, time 0 and an empty time text.
  const bool there = ::stat(note.path.c_str(), &st) == 0 && sha256_file(note.path, hex);
  in.set("size", there ? static_cast<long long>(st.st_size) : -1LL);
  in.set("mtime_ns", there ? mtime_ns_of(st) : 0LL);
  in.set("mtime", there ? utc_text(st.st_mtim.tv_sec) : std::string());
  in.set("sha256", hex);
  return in;
}

Json orbit_json(const OrbitRecord& o) {
  Json j = Json::object();
  j.set("orbit", o.orbit);
  j.set("map", o.map);
  j.set("map_path", o.map_path);
  Json listing = Json::object();
  listing.set("camera", o.listing.camera);
  listing.set("mode", o.listing.mode);
  listing.set("from", o.listing.from);
  listing.set("to", o.listing.to);
  listing.set("digsource", o.listing.digsource);
  listing.set("source", o.listing.source);
  j.set("listing", std::move(listing));
  j.set("frames_listed", o.frames_listed);
  j.set("frames_used", o.frames_used);
  Json rejected = Json::object();
  // frame_not_used merges equal reasons, so each key is set once here.
  for (const auto& [reason, count] : o.frames_rejected) rejected.set(reason, count);
  j.set("frames_rejected", std::move(rejected));
  j.set("first_frame", o.first_frame);
  j.set("last_frame", o.last_frame);
  Json frames = Json::array();
  for (const FrameStamp& f : o.frames) {
    Json s = Json::object();
    s.set("name", f.name);
    s.set("size", f.size);
    s.set("mtime_ns", f.mtime_ns);
    frames.push_back(std::move(s));
  }
  j.set("frames", std::move(frames));
  // The digest uses the stamps taken at listing time, so a frame changed during the run does not
  // alter it.
  j.set("frames_sha256", frames_digest(o.frames));
  return j;
}

std::string host_name() {
  // The zeroed buffer and the size less one keep a final null byte even if a long host name is cut
  // off without one.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// Writes `text` to `path` as a whole: a temporary file beside it, synced, renamed over it, and
// the folder synced. Returns 0 or the errno of the failing step (`step` names it).
int write_whole(const std::string& path, const std::string& text, std::string& step) {
  const std::filesystem::path target(path);
  // A bare name such as "run.json" has no parent, so "." stands in. The temporary file must share
  // the target's folder because rename does not work across file systems.
  const std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
  int fd = -1;
  std::string temp;
  // For "out/run.json" and process 812 the first name tried is "out/.run.json.812.0.part". A name
  // already taken leads to the next number, up to 100 tries; another error ends the search at
  // once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir + "/." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
           std::to_string(attempt) + ".part";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    step = "create " + temp;
    return errno;
  }
  int err = 0;
  std::size_t done = 0;
  // write() may accept only part of the text: if 4096 of 5000 bytes go out, the next call offers
  // the remaining 904. An interrupted call is repeated with `done` unchanged.
  while (err == 0 && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      step = "write " + temp;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (err == 0 && ::fsync(fd) != 0) {
    err = errno;
    step = "sync " + temp;
  }
  // The descriptor is closed even after a failure, but an earlier error is kept so that `err` and
  // `step` describe the same, first failing step.
  if (::close(fd) != 0 && err == 0) {
    err = errno;
    step = "close " + temp;
  }
  // The rename replaces an existing file in one step; until it succeeds, an earlier record under
  // this name is untouched.
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) {
    err = errno;
    step = "rename to " + path;
  }
  if (err != 0) {
    ::unlink(temp.c_str());
    return err;
  }
  // The rename is durable once the folder is.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failure to open or sync the folder is not reported, since the record already stands under its
  // final name.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return 0;
}

}  // namespace

FrameStamp stamp_frame(const std::string& name) {
  FrameStamp s;
  s.name = name;
  struct stat st {};
  // When stat fails, the stamp keeps its defaults, and the frame enters the digest as its name
  // followed by -1 and 0.
  if (::stat(name.c_str(), &st) == 0) {
    s.size = static_cast<long long>(st.st_size);
    s.mtime_ns = mtime_ns_of(st);
  }
  return s;
}

std::string frames_digest(const std::vector<FrameStamp>& frames) {
  std::string lines;
  for (const FrameStamp& f : frames) {
    lines += f.name;
    lines += '\t';
    lines += std::to_string(f.size);
    lines += '\t';
    lines += std::to_string(f.mtime_ns);
    lines += '\n';
  }
  return sha256_hex(lines);
}

std::vector<FrameStamp> read_frame_stamps(const std::string& list) {
  std::vector<FrameStamp> stamps;
  std::ifstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    const std::string name(trimmed(line));
    if (!name.empty()) stamps.push_back(stamp_frame(name));
  }
  return stamps;
}

std::vector<FrameStamp> list_frame_stamps(FrameDrives& drives, FrameListNotes& notes, int camera,
                                          int mode, const std::string& from, const std::string& to,
                                          bool digsource, const std::string& source) {
  // The texts are parsed with the same "ZELK" format that frame_listing writes, so a recorded
  // listing can be passed back here.
  const time2 tbeg = time2split("ZELK", from);
  const time2 tend = time2split("ZELK", to);
  std::string list;
  const int count =
      zelk_frm_getlist(drives, notes, tbeg, tend, camera, mode, digsource, source, list);
  if (count <= 0) return {};
  std::vector<FrameStamp> stamps = read_frame_stamps(list);
  ::unlink(list.c_str());
  return stamps;
}

FrameListing frame_listing(const time2& tbeg, const time2& tend, int camera, int mode,
                           bool digsource, const std::string& source) {
  // Frame names carry whole seconds, so rounding the start up and the end down to the second
  // keeps exactly the frames with tbeg <= time <= tend.
  const std::int32_t per_day = time2units();
  // With 86400000 units per day this is 1000, and a start at 43200250 has remainder 250, gains 750
  // and becomes 43201000. Fewer than 86400 units per day would give 0, hence the guards before
  // each modulo.
  const std::int32_t per_second = per_day / 86400;
  time2 from = time2standardize(tbeg);
  if (per_second > 0 && from.tod % per_second != 0) {
    from.tod += per_second - from.tod % per_second;
    // Rounding up can reach the end of the day, as 86399.5 s becomes 86400 s, so the time is
    // standardized again.
    from = time2standardize(from);
  }
  time2 to = time2standardize(tend);
  if (per_second > 0) to.tod -= to.tod % per_second;
  FrameListing l;
  l.camera = camera;
  l.mode = mode;
  l.from = ctime2str("ZELK", from);
  l.to = ctime2str("ZELK", to);
  l.digsource = digsource;
  l.source = source;
  return l;
}

ProvenanceRecord::ProvenanceRecord() = default;

ProvenanceRecord::ProvenanceRecord(int argc, const char* const* argv)
    : start_(std::chrono::system_clock::now()), start_steady_(std::chrono::steady_clock::now()) {
  if (const char* p = std::getenv(ZELK_PROVENANCE); p != nullptr && *p != '\0') {
    // The path is made absolute at the start, so a later change of working directory does not move
    // the record.
    path_ = absolute_path(p);
  }
  for (int i = 0; i < argc; ++i) command_line_.emplace_back(argv[i] ? argv[i] : "");
}

ProvenanceRecord::~ProvenanceRecord() {
  if (ARMED == this) {
    ARMED = nullptr;
    SayHooks hooks = say_install_hooks(SayHooks{});
    // The hook is cleared only if it is still this one; a hook installed by others since then is
    // put back untouched.
    if (hooks.before_stop == &write_armed_record) hooks.before_stop = nullptr;
    say_install_hooks(hooks);
  }
}

void ProvenanceRecord::arm() {
  if (!active()) return;
  ARMED = this;
  // Installing an empty set hands back the current hooks, so the others, such as the clock for
  // messages, survive when only before_stop is changed.
  SayHooks hooks = say_install_hooks(SayHooks{});
  hooks.before_stop = &write_armed_record;
  say_install_hooks(hooks);
}

void ProvenanceRecord::begin_orbit(std::int32_t orbit, const FrameListing& listing) {
  if (!active()) return;
  OrbitRecord o;
  o.orbit = orbit;
  o.listing = listing;
  orbits_.push_back(std::move(o));
}

void ProvenanceRecord::listed(const std::string& list, std::int32_t nlist) {
  if (!active() || orbits_.empty()) return;
  orbits_.back().frames_listed = nlist;
  // The main loop calls this before it reads the frames, so the stamps show them as they were
  // beforehand.
  orbits_.back().frames = read_frame_stamps(list);
}

void ProvenanceRecord::frame_used(const std::string& name) {
  if (!active() || orbits_.empty()) return;
  OrbitRecord& o = orbits_.back();
  ++o.frames_used;
  const std::string full = absolute_path(name);
  if (o.first_frame.empty()) o.first_frame = full;
  o.last_frame = full;
}

void ProvenanceRecord::frame_not_used(std::string_view reason) {
  if (!active() || orbits_.empty()) return;
  auto& counts = orbits_.back().frames_rejected;
  // A linear search keeps the reasons in order of first occurrence.
  for (auto& [r, n] : counts) {
    if (r == reason) {
      ++n;
      return;
    }
  }
  counts.emplace_back(std::string(reason), 1);
}

void ProvenanceRecord::frames_not_read(std::int32_t count) {
  if (!active() || orbits_.empty() || count <= 0) return;
  // If 120 frames are listed and the loop stops after 45, the count is 75 and NOT_READ rises by
  // 75, which keeps used plus rejected equal to listed.
  for (std::int32_t i = 0; i < count; ++i) frame_not_used(NOT_READ);
}

void ProvenanceRecord::map_written(const std::string& path) {
  if (!active() || orbits_.empty() || path.empty()) return;
  OrbitRecord& o = orbits_.back();
  o.map_path = absolute_path(path);
  o.map = std::filesystem::path(o.map_path).filename().string();
}

Json ProvenanceRecord::to_json(int exit_status, std::string_view final_message) const {
  Json r = Json::object();
  r.set("program", "zelk_qorm");
  r.set("version", program_version());
  char map_version[32];
  std::snprintf(map_version, sizeof map_version, "%.2f", VERSION);
  r.set("map_version", map_version);
  r.set("build_id", build_id());
  Json args = Json::array();
  for (const std::string& a : command_line_) args.push_back(a);
  r.set("command_line", std::move(args));
  r.set("logical_names", logical_names_json());
  Json inputs = Json::array();
  for (const InputFileNote& note : input_files()) inputs.push_back(input_json(note));
  r.set("inputs", std::move(inputs));
  Json orbits = Json::array();
  for (const OrbitRecord& o : orbits_) orbits.push_back(orbit_json(o));
  r.set("orbits", std::move(orbits));
  r.set("host", host_name());
  r.set("start", utc_text(std::chrono::system_clock::to_time_t(start_)));
  // The steady clock is used for the duration because the system clock may be set during the run.
  // The inputs were hashed above, so that time is included.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                    start_steady_).count();
  r.set("wall_s", std::round(wall * 1000.0) / 1000.0);
  struct rusage ru {};
  double cpu = 0.0;
  long long peak_mb = 0;
  if (::getrusage(RUSAGE_SELF, &ru) == 0) {
    cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    // Adding 1023 rounds up to whole MiB: 2049 KiB gives 3.
    peak_mb = (static_cast<long long>(ru.ru_maxrss) + 1023) / 1024;  // ru_maxrss in KiB
  }
  r.set("cpu_s", std::round(cpu * 1000.0) / 1000.0);
  r.set("peak_mb", peak_mb);
  r.set("exit_status", exit_status);
  r.set("final_message", final_message);
  return r;
}

bool ProvenanceRecord::write(int exit_status, std::string_view final_message) const {
  if (!active()) return false;
  // The whole text is built before any file is created, so an exception while building it leaves
  // no temporary file behind.
  const std::string text = json_write(to_json(exit_status, final_message)) + "\n";
  std::string step;
  if (const int err = write_whole(path_, text, step)) {
    std::fprintf(stderr, "zelk_qorm: provenance record %s not written (%s: %s)\n",
                 path_.c_str(), step.c_str(), std::strerror(err));
    return false;
  }
  return true;
}

}  // namespace zelk
