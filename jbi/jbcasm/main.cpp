/*
 * Parses the two paths, then assembles; a parse failure or help ends early with its status.
 */
#include "jbi/jbcasm/jbcasm.h"

int main(int argc, char **argv)
{
	jbcasm_options opts;
	int status;
	if (!jbcasm_parse(argc, argv, &opts, &status))
		return status;
	return jbcasm_run(opts);
}
