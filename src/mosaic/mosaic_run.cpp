/*
 * Makes a sky mosaic from orbit maps, makes one part of it, or joins parts made earlier.
 * run_mosaic gathers and checks the inputs, then hands them to a whole run, a part run or a merge.
 * The first two share combine_range, which reads the maps, regroups them by band through scratch
 * files when there are several bands, and combines each bin over the maps, with TwoWay splitting
 * the work. A whole run or a merge stages its files through Outputs, and they get their final
 * names only in publish().
 */
#include "mosaic/mosaic_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <new>

#include "mosaic/difference_maps.h"
#include "mosaic/healpix_map.h"
#include "mosaic/mosaic_error.h"
#include "mosaic/mosaic_grid.h"
#include "mosaic/mosaic_inputs.h"
#include "orbit/orbit_table.h"
#include "mosaic/mosaic_parts.h"
#include "mosaic/mosaic_sidecar.h"
#include "mosaic/mosaic_writer.h"
#include "os/os_hooks.h"
#include "os/private_temp_dir.h"
#include "support/build_info.h"
#include "support/helper_thread.h"
#include "support/messages.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

constexpr const char* ROUTINE = "zelk_mosaic";

// Runs work(0) here and work(1) on a helper thread (one thread: work(0) alone, which must then
// do everything). The first exception of either is rethrown after both have ended.
class TwoWay {
 public:
  explicit TwoWay(int threads) : threads_(threads) {}
  int threads() const { return threads_; }

  // The function is kept by address, which holds because run() waits for the helper before it
  // returns or throws. Both error slots are cleared before the helper starts, since it may write
  // its own at once.
  void run(const std::function<void(int)>& work) {
    work_ = &work;
    errors_[0] = errors_[1] = nullptr;
    if (threads_ > 1) helper_.start(&TwoWay::helper_job, this);
    try {
      work(0);
    } catch (...) {
      errors_[0] = std::current_exception();
    }
    // This wait comes before any rethrow: the helper may still be using variables on the caller's
    // stack, which an exception would destroy.
    if (threads_ > 1) helper_.wait();
    for (const std::exception_ptr& e : errors_) {
      if (e) std::rethrow_exception(e);
    }
  }

 private:
  static void helper_job(void* arg) {
    TwoWay* self = static_cast<TwoWay*>(arg);
    try {
      (*self->work_)(1);
    } catch (...) {
      self->errors_[1] = std::current_exception();
    }
  }

  int threads_;
  HelperThread helper_;
  const std::function<void(int)>* work_ = nullptr;
  std::exception_ptr errors_[2];
};

// The bins of thread t's half of [0, n).
void half(std::int64_t n, int t, int threads, std::int64_t& a, std::int64_t& b) {
  // The cut at n / 2 is rounded down and shared by both halves, so no bin is skipped or done
  // twice: n = 5 gives [0, 2) and [2, 5). With one thread the caller gets all of [0, n).
  a = threads == 1 ? 0 : n * t / 2;
  b = threads == 1 ? n : n * (t + 1) / 2;
}

std::vector<OrbitMapInput> gather_inputs(const MosaicOptions& o) {
  // The folder wins over the list, and the list over o.maps. An empty choice is an error here,
  // because later code takes maps[0], front() and back() without a test.
  if (!o.folder.empty()) {
    OrbitTable orbits;  // read at the first orbit number given
    const time2 from = parse_mosaic_time(orbits, o.from, "--from");
    const time2 to = parse_mosaic_time(orbits, o.to, "--to");
    std::vector<OrbitMapInput> maps = maps_in_folder(o.folder, from, to);
    if (maps.empty()) {
      throw MosaicError(o.folder, "holds no orbit maps with an orbit start from " + o.from +
                                      " to " + o.to);
    }
    order_orbit_maps(maps);
    return maps;
  }
  std::vector<std::string> paths = o.list.empty() ? o.maps : read_map_list(o.list);
  if (paths.empty()) throw MosaicError(o.list, "the list names no orbit maps");
  return order_orbit_maps(paths);
}

// What every part of one run shares, for the merge's check.
Json run_identity(const MosaicOptions& o, const std::vector<OrbitMapInput>& maps) {
  // The path text and the order of the maps are part of the identity. The part number, thread
  // count and band memory are left out: the first differs between parts, and the others only
  // change how the work is divided.
  Json run = Json::object();
  run.set("combine", std::string(combination_name(o.combination)));
  run.set("clip", o.clip);
  run.set("parts", o.parts);
  Json list = Json::array();
  for (const OrbitMapInput& m : maps) {
    Json e = Json::object();
    e.set("path", m.path);
    e.set("time", m.time_text);
    e.set("camera", m.camera);
    list.push_back(e);
  }
  run.set("maps", list);
  return run;
}

// The difference maps of a whole run: each map's neighbours and its scratch file, which holds
// its differences (MOSAIC__BINS floats) and then its counts (MOSAIC__BINS bytes).
struct DifferencePlan {
  int asked = 0;
  std::vector<std::vector<std::size_t>> near;
  std::vector<std::string> files;
};

// Combines the bins of `range` of the maps into `out` (range.count long) and, with `diff`, the
// difference maps' scratch files.
void combine_range(const std::vector<OrbitMapInput>& maps, const MosaicOptions& o,
                   const BinRange& range, const ScratchDir& scratch, TwoWay& threads,
                   MosaicBins& out, const DifferencePlan* diff) {
  const std::size_t N = maps.size();
  // Needs at least one map: the bad value of the first is used to test every input and to fill
  // bins that get no value.
  const float bad = maps[0].bad_value;
  const BandScratch bands(scratch, plan_bands(range, N, o.band_bytes), N);
  // The arrays are sized for the widest band and packed afresh for each one, with its own bin
  // count as the stride. With 3 inputs and bands of 10, 10 and 4 bins they hold 30 values, and the
  // last band uses the first 12.
  std::int64_t widest = 0;
  for (const BinRange& b : bands.bands()) widest = std::max(widest, b.count);
  say(ROUTINE, "I", "bands", std::to_string(bands.bands().size()) + " of up to " +
                                 std::to_string(widest) + " bins, " +
                                 std::to_string(threads.threads()) + " thread(s)");

  // The values and counts of every input for one band: values[i x B + k] and counts[i x B + k]
  // for input i and bin k of the band (B its bin count). Every element is written before it is
  // read, so the arrays are not cleared.
  const std::size_t band_values = std::size_t(widest) * N;
  const std::unique_ptr<float[]> values(new float[band_values]);
  const std::unique_ptr<std::uint8_t[]> counts(new std::uint8_t[band_values]);
  // One band (the usual case): the inputs are read into it at once, with no scratch files; the
  // whole sky's band takes each map where it is read.
  const bool one_band = bands.bands().size() == 1;
  const bool whole_sky = one_band && range.first == 0 && range.count == MOSAIC__BINS;

  // Every input read once, its slices scattered to the band files (or put in the one band).
  // Threads take the next input in turn; after a fault none is taken, and the fault of the
  // earliest input is the one reported (every input before it was read).
  {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::exception_ptr> faults(N);
    threads.run([&](int) {
      InflatedMap work(MOSAIC__MAP_BYTES);
      std::vector<float> map_values(whole_sky ? 0 : static_cast<std::size_t>(MOSAIC__BINS));
      std::vector<std::uint8_t> map_counts(whole_sky ? 0 : static_cast<std::size_t>(MOSAIC__BINS));
      // failed is tested before next moves on, so an input number once taken is always tried. If 3
      // and 4 are being read and 4 fails first, 3 is still finished, and a fault of its own is
      // found first below.
      for (std::size_t i; !failed && (i = next++) < N;) {
        try {
          // This row start is right only for a single band, whose bin count equals range.count:
          // with 100 bins, input 3 starts at 300. With several bands it is not used.
          const std::size_t at = i * std::size_t(range.count);
          if (whole_sky) {
            read_orbit_map(maps[i], work, values.get() + at, counts.get() + at);
            continue;
          }
          read_orbit_map(maps[i], work, map_values.data(), map_counts.data());
          if (one_band) {
            std::copy_n(map_values.data() + range.first, range.count, values.get() + at);
            std::copy_n(map_counts.data() + range.first, range.count, counts.get() + at);
          } else {
            bands.put(i, map_values.data(), map_counts.data());
          }
        } catch (...) {
          faults[i] = std::current_exception();
          failed = true;
        }
      }
    });
    for (const std::exception_ptr& e : faults) {
      if (e) std::rethrow_exception(e);
    }
  }
  say(ROUTINE, "I", "read", std::to_string(N) + " orbit maps");

  std::vector<BinCombiner> combiners(2, BinCombiner(N));
  std::vector<std::vector<float>> gathers(2, std::vector<float>(N));
  std::vector<std::vector<float>> diffs(2, std::vector<float>(diff ? std::size_t(widest) : 0));
  for (std::size_t b = 0; b < bands.bands().size(); ++b) {
    const BinRange& band = bands.bands()[b];
    if (!one_band) bands.take(b, values.get(), counts.get());
    const BandView view{values.get(), counts.get(), band.count};
    const std::int64_t B = band.count;
    const double clip = o.clip;
    threads.run([&](int t) {
      std::int64_t k0 = 0, k1 = 0;
      half(B, t, threads.threads(), k0, k1);
      BinCombiner& combiner = combiners[std::size_t(t)];
      float* gather = gathers[std::size_t(t)].data();
      for (std::int64_t k = k0; k < k1; ++k) {
        std::size_t n = 0;
        std::int64_t summed = 0;
        // Walks one bin down the rows of all inputs: with B = 10, bin 4 is read at 4, 14, 24 and
        // so on. Values that contribute are packed at the front of gather, so n is also the length
        // given to the combiner.
        for (std::size_t i = 0; i < N; ++i) {
          const float v = values[i * std::size_t(B) + std::size_t(k)];
          const std::uint8_t c = counts[i * std::size_t(B) + std::size_t(k)];
          if (bin_contributes(v, c, bad)) {
            gather[n++] = v;
            summed += c;
          }
        }
        const BinCombination r = combiner.combine(o.combination, clip, gather, n);
        // Band and range starts are both bins of the sky, while out begins at the range: range
        // 1000, band 1200 and k = 5 give place 205. The two threads have different k, so they
        // write different elements.
        const std::size_t at = std::size_t(band.first - range.first + k);
        out.value[at] = r.has_value ? float(r.value) : bad;
        // check_inputs holds the maps to 32767, so n fits in 16 bits; the summed counts are then
        // at most 32767 x 255 = 8355585, well within 32 bits.
        out.maps[at] = std::int16_t(n);
        out.counts[at] = std::int32_t(summed);
        out.scatter[at] = float(r.scatter);
      }
      // The differences use the input values and not out, so a thread may go on to them while the
      // other is still combining.
      if (diff == nullptr) return;
      // Each thread makes the differences of every other map for the whole band.
      float* d = diffs[std::size_t(t)].data();
      // With 5 maps and two threads, thread 0 takes maps 0, 2 and 4 and thread 1 takes 1 and 3, so
      // no file is written by both.
      for (std::size_t m = std::size_t(t); m < N; m += std::size_t(threads.threads())) {
        difference_band(view, m, diff->near[m], bad, 0, B, combiner, gather, d);
        const std::string& path = diff->files[m];
        // There is no O_TRUNC because every band opens the same file again to add its slice;
        // truncating would lose the earlier bands. Closing it each time keeps one difference file
        // open per thread, however many maps there are.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) throw MosaicError(path, "cannot be made: " + system_reason(errno));
        try {
          // Places count from the start of the sky: a band of 500 bins from bin 1000 puts its
          // values in bytes 4000 to 5999, and its counts 1000 bytes past the end of all the
          // floats.
          write_at(fd, d, std::size_t(4 * B), 4 * band.first, path);
          write_at(fd, counts.get() + m * std::size_t(B), std::size_t(B),
                   4 * MOSAIC__BINS + band.first, path);
        } catch (...) {
          ::close(fd);
          throw;
        }
        // A write error may be reported only at close, so its result counts here; after a failed
        // write the first error is kept instead.
        if (::close(fd) != 0) throw MosaicError(path, "cannot be written: " + system_reason(errno));
      }
    });
  }
}

// Files written under temporary names in a private folder beside --out, renamed in the order
// they were added once all are whole.
class Outputs {
 public:
  explicit Outputs(const std::string& out) : folder_(fs::path(out).parent_path().string()) {
    std::error_code ec;
    if (!folder_.empty() && !fs::is_directory(folder_, ec)) {
      throw MosaicError(out, "cannot be written: its folder does not exist");
    }
    try {
      // Staging inside the output folder keeps the later rename on one file system. A failure is
      // thrown again under the name of --out, the path the user gave.
      staging_ = std::make_unique<ScratchDir>(folder_);
    } catch (const MosaicError& e) {
      throw MosaicError(out, std::string("cannot be written: ") + e.what());
    }
  }
  // The temporary path of output `name` (a file name in --out's folder).
  std::string add(const std::string& name) {
    names_.push_back(name);
    return staging_->file(name);
  }
  std::string final_path(const std::string& name) const {
    return folder_.empty() ? name : (fs::path(folder_) / name).string();
  }
  void publish() {
    for (const std::string& name : names_) {
      std::string step;
      if (const int err = publish_file(staging_->file(name), final_path(name), step)) {
        throw MosaicError(final_path(name), "cannot be stored (" + step + "): " + system_reason(err));
      }
      say(ROUTINE, "I", "#" + final_path(name), "written");
    }
  }

 private:
  std::string folder_;
  // Held by pointer so that the constructor can make it inside its try block, after the folder
  // test.
  std::unique_ptr<ScratchDir> staging_;
  std::vector<std::string> names_;
};

// The mosaic, its record and its HEALPix map, staged in `outputs`.
void stage_mosaic(const MosaicOptions& o, const std::vector<OrbitMapInput>& maps,
                  const MosaicBins& bins, Outputs& outputs) {
  const std::string name = fs::path(o.out).filename().string();
  MosaicDescription d;
  d.combination = o.combination;
  d.clip = o.clip;
  d.bad_value = maps[0].bad_value;
  d.maps = maps;
  // publish() follows the order of add(), so the mosaic gets its final name after its HEALPix map
  // and its record.
  if (o.healpix > 0) {
    write_healpix_file(outputs.add(healpix_file_name(name)), o.healpix,
                       healpix_pixels(o.healpix, bins.value.data(), d.bad_value));
  }
  write_sidecar(outputs.add(sidecar_file_name(name)), mosaic_sidecar(name, d));
  write_mosaic_file(outputs.add(name), name, d, bins);
}

void check_inputs(const MosaicOptions& o, const std::vector<OrbitMapInput>& maps) {
  if (maps.size() > std::size_t(std::numeric_limits<std::int16_t>::max())) {
    throw MosaicError("input", std::to_string(maps.size()) +
                                   " orbit maps: at most 32767 are combined in one mosaic");
  }
  if (o.difference > 0) {
    for (std::size_t i = 1; i < maps.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (difference_file_name(maps[i]) == difference_file_name(maps[j])) {
          throw MosaicError(maps[i].path, "is of the same camera and orbit start as " +
                                              maps[j].path + ": their difference maps would "
                                              "share one name");
        }
      }
    }
  }
  say(ROUTINE, "I", "inputs", std::to_string(maps.size()) + " orbit maps, orbit starts " +
                                  maps.front().time_text + " to " + maps.back().time_text);
}

void run_whole(const MosaicOptions& o, const std::vector<OrbitMapInput>& maps) {
  Outputs outputs(o.out);
  const std::string scratch_parent =
      o.scratch.empty() ? fs::path(o.out).parent_path().string() : o.scratch;
  ScratchDir scratch(scratch_parent);
  TwoWay threads(zelk_threads());
  MosaicBins bins;
  bins.resize(static_cast<std::size_t>(MOSAIC__BINS));
  DifferencePlan plan;
  if (o.difference > 0) {
    plan.asked = o.difference;
    plan.near = difference_neighbours(maps, o.difference);
    for (std::size_t m = 0; m < maps.size(); ++m) {
      plan.files.push_back(scratch.file("difference_" + std::to_string(m + 1)));
    }
  }
  combine_range(maps, o, {0, MOSAIC__BINS}, scratch, threads, bins,
                o.difference > 0 ? &plan : nullptr);
  stage_mosaic(o, maps, bins, outputs);
  // The scratch files are complete now that every band is done. Maps are read back one at a time
  // through the same two buffers, and each scratch file is removed before its final file is
  // written, which limits memory and disk use.
  if (o.difference > 0) {
    std::vector<float> values(static_cast<std::size_t>(MOSAIC__BINS));
    std::vector<std::uint8_t> counts(static_cast<std::size_t>(MOSAIC__BINS));
    for (std::size_t m = 0; m < maps.size(); ++m) {
      const std::string& path = plan.files[m];
      {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw MosaicError(path, "cannot be opened: " + system_reason(errno));
        try {
          read_at(fd, values.data(), 4 * std::size_t(MOSAIC__BINS), 0, path);
          read_at(fd, counts.data(), std::size_t(MOSAIC__BINS), 4 * MOSAIC__BINS, path);
        } catch (...) {
          ::close(fd);
          throw;
        }
        ::close(fd);
      }
      ::unlink(path.c_str());
      const std::string name = difference_file_name(maps[m]);
      write_difference_file(outputs.add(name), name, maps[m], plan.asked, plan.near[m].size(),
                            maps[0].bad_value, values.data(), counts.data());
      if (o.healpix > 0) {
        write_healpix_file(outputs.add(healpix_file_name(name)), o.healpix,
                           healpix_pixels(o.healpix, values.data(), maps[0].bad_value));
      }
    }
  }
  outputs.publish();
}

void run_part(const MosaicOptions& o, const std::vector<OrbitMapInput>& maps) {
  std::error_code ec;
  // The part file must outlast this run for the merge to find it, so it goes in --scratch itself
  // and not in the private folder made below, which is removed at the end.
  if (!fs::is_directory(o.scratch, ec)) throw MosaicError(o.scratch, "--scratch is not a folder");
  const BinRange range = part_range(o.part, o.parts);
  ScratchDir scratch(o.scratch);
  TwoWay threads(zelk_threads());
  MosaicBins bins;
  bins.resize(std::size_t(range.count));
  // No difference maps here: their files need the bins of the whole sky.
  combine_range(maps, o, range, scratch, threads, bins, nullptr);
  const std::string path = (fs::path(o.scratch) / part_file_name(o.part, o.parts)).string();
  write_part_file(path, scratch, run_identity(o, maps), range, bins);
  say(ROUTINE, "I", "#" + path, "written: part " + std::to_string(o.part) + " of " +
                                    std::to_string(o.parts));
}

void run_merge(const MosaicOptions& o, const std::vector<OrbitMapInput>& maps) {
  const Json run = run_identity(o, maps);
  MosaicBins bins;
  bins.resize(static_cast<std::size_t>(MOSAIC__BINS));
  std::vector<std::string> parts;
  // The parts cover the sky once between them, so after the last one every bin of the mosaic has
  // been filled.
  for (int k = 1; k <= o.parts; ++k) {
    const std::string path = (fs::path(o.scratch) / part_file_name(k, o.parts)).string();
    std::error_code ec;
    if (!fs::exists(path, ec)) {
      throw MosaicError(path, "is missing: part " + std::to_string(k) + " of " +
                                  std::to_string(o.parts) + " was not made");
    }
    read_part_file(path, run, part_range(k, o.parts), bins);
    parts.push_back(path);
  }
  Outputs outputs(o.out);
  stage_mosaic(o, maps, bins, outputs);
  outputs.publish();
  // Part files go only after publish() has succeeded, so a merge that fails before then can be run
  // again from them.
  for (const std::string& p : parts) ::unlink(p.c_str());
}

}  // namespace

void run_mosaic(const MosaicOptions& o) {
  const std::vector<OrbitMapInput> maps = gather_inputs(o);
  check_inputs(o, maps);
  if (o.parts > 0 && o.merge) {
    run_merge(o, maps);
  } else if (o.parts > 0) {
    run_part(o, maps);
  } else {
    run_whole(o, maps);
  }
}

int zelk_mosaic_main(const std::vector<std::string>& args) {
  // Messages name maps and folders: lines are written whole.
  say_set_line_width(0);
  os_install_message_hooks();
  try {
    const MosaicOptions o = parse_mosaic_options(args);
    if (o.help) {
      std::cout << mosaic_usage();
      return 0;
    }
    if (o.version) {
      if (args.size() != 1) throw MosaicError("--version", "takes no other arguments");
      std::cout << version_line("zelk_mosaic") << "\n";
      return 0;
    }
    run_mosaic(o);
    return 0;
  } catch (const MosaicError& e) {
    // Specific types are caught before std::exception, from which bad_alloc derives. Nothing is
    // returned after the say_stop calls, so they must not come back.
    say_stop(ROUTINE, "E", e.status(), e.what());
  } catch (const std::bad_alloc&) {
    say_stop_no_memory(ROUTINE);
  } catch (const std::exception& e) {
    say_stop_exception(ROUTINE, e.what());
  }
}

}  // namespace zelk
