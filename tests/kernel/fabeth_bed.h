// A bench for fabeth: its device-tree node, the AXI DMA core and the
// eth_config register block behind it, and helpers to send and receive.
#pragma once

#include "axidma.h"
#include "hk.h"

#include <array>
#include <map>
#include <vector>

extern "C" {
#include "fabeth.h"
int hk_module_init(void);
void hk_module_exit(void);
extern void *const hk_param_max_routes;
}

using Bytes = std::vector<u8>;
using Mac = std::array<u8, 6>;

// The fabric's configuration block: plain registers that remember writes.
struct CfgBlock : hk::Mmio {
	CfgBlock(u64 phys, u64 size) : phys_(phys) { hk::mmio_add(phys, size, this); }
	~CfgBlock() override { hk::mmio_remove(phys_); }
	u32 read(u64 off) override { return regs[off]; }
	void write(u64 off, u32 value) override { regs[off] = value; }
	std::map<u64, u32> regs;

private:
	u64 phys_;
};

struct FabethBed {
	static constexpr u64 kDmaPhys = 0x80000000, kCfgPhys = 0x80010000, kCfgSize = 0x100;
	static constexpr unsigned int kMm2sIrq = 40, kS2mmIrq = 41;
	static constexpr u32 kControlOfs = 0x0, kMacLowOfs = 0x8, kMacHighOfs = 0xc;

	struct Options {
		u64 base = 0; // added to both physical addresses
		bool dma_reg = true;
		bool fixed_link = true;
		bool eth_config = true;
		std::vector<int> irqs{kMm2sIrq, kS2mmIrq};
	};

	FabethBed() : FabethBed(Options{}) {}
	explicit FabethBed(Options o);
	~FabethBed();

	int probe() { return hk::bind(pdev); }
	net_device *ndev() const;
	fabeth_priv *priv() const { return static_cast<fabeth_priv *>(netdev_priv(ndev())); }
	// Probed, given this address, opened and with the link reported up.
	net_device *up(const Mac &mac);

	// A frame as the stack hands it over.
	netdev_tx_t xmit(const Bytes &frame, unsigned int headroom = 34, unsigned int tailroom = 16);
	// A frame from the fabric, behind the given header; the engine runs.
	void deliver(const Bytes &header, const Bytes &frame, size_t batch = SIZE_MAX);

	Options opt;
	AxiDma dma;
	CfgBlock cfg;
	device_node *np = nullptr, *cfg_np = nullptr;
	platform_device *pdev = nullptr;
};

Bytes eth_frame(const Mac &dst, const Mac &src, size_t len, u8 fill = 0);
// An 18-byte header as the fabric sends it.
Bytes pl_header(u32 src_addr, u8 src_ep, u32 dst_addr, u8 dst_ep, u8 gateway_tag, u8 local_tag, u16 length);
