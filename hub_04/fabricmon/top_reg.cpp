#include "common/console.h"
#include "common/hal.h"
#include "common/uio.h"
#include "hub_04/fabricmon/fabricmon.h"

// Nothing outside the window is ever touched, whatever the caller passes.
static bool offset_ok(int addr)
{
	if (addr < 0 || (uint32_t)addr >= UIO_TOP_LEN || addr % 4) {
		con_err("register offset 0x%x is not a 32-bit register of the top window (0x0-0x%x)", (uint32_t)addr,
			UIO_TOP_LEN - 4);
		return false;
	}
	return true;
}

int read_top_register(int addr)
{
	if (!offset_ok(addr))
		return 1;
	void *top = uio_map(UIO_TOP_NAME, UIO_TOP_LEN);
	if (!top)
		return 1;
	// The register is only read when the value is shown: a read may have
	// side effects in the fabric.
	if (con_debug_on())
		con_dbg("read 0x%.8x = 0x%.8x", (uint32_t)addr, hal_rd32(top, addr));
	uio_unmap(top, UIO_TOP_LEN);
	return 0;
}

int write_top_register(int addr, uint32_t value)
{
	if (!offset_ok(addr))
		return 1;
	void *top = uio_map(UIO_TOP_NAME, UIO_TOP_LEN);
	if (!top)
		return 1;
	con_dbg("write 0x%.8x = 0x%.8x", (uint32_t)addr, value);
	hal_wr32(top, addr, value);
	uio_unmap(top, UIO_TOP_LEN);
	return 0;
}
