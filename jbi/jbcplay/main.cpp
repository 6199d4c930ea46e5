/*
 * Parses the options, then runs the chosen mode; help, version or a bad argument ends early.
 */
#include "jbi/jbcplay/jbcplay.h"

int main(int argc, char **argv)
{
	jbcplay_options opts;
	int status;
	if (!jbcplay_parse(argc, argv, &opts, &status))
		return status;
	return jbcplay_run(opts);
}
