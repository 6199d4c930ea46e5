#include "cpldwatchd.h"

int main(int argc, char **argv) { return cpldwatchd_main(argc, argv); }
