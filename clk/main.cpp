/*
 * Parses the options, ending early with the parser's status, or else runs the chosen action.
 */
#include "clk/clkbufcfg.h"

int main(int argc, char **argv)
{
	clkbufcfg_options opts;
	int status;
	if (!clkbufcfg_parse(argc, argv, &opts, &status))
		return status;
	return clkbufcfg_run(opts);
}
