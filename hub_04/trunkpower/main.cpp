/*
 * Exits with the parse status, or else with the chosen action's status.
 */
#include "hub_04/trunkpower/trunkpower.h"

int main(int argc, char **argv)
{
	trunkpower_options opts;
	int status;
	if (!trunkpower_parse(argc, argv, &opts, &status))
		return status;
	return trunkpower_run(opts);
}
