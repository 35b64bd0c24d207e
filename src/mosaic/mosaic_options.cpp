/*
 * Turns the words of the command line into one MosaicOptions, or throws a MosaicError that names
 * the faulty option. A single pass over the words fills the fields and checks each value on its
 * own; the rules between options are checked after it, since options may come in any order. Those
 * later checks read 0 and an empty string as "not given".
 */
#include "mosaic/mosaic_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "mosaic/healpix_map.h"
#include "mosaic/mosaic_error.h"

namespace zelk {
namespace {

// The empty text is tested apart because strtol stops at its terminating zero, just as after a
// good number. errno is cleared first, as strtol sets it on overflow but does not reset it.
// Trailing text is refused: "12x" leaves end at the x.
long whole_number(const std::string& option, const std::string& text, long lo, long hi) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || errno != 0 || *end != '\0' || v < lo || v > hi) {
    throw MosaicError(option, "'" + text + "' is not a whole number from " + std::to_string(lo) +
                                  " to " + std::to_string(hi));
  }
  return v;
}

// A name the FITS library would read as its own syntax (filters, drivers, "!" to overwrite).
bool fits_syntax(const std::string& name) {
  return name.find_first_of("[(") != std::string::npos || name.find("://") != std::string::npos ||
         (!name.empty() && name[0] == '!');
}

}  // namespace

std::string mosaic_usage() {
  return "usage:\n"
         "  zelk_mosaic --out MOSAIC.fts.gz [--combine median|mean|clipped] [--clip K]\n"
         "              [--difference K] [--healpix NSIDE] [--band-memory MB] [--scratch DIR]\n"
         "              (MAP... | --list FILE | --folder DIR --from TIME --to TIME)\n"
         "  the sky in parts, on several processes (same options and inputs):\n"
         "  zelk_mosaic ... --parts N --part K --scratch DIR   (writes DIR/part_K_of_N)\n"
         "  zelk_mosaic ... --parts N --merge --scratch DIR    (assembles --out from the parts)\n"
         "  zelk_mosaic --version\n"
         "  TIME: YYYY_DOY_hhmmss or an orbit number; maps with From <= TIME < To are taken\n";
}

MosaicOptions parse_mosaic_options(const std::vector<std::string>& args) {
  MosaicOptions o;
  bool clip_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    // rfind from position 0 tests for the prefix alone. A word with a single dash, such as -x, is
    // therefore taken as a map.
    if (w.rfind("--", 0) != 0 || w == "--") {
      if (w == "--") throw MosaicError(w, "is not an option");
      o.maps.push_back(w);
      continue;
    }
    std::string name = w, value;
    bool has_value = false;
    // Splits at the first "=", so a value may hold more of them: --out=a=b.fts.gz gives
    // a=b.fts.gz.
    if (const std::size_t eq = w.find('='); eq != std::string::npos) {
      name = w.substr(0, eq);
      value = w.substr(eq + 1);
      has_value = true;
    }
    const auto flag = [&]() {
      if (has_value) throw MosaicError(name, "takes no value");
    };
    // Moves i past the word it returns, so that the loop does not read the value as an option or a
    // map. An option must call it once at most: a second call would take the following word as
    // well.
    const auto next = [&]() -> std::string {
      if (has_value) return value;
      if (i + 1 >= args.size()) throw MosaicError(name, "needs a value");
      return args[++i];
    };
    if (name == "--version") {
      flag();
      o.version = true;
    } else if (name == "--help") {
      flag();
      o.help = true;
    } else if (name == "--merge") {
      flag();
      o.merge = true;
    } else if (name == "--out") {
      o.out = next();
    } else if (name == "--combine") {
      const std::string c = next();
      if (!combination_of(c, o.combination)) {
        throw MosaicError(name, "'" + c + "' is not median, mean or clipped");
      }
    } else if (name == "--clip") {
      const std::string c = next();
      char* end = nullptr;
      errno = 0;
      o.clip = std::strtod(c.c_str(), &end);
      // strtod accepts "inf" and "nan" without an error, so isfinite has to refuse them.
      if (c.empty() || errno != 0 || *end != '\0' || !std::isfinite(o.clip) || o.clip < 0.0) {
        throw MosaicError(name, "'" + c + "' is not a number of scatters 0 or more");
      }
      // The default of clip is itself a valid value, so the field cannot tell whether --clip was
      // given.
      clip_given = true;
    } else if (name == "--difference") {
      o.difference = int(whole_number(name, next(), 1, 100000));
    } else if (name == "--healpix") {
      const std::string n = next();
      const long nside = whole_number(name, n, 1, MOSAIC__HEALPIX_MAX_NSIDE);
      if (!healpix_nside_valid(nside)) {
        throw MosaicError(name, "'" + n + "' is not a power of 2 up to 2048");
      }
      o.healpix = int(nside);
    } else if (name == "--band-memory") {
      // Widened to 64 bits before the shift: the largest value, 2^20 MB, is 2^40 bytes.
      o.band_bytes = std::int64_t(whole_number(name, next(), 1, 1 << 20)) << 20;
    } else if (name == "--scratch") {
      o.scratch = next();
    } else if (name == "--list") {
      o.list = next();
    } else if (name == "--folder") {
      o.folder = next();
    } else if (name == "--from") {
      o.from = next();
    } else if (name == "--to") {
      o.to = next();
    } else if (name == "--parts") {
      o.parts = int(whole_number(name, next(), 1, 100000));
    } else if (name == "--part") {
      o.part = int(whole_number(name, next(), 1, 100000));
    } else {
      throw MosaicError(name, "unknown option");
    }
  }
  // --version and --help need no inputs, so they skip the rules below; a faulty word has still
  // thrown by now.
  if (o.version || o.help) return o;

  const int sources = int(!o.maps.empty()) + int(!o.list.empty()) + int(!o.folder.empty());
  if (sources == 0) throw MosaicError("input", "no orbit maps given (MAP..., --list or --folder)");
  if (sources > 1) throw MosaicError("input", "give the maps one way: MAP..., --list or --folder");
  if (!o.folder.empty() && (o.from.empty() || o.to.empty())) {
    throw MosaicError("--folder", "needs --from and --to");
  }
  if (o.folder.empty() && (!o.from.empty() || !o.to.empty())) {
    throw MosaicError(o.from.empty() ? "--to" : "--from", "is only for --folder");
  }
  if (clip_given && o.combination != Combination::clipped) {
    throw MosaicError("--clip", "is only for --combine clipped");
  }
  // A run of one part (--parts 4 --part 2) writes its part file instead of the mosaic, so --out is
  // neither needed nor checked there.
  const bool writes_out = o.parts == 0 || o.merge;
  if (writes_out) {
    if (o.out.empty()) throw MosaicError("--out", "is needed: the mosaic file to write");
    // Without a "/" rfind gives npos, and npos + 1 wraps to 0: the whole text is the name. The
    // suffix has 7 characters, so "out/.fts.gz" is refused for having nothing before it.
    const std::string name = o.out.substr(o.out.rfind('/') + 1);
    if (!name.ends_with(".fts.gz") || name.size() <= 7) {
      throw MosaicError("--out", "'" + o.out + "' does not end in .fts.gz");
    }
    if (fits_syntax(o.out)) {
      throw MosaicError("--out", "'" + o.out + "' holds characters the FITS library reads as "
                                 "its own syntax ([, (, ://, a leading !)");
    }
  }
  if (o.parts > 0) {
    if (o.scratch.empty()) throw MosaicError("--parts", "needs --scratch DIR (for the part files)");
    // True when both are given or neither is. Part numbers start at 1, so 0 means no --part.
    if (o.merge == (o.part > 0)) throw MosaicError("--parts", "needs either --part K or --merge");
    if (o.part > o.parts) {
      throw MosaicError("--part", std::to_string(o.part) + " is beyond --parts " +
                                      std::to_string(o.parts));
    }
    if (o.difference > 0) {
      throw MosaicError("--difference", "is made in a whole run only, not with --parts");
    }
  } else if (o.part > 0 || o.merge) {
    throw MosaicError(o.merge ? "--merge" : "--part", "needs --parts N");
  }
  return o;
}

}  // namespace zelk
