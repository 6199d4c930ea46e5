/*
 * Parses the command line, then runs the chosen action's exit status.
 */
#include "hub_04/fabricmon/fabricmon.h"

int main(int argc, char **argv)
{
	fabricmon_options opts;
	int status;
	if (!fabricmon_parse(argc, argv, &opts, &status))
		return status;
	return fabricmon_run(opts);
}
