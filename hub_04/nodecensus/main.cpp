/*
 * Entry point: parses the chain number, then prints and returns its count.
 */
#include "hub_04/nodecensus/nodecensus.h"

int main(int argc, char **argv)
{
	nodecensus_options opts;
	int status;
	if (!nodecensus_parse(argc, argv, &opts, &status))
		return status;
	return nodecensus_run(opts);
}
