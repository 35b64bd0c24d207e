// zelk_sim: writes a synthetic frame database from a known sky and prints the environment a
// run of zelk_qorm needs to read it.
#include "sim/zelk_sim.h"

int main(int argc, char** argv) { return zelk::zelk_sim_run(argc, argv); }
