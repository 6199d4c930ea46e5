/*
 * Parses the command line, then identifies the CPLD over JTAG and runs the chosen command.
 */
#include "jbi/idflash/idflash.h"

int main(int argc, char **argv)
{
	idflash_options opts;
	int status;
	if (!idflash_parse(argc, argv, &opts, &status))
		return status;
	return idflash_run(opts, idflash_jtag_ops);
}
