/* SPDX-License-Identifier: GPL-2.0 */
#ifndef FABETH_H
#define FABETH_H

#include <linux/if_ether.h>
#include <linux/kobject.h>
#include <linux/mutex.h>
#include <linux/netdevice.h>
#include <linux/phy.h>
#include <linux/platform_device.h>
#include <linux/spinlock.h>
#include <linux/types.h>

#define FABETH_TX_RING 512
#define FABETH_RX_RING 8192
#define FABETH_RX_BUF  2048
#define FABETH_HDR_LEN 18

/*
 * Prefix of the interface addresses, 02-56-54: locally administered unicast
 * ("VT"), so it can never collide with a vendor-assigned address.
 */
#define VTRL_OUI 0x025654

/* AXI DMA scatter-gather descriptor, little-endian, 64-byte aligned. */
struct fabeth_desc {
	__le64 next;
	__le64 buf;
	__le32 reserved[2];
	__le32 control;
	__le32 status;
	__le32 app[5];
	__le32 pad[3];
};

/* The header in front of every frame exchanged with the fabric. */
struct fabeth_hdr {
	u8 src_addr[3];
	u8 src_ep;
	u8 dst_addr[3];
	u8 dst_ep;
	u8 gateway_tag;
	u8 local_tag;
	u8 reserved[6];
	__le16 length;
} __packed;

/* Aligned so that an entry is read and written as one 8-byte word. */
struct vtrl_routes {
	u8 local_tag;
	u8 gateway_tag;
	u32 gateway_addr;
} __aligned(8);

struct fabeth_buf {
	struct sk_buff *skb;
	dma_addr_t dma;
};

struct fabeth_priv {
	struct platform_device *pdev;
	void __iomem *cfg_regs;
	u32 control_ofs;
	struct net_device *ndev;
	u8 mac[ETH_ALEN];
	u64 mac_key;
	struct phy_device *phydev;
	struct device *dma_dev;
	u64 tx_size;
	u64 rx_size;
	void __iomem *regs;
	dma_addr_t tx_ring_phys;
	dma_addr_t rx_ring_phys;
	struct fabeth_desc *tx_ring;
	struct fabeth_desc *rx_ring;
	u64 tx_clean;
	u64 rx_clean;
	u64 tx_tail;
	u64 rx_tail;
	u64 tx_idle;
	u64 rx_idle;
	spinlock_t rx_lock;
	spinlock_t tx_lock;
	u32 mm2s_irq;
	u32 s2mm_irq;
	struct fabeth_buf rx_buf[FABETH_RX_RING];
	struct fabeth_buf tx_buf[FABETH_TX_RING];
	u64 tx_head;
	u64 tx_free;
	struct kobject *kobj;
	u32 last_local_tag;
	u32 last_gateway_addr;
	u32 last_gateway_tag;
	u32 last_gateway_ep;
	/* serialises cfg_regs between the link callback and stop */
	struct mutex cfg_lock;
};

static inline u64 fabeth_mac_key(const u8 *mac)
{
	return (u64)mac[0] | (u64)mac[1] << 8 | (u64)mac[2] << 16 |
	       (u64)mac[3] << 24 | (u64)mac[4] << 32 | (u64)mac[5] << 40;
}

static inline u32 fabeth_key_tag(u64 key)
{
	return (key >> 24) & 0xffffff;
}

static inline u32 fabeth_key_oui(u64 key)
{
	return key & 0xffffff;
}

void vtrl_stash_route(const u64 *key, const struct vtrl_routes *entry);
struct vtrl_routes *vtrl_lookup_route(const u64 *key);
void vtrl_free_routes(void);

void fabeth_build_header(struct fabeth_priv *priv, struct sk_buff *skb);
void fabeth_learn(struct fabeth_priv *priv, const struct fabeth_hdr *hdr,
		  const u8 *frame);
void fabeth_load_sysfs(struct fabeth_priv *priv);
void fabeth_unload_sysfs(struct fabeth_priv *priv);

#endif /* FABETH_H */
