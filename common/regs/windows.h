// The fabric's register windows: the UIO device that exposes each, and the
// length every program maps.
#pragma once

#include <stdint.h>

constexpr char UIO_TOP_NAME[] = "uio_zerinhub04_top";
constexpr char UIO_FEC_NAME[] = "uio_zerinhub04_fec";
constexpr char UIO_DEC_NAME[] = "uio_zerinhub04_dec";
constexpr char UIO_FEC_DMOVER_NAME[] = "uio_zerinhub04_fec_dmover";
constexpr char UIO_DEC_DMOVER_NAME[] = "uio_zerinhub04_dec_dmover";

constexpr uint32_t UIO_TOP_LEN = 0x400;
constexpr uint32_t UIO_FEC_LEN = 0x400;
constexpr uint32_t UIO_DEC_LEN = 0x400;
constexpr uint32_t UIO_FEC_DMOVER_LEN = 0x8000000;
constexpr uint32_t UIO_DEC_DMOVER_LEN = 0x10000000;
