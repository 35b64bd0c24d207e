// The record of the non-frame files a run read: calibration and orbital patterns, the star
// mask, glare maps, the flat field, the orbit list, the element file, the drives file. Each file
// is noted once, where its loader really opened it for reading (after the open succeeded), with
// a short kind ("calibration pattern", "orbit list", ...) and its path made absolute (lexically
// normalised, symbolic links kept); the notes keep the order of the first opens.
//
// The record is one per process, like the handle pool: the loaders that open these files sit
// deep under the map code (the map set-up loads patterns on the first frame that needs them,
// the orbit table loads on its first query), and threading a record object through every one of
// their callers would change interfaces that have nothing to do with provenance. Frames, frame
// lists and the check for an existing map are not inputs in this sense and are not noted.
// Single-threaded, as the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelk {

struct InputFileNote {
  std::string kind;  // what the file is to the run, e.g. "calibration pattern"
  std::string path;  // absolute
};

// Notes the file `path` as read; a path noted before (in its absolute form) keeps its first note.
// A blank path is ignored.
void note_input_file(std::string_view kind, const std::string& path);

// The notes in the order of the first opens.
const std::vector<InputFileNote>& input_files();

// Forgets every note (tests; a program never needs it).
void clear_input_files();

}  // namespace zelk
