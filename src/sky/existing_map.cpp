#include "sky/existing_map.h"

#include <string>

#include "cal/cal_files.h"
#include "fits/fits_file.h"
#include "os/file_search.h"
#include "support/messages.h"

namespace zelk {

bool zelk_qorm_go(bool overwrite, bool check_version, std::string_view file, double version,
                  bool& exists) {
  std::string found;
  // A destination directory that does not exist counts as an existing file: the map could not
  // be written there anyway.
  const int r = isearch(SEARCH__NEW_QUIET, file, found);
  bosfindclose();
  exists = r != 0;
  if (!exists) return true;
  const std::string status = "#" + found;
  if (overwrite) {
    say("qorm_go", "I", status, "exists -> overwrite");
    return true;
  }
  if (!check_version) {
    say("qorm_go", "I", status, "exists already");
    return false;
  }
  double old_version = 0.0;
  {
    cal_detail::PoolHandle lun(found);
    FitsFile f("qorm_go");
    f.open_read(found);
    f.read_key("ZELK_SKY", old_version);
    f.close();
  }
  if (version > old_version) {
    say("qorm_go", "W", status, "replace low version");
    return true;
  }
  say("qorm_go", "I", status, "version exists");
  return false;
}

}  // namespace zelk
