/*
 * Hands the arguments and the JTAG operations to idflash_main and returns its status as the exit
 * status.
 */
#include "idflash.h"

int main(int argc, char **argv) { return idflash_main(argc, argv, idflash_jtag_ops); }
