#include "fabricmon.h"

int main(int argc, char **argv) { return fabricmon_main(argc, argv); }
