/*
 * Entry point: parses the options, ending early with parse's status, else runs.
 */
#include "hub_04/hubmetrics/hubmetrics.h"

int main(int argc, char **argv)
{
	hubmetrics_options opts;
	int status;
	if (!hubmetrics_parse(argc, argv, &opts, &status))
		return status;
	return hubmetrics_run(opts);
}
