/*
 * Program entry: hands the arguments to runMine and exits with its status.
 */
#include "cli/command/Mine.h"

int main(int argc, char** argv) { return sowmere::cli::runMine(argc, argv); }
