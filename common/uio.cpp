#include "common/uio.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/fd.h"
#include "common/hal.h"

int uio_open(const char *name)
{
	char path[64];
	char buf[4096];

	for (int n = 0; n < 16; n++) {
		snprintf(path, sizeof(path), "/sys/class/uio/uio%d/name", n);
		ssize_t len = -1;
		if (unique_fd fd{hal_open(path, O_RDONLY)})
			len = read(fd.get(), buf, sizeof(buf));
		if (len <= 0)
			continue;
		// The last byte is sysfs's newline; the terminator then lies
		// inside the compared range, which makes this an exact match.
		buf[len - 1] = '\0';
		if (strncmp(buf, name, (size_t)len) == 0) {
			snprintf(path, sizeof(path), "/dev/uio%d", n);
			return hal_open(path, O_RDWR);
		}
	}
	return -1;
}

void *uio_map(const char *name, uint64_t length)
{
	unique_fd fd(uio_open(name));
	if (!fd)
		return nullptr;
	void *p = hal_map(fd.get(), length);
	return p == MAP_FAILED ? nullptr : p;
}

int uio_unmap(void *ptr, uint64_t length) { return hal_unmap(ptr, length); }
