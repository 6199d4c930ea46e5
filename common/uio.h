// Fabric register windows exposed by Linux UIO, found by device name.
#pragma once

#include <stdint.h>

// The windows' names and lengths, for the callers.
#include "common/regs/windows.h"

// Descriptor of /dev/uioN for the first of uio0..uio15 named exactly
// 'name', or -1.
int uio_open(const char *name);
// The device's first map, 'length' bytes; null on any failure.
void *uio_map(const char *name, uint64_t length);
int uio_unmap(void *ptr, uint64_t length);
