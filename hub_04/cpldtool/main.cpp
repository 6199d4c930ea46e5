/*
 * Parses the options, then runs what they ask; returns the exit status.
 */
#include "hub_04/cpldtool/cpldtool.h"

int main(int argc, char **argv)
{
	cpldtool_options opts;
	int status;
	if (!cpldtool_parse(argc, argv, &opts, &status))
		return status;
	return cpldtool_run(opts);
}
