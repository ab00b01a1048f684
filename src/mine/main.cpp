/*
 * Hands the command line to the mining program's runMine and returns its exit status.
 */
#include "mine/Mine.h"

int main(int argc, char** argv) { return sowmere::mine::runMine(argc, argv); }
