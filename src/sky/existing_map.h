// The check made before a sky map is built: may its output file be (re)written? An existing
// file (or a destination directory that does not exist) is replaced only with `overwrite`, or
// with `check_version` when the new map's version is higher than the ZELK_SKY version in the
// file's primary header. Every decision on an existing file is reported ("qorm_go").
#pragma once

#include <string_view>

namespace zelk {

// Returns true when the sky map file `file` (a search pattern; wildcards allowed) may be
// written. exists: the search found a file, or the file's directory does not exist. With
// check_version (and no overwrite) the found file is opened and ZELK_SKY (double) read; a
// library failure stops the run ("qorm_go" E).
bool zelk_qorm_go(bool overwrite, bool check_version, std::string_view file, double version,
                  bool& exists);

}  // namespace zelk
