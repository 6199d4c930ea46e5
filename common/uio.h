// Fabric register windows exposed by Linux UIO, found by device name.
#pragma once

#include <stdint.h>

#define UIO_TOP_NAME "uio_zerinhub04_top"
#define UIO_FEC_NAME "uio_zerinhub04_fec"
#define UIO_DEC_NAME "uio_zerinhub04_dec"
#define UIO_FEC_DMOVER_NAME "uio_zerinhub04_fec_dmover"
#define UIO_DEC_DMOVER_NAME "uio_zerinhub04_dec_dmover"

#define UIO_TOP_LEN 0x400u
#define UIO_FEC_LEN 0x400u
#define UIO_DEC_LEN 0x400u
#define UIO_FEC_DMOVER_LEN 0x8000000u
#define UIO_DEC_DMOVER_LEN 0x10000000u

// Descriptor of /dev/uioN for the first of uio0..uio15 named exactly
// 'name', or -1.
int uio_open(const char *name);
// The device's first map, 'length' bytes; null on any failure.
void *uio_map(const char *name, uint64_t length);
int uio_unmap(void *ptr, uint64_t length);
