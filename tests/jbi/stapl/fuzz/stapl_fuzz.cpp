// libFuzzer target: the file functions, the decompressor and the
// interpreter on arbitrary bytes, the JTAG layer replaced by a recording
// stand-in (jtag_standin.cpp). Seeded with the assembler's programs.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jbi/stapl/jbi_stapl.h"

extern uint64_t jtag_standin_digest;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	// Small bounds keep every input fast; the limits themselves are what
	// is being tried.
	jbi_step_limit = 20000;
	jbi_memory_limit = 1 << 20;
	verbose = 1;		// exports to stdout (closed by -close_fd_mask=1)
	print_compare_data = 1; // likewise
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// A copy of exactly 'size' bytes, so that any read past the end is seen.
	unsigned char *p = (unsigned char *)malloc(size ? size : 1);
	memcpy(p, data, size);
	long n = (long)size;

	unsigned short expected, actual;
	jbi_check_crc(p, n, &expected, &actual);
	int version = 0, actions = 0, procedures = 0;
	int info = jbi_get_file_info(p, n, &version, &actions, &procedures);

	char key[33], value[257];
	long index = 0;
	for (int k = 0; k < 64 && jbi_get_note(p, n, &index, key, value, 33) == 0; k++) {
	}
	jbi_get_note_sized(p, n, nullptr, (char *)"USERCODE", 33, value, sizeof(value));

	// Up to two action names to run.
	char names[2][64] = {"", ""};
	for (int i = 0; info == 0 && version == 2 && i < actions && i < 8; i++) {
		char *name = nullptr, *description = nullptr;
		JBI_PROCINFO *list = nullptr;
		if (jbi_get_action_info(p, n, i, &name, &description, &list) == 0) {
			for (JBI_PROCINFO *q = list; q; q = q->next)
				jtag_standin_digest += q->attributes + strlen(q->name);
			if (i < 2) {
				strncpy(names[i], name, sizeof(names[i]) - 1);
				names[i][sizeof(names[i]) - 1] = '\0';
			}
		}
		jbi_free_procinfo(list);
	}

	static unsigned char out[1 << 16];
	jbi_uncompress(p, n, out, sizeof(out), 1);
	jbi_uncompress(p, n, out, sizeof(out), 2);

	static char init0[] = "DO_PROGRAM=1", init1[] = "N=7", init2[] = "VERIFY=0", init3[] = "noequals";
	char *init_list[] = {init0, init1, init2, init3, nullptr};
	long address;
	int exit_code;
	static unsigned char workspace[1024];
	// The last byte picks a workspace or none, and the reset flag.
	unsigned pick = size ? data[size - 1] : 0;
	jbi_execute(p, n, (pick & 1) ? workspace : nullptr, (pick & 2) ? 100 : (long)sizeof(workspace),
		    names[0][0] ? names[0] : "A", init_list, (int)(pick >> 2 & 1), &address, &exit_code, &version);
	if (names[1][0])
		jbi_execute(p, n, nullptr, 0, names[1], nullptr, 0, &address, &exit_code, &version);
	free(p);
	return 0;
}
