/*
 * Reads the options, then runs the chosen test on the real hardware environment.
 */
#include "hub_04/cycletest/cycletest.h"

int main(int argc, char **argv)
{
	cycletest_options opts;
	int status;
	if (!cycletest_parse(argc, argv, &opts, &status))
		return status;
	return cycletest_run(opts);
}
