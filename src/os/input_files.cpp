#include "os/input_files.h"

#include <filesystem>
#include <system_error>

#include "support/text.h"

namespace zelk {

namespace {

// Process-wide: every reader of every module notes its inputs here, and the provenance record
// written at a stop (from anywhere) reads them.
std::vector<InputFileNote>& notes() {
  // Never destroyed: a stop during static destruction may still read the record.
  static auto* store = new std::vector<InputFileNote>();
  return *store;
}

std::string absolute_path(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) return path;  // no working directory: keep the name as it was opened
  return p.lexically_normal().string();
}

}  // namespace

void note_input_file(std::string_view kind, const std::string& path) {
  const std::string name(trimmed(path));
  if (name.empty()) return;
  std::string full = absolute_path(name);
  for (const InputFileNote& n : notes()) {
    if (n.path == full) return;
  }
  notes().push_back({std::string(kind), std::move(full)});
}

const std::vector<InputFileNote>& input_files() { return notes(); }

void clear_input_files() { notes().clear(); }

}  // namespace zelk
