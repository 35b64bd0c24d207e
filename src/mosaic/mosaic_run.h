// One run of zelk_mosaic: the inputs chosen and ordered, the bins of the run's part of the sky
// combined band by band (each input read once, ZELK_THREADS 1 or 2 giving the same bytes), and
// the outputs written under temporary names in a private folder beside --out and renamed only
// when all of them are whole: the mosaic, its sidecar record, its HEALPix map and the
// difference maps (with theirs). A parts run writes its part file alone; a merge assembles the
// parts into the same outputs (byte for byte, DATE aside, those of one whole run) and then
// removes the part files. Every fault is a MosaicError, thrown after nothing is left behind.
#pragma once

#include <string>
#include <vector>

#include "mosaic/mosaic_options.h"

namespace zelk {

// Runs the options (not --version or --help).
void run_mosaic(const MosaicOptions& o);

// The program: parses `args` (argv[1..]), runs, reports; returns the exit status (0, or 2 with
// a message line for any fault).
int zelk_mosaic_main(const std::vector<std::string>& args);

}  // namespace zelk
