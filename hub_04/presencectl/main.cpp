/*
 * Entry point: parses the options, then shows PRES or sets overrides.
 */
#include "hub_04/presencectl/presencectl.h"

int main(int argc, char **argv)
{
	presencectl_options opts;
	int status;
	if (!presencectl_parse(argc, argv, &opts, &status))
		return status;
	return presencectl_run(opts);
}
