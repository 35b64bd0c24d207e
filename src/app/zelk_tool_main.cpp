// zelk_tool: orbit, time, ephemeris, attitude and pixel geometry answers for users.
#include <iostream>
#include <string>
#include <vector>

#include "app/zelk_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return zelk::zelk_tool_run(args, std::cout);
}
