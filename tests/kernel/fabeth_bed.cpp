/*
 * Builds the fabeth bench: a device-tree node with an optional fixed-link child and an eth_config
 * child whose reg, control and MAC offsets point at the CfgBlock, a DMA memory resource and the
 * interrupts. The helpers then drive that device: up() probes, sets the address, opens and polls
 * the PHY; xmit() hands a frame over as an skb; deliver() puts a header-prefixed frame into the
 * DMA model and runs it.
 */
#include "fabeth_bed.h"

// A missing first or second interrupt is passed to the DMA model as 0, so options with a short
// irqs list still build a bench for probe to reject.
FabethBed::FabethBed(Options o)
    : opt(o), dma(kDmaPhys + o.base, o.irqs.size() > 0 ? o.irqs[0] : 0, o.irqs.size() > 1 ? o.irqs[1] : 0),
      cfg(kCfgPhys + o.base, kCfgSize)
{
	np = hk::of_node("fabric-eth");
	hk::of_set_str(np, "compatible", "vtrl,pl-eth");
	if (o.fixed_link)
		hk::of_add_child(np, hk::of_node("fixed-link"));
	if (o.eth_config) {
		cfg_np = hk::of_node("eth_config");
		hk::of_set(cfg_np, "reg", {u32(kCfgPhys + o.base), u32(kCfgSize)});
		hk::of_set(cfg_np, "control_ofs", {kControlOfs});
		hk::of_set(cfg_np, "hw_addr_ofs", {kMacLowOfs, kMacHighOfs});
		hk::of_add_child(np, cfg_np);
	}
	std::vector<resource> res;
	// The DMA window spans 0x10000 bytes from kDmaPhys plus base, so with base 0 it ends at
	// 0x8000ffff, just below kCfgPhys.
	if (o.dma_reg)
		res.push_back({kDmaPhys + o.base, kDmaPhys + o.base + 0xffff, IORESOURCE_MEM});
	pdev = hk::pdev_new("fabeth", np, res, o.irqs);
}

FabethBed::~FabethBed()
{
	hk::pdev_free(pdev);
	hk::of_free(np);
}

// Driver data exists only while the device is bound, so an unprobed or failed bench yields nullptr
// rather than a read through stale data.
net_device *FabethBed::ndev() const
{
	return hk::bound(pdev) ? static_cast<fabeth_priv *>(platform_get_drvdata(pdev))->ndev : nullptr;
}

// Each step must return 0; the first failure gives nullptr and later steps are skipped.
net_device *FabethBed::up(const Mac &mac)
{
	if (probe())
		return nullptr;
	net_device *dev = ndev();
	if (hk::dev_set_mac(dev, mac.data()) || hk::dev_open(dev))
		return nullptr;
	hk::phy_poll(dev->phydev);
	return dev;
}

netdev_tx_t FabethBed::xmit(const Bytes &frame, unsigned int headroom, unsigned int tailroom)
{
	return hk::dev_xmit(ndev(), hk::skb_new(frame, headroom, tailroom));
}

void FabethBed::deliver(const Bytes &header, const Bytes &frame, size_t batch)
{
	Bytes all = header;
	all.insert(all.end(), frame.begin(), frame.end());
	dma.receive(all);
	dma.run(batch);
}

// Expects len of at least 14: destination at 0..5, source at 6..11, then type 0x0800 in bytes 12
// and 13; the rest stays fill.
Bytes eth_frame(const Mac &dst, const Mac &src, size_t len, u8 fill)
{
	Bytes f(len, fill);
	std::copy(dst.begin(), dst.end(), f.begin());
	std::copy(src.begin(), src.end(), f.begin() + 6);
	f[12] = 0x08;
	f[13] = 0x00;
	return f;
}

// Addresses go out as 24-bit little-endian, for example 0x030201 as 01 02 03; bytes 10..15 are
// zero and the length sits little-endian in bytes 16 and 17.
Bytes pl_header(u32 src_addr, u8 src_ep, u32 dst_addr, u8 dst_ep, u8 gateway_tag, u8 local_tag, u16 length)
{
	return {u8(src_addr),
		u8(src_addr >> 8),
		u8(src_addr >> 16),
		src_ep,
		u8(dst_addr),
		u8(dst_addr >> 8),
		u8(dst_addr >> 16),
		dst_ep,
		gateway_tag,
		local_tag,
		0,
		0,
		0,
		0,
		0,
		0,
		u8(length),
		u8(length >> 8)};
}
