/*
 * Checks the process-wide list of input files: each note is brought to an absolute, tidied path,
 * blank names are dropped, and a path already listed is not added again.
 */
#include "os/input_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zelk {
namespace {

TEST(InputFiles, FirstNoteOfEachAbsolutePathInOrder) {
  // Notes made earlier in the same process would otherwise be counted below.
  clear_input_files();
  const std::string cwd = std::filesystem::current_path().string();
  note_input_file("orbit list", "/e/zelk/orbits.txt");
  note_input_file("calibration pattern", "/d//cal/./c2cal.fts.gz");
  note_input_file("star mask", "relative/mask.fts.gz");
  note_input_file("glare map", "/d/cal/c2cal.fts.gz");   // the pattern again, other spelling
  note_input_file("orbit list", "/e/zelk/orbits.txt");  // again
  note_input_file("flat field", "   ");                  // no file
  note_input_file("flat field", "");
  note_input_file("element file", "/e/sgp/x.txt  ");     // trailing blanks of a field
  const std::vector<InputFileNote>& notes = input_files();
  // Eight notes are made; two repeat a path and two name no file, which leaves four.
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(notes[0].kind, "orbit list");
  EXPECT_EQ(notes[0].path, "/e/zelk/orbits.txt");
  // The first note of a path decides its kind, so the later "glare map" for the same file leaves
  // no trace.
  EXPECT_EQ(notes[1].kind, "calibration pattern");
  EXPECT_EQ(notes[1].path, "/d/cal/c2cal.fts.gz");
  EXPECT_EQ(notes[2].kind, "star mask");
  EXPECT_EQ(notes[2].path, cwd + "/relative/mask.fts.gz");
  EXPECT_EQ(notes[3].path, "/e/sgp/x.txt");
  clear_input_files();
  EXPECT_TRUE(input_files().empty());
}

}  // namespace
}  // namespace zelk
