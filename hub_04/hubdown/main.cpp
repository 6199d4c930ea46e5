/*
 * Exits with the parse status when arguments are refused, otherwise runs.
 */
#include "hub_04/hubdown/hubdown.h"

int main(int argc, char **argv)
{
	hubdown_options opts;
	int status;
	if (!hubdown_parse(argc, argv, &opts, &status))
		return status;
	return hubdown_run(opts);
}
