// Program lookup: where the programs of this system that a program starts (zelk_qorm run by
// zelk_campaign, zelk_tool for quick-looks) are found. A program installed or built beside the
// running one is taken first, so a build folder or an installation uses its own programs whatever
// PATH holds; otherwise the folders of PATH are searched in order, as a shell would. A found
// program is an executable regular file (or a link to one), named by an absolute path.
#pragma once

#include <string>
#include <string_view>

namespace zelk {

// The path of the program `name` (a plain file name, e.g. "zelk_qorm"): the executable file of
// that name in the folder of the running program (/proc/self/exe) when there is one, else the
// first in the folders of $PATH, else "". A name that is empty, "." or "..", or holds a "/",
// names no program: "".
std::string find_program(const std::string& name);

// The same search with the running program's folder and the PATH text given: `own_dir` is looked
// at first unless it is empty, then every folder of `path_list` in order (folders separated by
// ":"; an empty entry in a list is the working folder, as for a shell; an empty list, as for an
// unset PATH, adds no folder). Folders that are not absolute are taken from the working folder,
// so the result is always absolute.
std::string find_program_in(const std::string& name, const std::string& own_dir,
                            std::string_view path_list);

// The folder of the running program, from /proc/self/exe; "" when that cannot be read.
std::string running_program_dir();

}  // namespace zelk
