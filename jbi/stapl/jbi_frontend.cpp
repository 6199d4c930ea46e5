// The front-ends: do_action runs an action of a file on disk, get_usercode
// reads its USERCODE note.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "jbi/stapl/jbi_stapl.h"

namespace {

// The whole file in a buffer of its own, or null (said on stderr).
unsigned char *load(const char *path, long *size)
{
	struct stat sb;
	FILE *fp = nullptr;
	if (stat(path, &sb) != 0 || !(fp = fopen(path, "rb"))) {
		fprintf(stderr, "Failed to open file %s for reading: %s\n", path, strerror(errno));
		return nullptr;
	}
	long n = (long)sb.st_size;
	unsigned char *buf = (unsigned char *)jbi_malloc((unsigned long)n);
	if (!buf) {
		fprintf(stderr, "Error: can't allocate memory (%ld kB)\n", n / 1024);
		fclose(fp);
		return nullptr;
	}
	size_t got = n ? fread(buf, 1, (size_t)n, fp) : 0;
	if (got != (size_t)n) {
		// Only what was read is the file: give up rather than run a part.
		fprintf(stderr, "Error reading file \"%s\" (%s)\n", path,
			ferror(fp) ? strerror(errno) : "file shorter than its size");
		fclose(fp);
		jbi_free(buf);
		return nullptr;
	}
	fclose(fp);
	*size = n;
	return buf;
}

} // namespace

int do_action(const char *file, const char *action, char **init_list)
{
	if (!action || !*action)
		fprintf(stderr, "no action specified for Jam STAPL file.\n");
	long size = 0;
	unsigned char *program = load(file, &size);
	if (!program)
		return -1;
	int status = jbi_check_crc(program, size, nullptr, nullptr);
	if (status != JBIC_SUCCESS) {
		fprintf(stderr, "%s", jbi_status_text(status));
		jbi_free(program);
		return status;
	}
	long error_address = 0;
	int exit_code = 0, format_version = 0;
	status = jbi_execute(program, size, nullptr, 0, action, init_list, 0, &error_address, &exit_code,
			     &format_version);
	if (status == JBIC_SUCCESS) {
		printf("%s\n", jbi_exit_text(format_version, exit_code));
	} else if (format_version == 2 && status == JBIC_ACTION_NOT_FOUND) {
		fprintf(stderr, "action \"%s\" is not supported for %s\n", action ? action : "", file);
	} else if (jbi_status_text(status)) {
		fprintf(stderr, "file err @address %08x: %s\n", (unsigned)error_address, jbi_status_text(status));
	} else {
		printf("Unknown error code %d\n", status);
	}
	fflush(stdout);
	release_jtag_hardware();
	jbi_free(program);
	return status;
}

uint32_t get_usercode(const char *file)
{
	long size = 0;
	unsigned char *program = load(file, &size);
	if (!program)
		return 0xFFFFFFFFu;
	static const char kUsercode[] = "USERCODE";
	char key[32 + 1], value[256 + 1];
	uint32_t usercode = 0xFFFFFFFFu;
	for (long index = 0;
	     jbi_get_note_sized(program, size, &index, key, sizeof(key), value, sizeof(value)) == JBIC_SUCCESS;) {
		// The key is compared over its own length, so "USER" is taken;
		// an empty key is not.
		size_t n = strlen(key);
		if (n > 0 && strncmp(key, kUsercode, n) == 0) {
			usercode = (uint32_t)strtoul(value, nullptr, 16);
			break;
		}
	}
	jbi_free(program);
	return usercode;
}
