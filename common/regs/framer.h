// The hub framer's header fields, laid out alike in the FEC window
// (UIO_FEC_NAME) and the DEC window (UIO_DEC_NAME): 32-bit words by byte
// offset. Words 0x0c, 0x18 and 0x1c are not the framer's.
#pragma once

#include <stdint.h>

#include "common/regs/windows.h"

constexpr uint32_t FRAMER_EP0 = 0x00;
constexpr uint32_t FRAMER_MASK = 0x04;
constexpr uint32_t FRAMER_EP1 = 0x08;
constexpr uint32_t FRAMER_DST_MAC_LO = 0x10; // octets 3..0 of the text, octet 0 lowest
constexpr uint32_t FRAMER_DST_MAC_HI = 0x14; // octets 5..4
constexpr unsigned FRAMER_IPV6_WORDS = 4;
constexpr uint32_t FRAMER_SRC_IPV6(unsigned i) { return 0x20 + 4 * i; }
constexpr uint32_t FRAMER_DST_IPV6(unsigned i) { return 0x30 + 4 * i; }
constexpr unsigned FRAMER_PORT_WORDS = 3;
constexpr uint32_t FRAMER_PORT(unsigned i) { return 0x40 + 4 * i; }

static_assert(FRAMER_PORT(FRAMER_PORT_WORDS - 1) < UIO_FEC_LEN && FRAMER_PORT(FRAMER_PORT_WORDS - 1) < UIO_DEC_LEN,
	      "the framer fields lie inside both windows");
