/*
 * Entry point: parses the (empty) command line, then writes the command.
 */
#include "hub_04/hubup/hubup.h"

int main(int argc, char **argv)
{
	hubup_options opts;
	int status;
	if (!hubup_parse(argc, argv, &opts, &status))
		return status;
	return hubup_run(opts);
}
