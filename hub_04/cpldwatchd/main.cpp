/*
 * Parses the watchdog's options, then runs its monitor loop until stopped.
 */
#include "hub_04/cpldwatchd/cpldwatchd.h"

int main(int argc, char **argv)
{
	cpldwatchd_options opts;
	int status;
	if (!cpldwatchd_parse(argc, argv, &opts, &status))
		return status;
	return cpldwatchd_run(opts);
}
