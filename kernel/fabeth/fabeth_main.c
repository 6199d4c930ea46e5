// SPDX-License-Identifier: GPL-2.0
/*
 * fabeth: an Ethernet interface onto the hub fabric. Frames travel through a
 * Xilinx AXI DMA core in scatter-gather mode, programmed directly: MM2S
 * carries transmitted frames to the fabric, S2MM received ones to memory.
 */

#include <linux/dma-mapping.h>
#include <linux/etherdevice.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/of_address.h>
#include <linux/of_mdio.h>
#include <linux/phy.h>
#include <linux/platform_device.h>
#include <linux/random.h>
#include <linux/skbuff.h>

#include "vtrl_compat.h"
#include "fabeth.h"

/* Channel register blocks and the registers inside each. */
#define MM2S	     0x00
// Each channel's registers sit at its block offset plus the register offset, so the S2MM tail
// register is at 0x30 + 0x10 = 0x40, with its upper half 4 bytes above.
#define S2MM	     0x30
#define DMA_CR	     0x00
#define DMA_SR	     0x04
#define DMA_CURDESC  0x08
#define DMA_TAILDESC 0x10

#define DMA_CR_RUN     BIT(0)
#define DMA_CR_PRESENT BIT(1)
#define DMA_CR_RESET   BIT(2)
#define DMA_CR_IOC_IRQ BIT(12)
#define DMA_SR_HALTED  BIT(0)
// DMA_IRQ_ALL covers bits 12 to 14 and serves both as the enable mask in DMA_CR and as the flag
// mask in DMA_SR; DMA_CR_IOC_IRQ is the lowest of them.
#define DMA_IRQ_ALL    0x7000
// Caps the register reads in the reset and halt loops, so a stuck core cannot hold them forever.
#define DMA_POLLS      1000000

// DESC_DONE in status marks a finished descriptor, and the driver also presets it at start; SOF
// and EOF in control mark a frame held in one descriptor; DESC_LEN is the length field in both
// control and status.
#define DESC_DONE BIT(31)
#define DESC_SOF  BIT(27)
#define DESC_EOF  BIT(26)
#define DESC_LEN  GENMASK(22, 0)

// Most descriptors one interrupt pass handles before it returns with the interrupt still
// unacknowledged.
#define FABETH_BUDGET 64

// Ring successor with wrap-around: with size 4, index 3 goes back to 0.
static u64 fabeth_next(u64 i, u64 size)
{
	return i + 1 == size ? 0 : i + 1;
}

/* The device reads whole 16-byte beats from the start of the header. */
static u32 fabeth_tx_len(unsigned int len)
{
	// With an 18-byte header, a 60-byte frame gives 78, rounded up to 80. Map, descriptor length
	// and unmap all use this value, so skb->len must not change while the buffer is out.
	return round_up(len + FABETH_HDR_LEN, 16);
}

// Read-modify-write that only sets bits; fabeth_halt_chan clears them with its own write.
static void fabeth_set_ctrl(struct fabeth_priv *priv, u32 chan, u32 bits)
{
	void __iomem *cr = priv->regs + chan + DMA_CR;

	iowrite32(ioread32(cr) | bits, cr);
}

/* The core takes a descriptor address when its lower half is written. */
static void fabeth_write_desc_reg(struct fabeth_priv *priv, u32 reg,
				  dma_addr_t addr)
{
	// The upper half goes first, so the lower-half write that commits the address sees the
	// complete value.
	iowrite32(upper_32_bits(addr), priv->regs + reg + 4);
	iowrite32(lower_32_bits(addr), priv->regs + reg);
}

// Sets the reset bit and waits for it to clear, giving up with -ETIMEDOUT after DMA_POLLS reads;
// -ENODEV comes back when DMA_CR_PRESENT reads as clear.
static int fabeth_reset_chan(struct fabeth_priv *priv, u32 chan)
{
	void __iomem *cr = priv->regs + chan + DMA_CR;
	u32 polls;

	if (!(ioread32(cr) & DMA_CR_PRESENT))
		return -ENODEV;
	iowrite32(ioread32(cr) | DMA_CR_RESET, cr);
	for (polls = 0; polls < DMA_POLLS; polls++)
		if (!(ioread32(cr) & DMA_CR_RESET))
			return 0;
	return -ETIMEDOUT;
}

/*
 * Interrupts go off with the run bit, so a shared line no longer calls us for
 * this channel, and buffers are freed only once the core reports it halted.
 */
static void fabeth_halt_chan(struct fabeth_priv *priv, u32 chan)
{
	void __iomem *cr = priv->regs + chan + DMA_CR;
	u32 polls;

	// One write clears run and every interrupt enable; the wait ends without an error even if the
	// halted flag never shows within DMA_POLLS reads.
	iowrite32(ioread32(cr) & ~(DMA_CR_RUN | DMA_IRQ_ALL), cr);
	for (polls = 0; polls < DMA_POLLS; polls++)
		if (ioread32(priv->regs + chan + DMA_SR) & DMA_SR_HALTED)
			break;
}

// A flag counts only if its enable bit is also set, so after fabeth_halt_chan a shared line gets
// IRQ_NONE from this channel.
static bool fabeth_irq_raised(struct fabeth_priv *priv, u32 chan)
{
	return ioread32(priv->regs + chan + DMA_SR) &
	       ioread32(priv->regs + chan + DMA_CR) & DMA_IRQ_ALL;
}

/* Hands filled descriptors to the core. Called with tx_lock held. */
static void fabeth_tx_advance(struct fabeth_priv *priv)
{
	// tx_idle counts slots the core does not own. A zero status marks a slot that fabeth_tx_queue
	// filled but that was not yet handed over, so the loop stops at a slot still marked done or
	// when no idle slot is left.
	while (priv->tx_idle && !priv->tx_ring[priv->tx_tail].status) {
		fabeth_write_desc_reg(priv, MM2S + DMA_TAILDESC,
				      priv->tx_ring_phys +
					      sizeof(struct fabeth_desc) *
						      priv->tx_tail);
		priv->tx_tail = fabeth_next(priv->tx_tail, priv->tx_size);
		priv->tx_idle--;
	}
}

// Reclaims transmit descriptors from tx_clean in ring order. It stops at the first one without
// DESC_DONE, when all slots are idle, or at budget. Each one returns a slot to both tx_idle and
// tx_free. The count it returns tells the handler whether the ring was drained.
static int fabeth_mm2s_process(struct fabeth_priv *priv, int budget)
{
	struct fabeth_buf *buf;
	unsigned long flags;
	int done = 0;
	u32 status;

	spin_lock_irqsave(&priv->tx_lock, flags);
	while (done < budget && priv->tx_idle < priv->tx_size) {
		status = le32_to_cpu(
			READ_ONCE(priv->tx_ring[priv->tx_clean].status));
		if (!(status & DESC_DONE))
			break;
		buf = &priv->tx_buf[priv->tx_clean];
		priv->tx_clean = fabeth_next(priv->tx_clean, priv->tx_size);
		priv->tx_idle++;
		// Slots reclaimed by fabeth_start_tx hold no frame, so only the counters move.
		if (buf->skb) {
			dma_unmap_single(priv->dma_dev, buf->dma,
					 fabeth_tx_len(buf->skb->len),
					 DMA_TO_DEVICE);
			dev_consume_skb_any(buf->skb);
			buf->skb = NULL;
		}
		priv->tx_free++;
		done++;
	}
	spin_unlock_irqrestore(&priv->tx_lock, flags);
	return done;
}

/* Arms one receive slot with a fresh buffer; the tail is moved elsewhere. */
static int fabeth_rx_arm(struct fabeth_priv *priv, u64 slot, u32 size)
{
	struct fabeth_desc *desc = &priv->rx_ring[slot];
	struct device *dev = &priv->pdev->dev;
	struct sk_buff *skb;
	dma_addr_t dma;

	// The buffer holds header plus frame and is mapped whole. skb_reserve then puts skb->data just
	// past the header the device writes, where fabeth_rx_frame looks for it.
	skb = netdev_alloc_skb(priv->ndev, size);
	if (!skb) {
		dev_err_ratelimited(
			dev, "Failed to netdev_alloc_skb() - rx ring!\n");
		// On failure the descriptor keeps its nonzero status and the caller has already cleared
		// the slot's skb; fabeth_rx_advance takes that as a refill still owed.
		return -ENOMEM;
	}
	dma = dma_map_single(priv->dma_dev, skb->data, size, DMA_FROM_DEVICE);
	if (dma_mapping_error(priv->dma_dev, dma)) {
		dev_err_ratelimited(dev,
				    "Failed to dma_map_single() - rx ring!\n");
		dev_kfree_skb_any(skb);
		return -ENOMEM;
	}
	/* the header lands in front of the frame */
	skb_reserve(skb, FABETH_HDR_LEN);
	priv->rx_buf[slot].skb = skb;
	priv->rx_buf[slot].dma = dma;
	desc->buf = cpu_to_le64(dma);
	desc->control = cpu_to_le32(size);
	// Zero status marks the slot armed and ready to hand over.
	desc->status = 0;
	return 0;
}

/*
 * Hands armed descriptors to the core, in ring order. A slot whose refill
 * failed would hold back every slot after it, so it is retried here, on each
 * later refill and interrupt, until it gets a buffer. Called with rx_lock held.
 */
static void fabeth_rx_advance(struct fabeth_priv *priv)
{
	u64 tail;

	while (priv->rx_idle) {
		tail = priv->rx_tail;
		// Nonzero status with an skb still attached means fabeth_s2mm_process has claimed the slot
		// but not yet delivered and rearmed it, so the tail must not pass it. With no skb the slot
		// is armed here, and it stays the tail if that fails.
		if (priv->rx_ring[tail].status &&
		    (priv->rx_buf[tail].skb ||
		     fabeth_rx_arm(priv, tail, FABETH_RX_BUF)))
			break;
		// Descriptor writes must reach memory before the tail register lets the core fetch them.
		dma_wmb();
		fabeth_write_desc_reg(
			priv, S2MM + DMA_TAILDESC,
			priv->rx_ring_phys + sizeof(struct fabeth_desc) * tail);
		priv->rx_tail = fabeth_next(tail, priv->rx_size);
		priv->rx_idle--;
	}
}

// Clears the pointer left by fabeth_rx_frame, which delivered or freed that skb, then tries to
// rearm. A failed rearm is left for fabeth_rx_advance. The advance takes rx_lock because the
// interrupt handler advances too.
static void fabeth_reload_s2mm_ring_entry(struct fabeth_priv *priv, u64 slot,
					  u32 size)
{
	unsigned long flags;

	priv->rx_buf[slot].skb = NULL;
	fabeth_rx_arm(priv, slot, size);
	spin_lock_irqsave(&priv->rx_lock, flags);
	fabeth_rx_advance(priv);
	spin_unlock_irqrestore(&priv->rx_lock, flags);
}

// Delivers one completed slot. The device header sits in the reserved bytes before skb->data, and
// its length field gives the Ethernet frame length. The skb leaves the slot either way, delivered
// or freed.
static void fabeth_rx_frame(struct fabeth_priv *priv, u64 slot, u32 length)
{
	struct fabeth_buf *buf = &priv->rx_buf[slot];
	struct net_device *ndev = priv->ndev;
	struct sk_buff *skb = buf->skb;
	const struct fabeth_hdr *hdr;
	u32 embedded;

	dma_unmap_single(priv->dma_dev, buf->dma, FABETH_RX_BUF,
			 DMA_FROM_DEVICE);
	hdr = (const void *)(skb->data - FABETH_HDR_LEN);
	// With an 18-byte header and 82 bytes written, embedded may be 14 to 64; 65 would reach past
	// the data the device wrote.
	embedded = le16_to_cpu(hdr->length);

	/* deliver only bytes the device wrote: header, then the whole frame */
	if (length > FABETH_RX_BUF || embedded < ETH_HLEN ||
	    embedded + FABETH_HDR_LEN > length) {
		dev_err_ratelimited(
			&priv->pdev->dev,
			"S2MM the length is horrible: length in=%d, embedded bytes=%d\n",
			length, embedded);
		ndev->stats.rx_length_errors++;
		ndev->stats.rx_dropped++;
		dev_kfree_skb_any(skb);
		return;
	}

	// Called before eth_type_trans pulls the Ethernet header, so skb->data still points at the
	// destination MAC.
	fabeth_learn(priv, hdr, skb->data);
	skb_put(skb, embedded);
	skb->protocol = eth_type_trans(skb, ndev);
	skb->ip_summed = CHECKSUM_NONE;
	// netif_rx takes the skb whatever it returns, so a refusal only counts a drop.
	if (netif_rx(skb) == NET_RX_SUCCESS) {
		ndev->stats.rx_packets++;
		ndev->stats.rx_bytes += embedded;
	} else {
		ndev->stats.rx_fifo_errors++;
		ndev->stats.rx_dropped++;
	}
}

// Claims one slot at a time under rx_lock; delivery and refill run without the lock. rx_idle equal
// to rx_size means the core owns no slot, and idle slots may still show DESC_DONE from setup, so
// the loop must stop then too.
static int fabeth_s2mm_process(struct fabeth_priv *priv, int budget)
{
	unsigned long flags;
	u32 status;
	u64 slot;
	int done;

	for (done = 0; done < budget; done++) {
		spin_lock_irqsave(&priv->rx_lock, flags);
		slot = priv->rx_clean;
		status = le32_to_cpu(READ_ONCE(priv->rx_ring[slot].status));
		if (priv->rx_idle == priv->rx_size || !(status & DESC_DONE)) {
			spin_unlock_irqrestore(&priv->rx_lock, flags);
			break;
		}
		priv->rx_clean = fabeth_next(slot, priv->rx_size);
		priv->rx_idle++;
		spin_unlock_irqrestore(&priv->rx_lock, flags);

		// Orders the status read before any read of the frame data it vouches for.
		dma_rmb();
		fabeth_rx_frame(priv, slot, status & DESC_LEN);
		fabeth_reload_s2mm_ring_entry(priv, slot, FABETH_RX_BUF);
	}
	return done;
}

/*
 * Both handlers do at most one budget of descriptors per call. While work is
 * left the interrupt stays unacknowledged, so the level-triggered line calls
 * again; once drained, the acknowledge is followed by one more pass, because
 * a descriptor that completed before it would raise nothing.
 */
static irqreturn_t fabeth_mm2s_irq(int irq, void *cookie)
{
	struct fabeth_priv *priv = cookie;

	if (!fabeth_irq_raised(priv, MM2S))
		return IRQ_NONE;
	if (fabeth_mm2s_process(priv, FABETH_BUDGET) < FABETH_BUDGET) {
		iowrite32(DMA_IRQ_ALL, priv->regs + MM2S + DMA_SR);
		fabeth_mm2s_process(priv, priv->tx_size);
	}
	return IRQ_HANDLED;
}

static irqreturn_t fabeth_s2mm_irq(int irq, void *cookie)
{
	struct fabeth_priv *priv = cookie;
	unsigned long flags;

	if (!fabeth_irq_raised(priv, S2MM))
		return IRQ_NONE;
	if (fabeth_s2mm_process(priv, FABETH_BUDGET) < FABETH_BUDGET) {
		iowrite32(DMA_IRQ_ALL, priv->regs + S2MM + DMA_SR);
		fabeth_s2mm_process(priv, priv->rx_size);
	}
	spin_lock_irqsave(&priv->rx_lock, flags);
	fabeth_rx_advance(priv);
	spin_unlock_irqrestore(&priv->rx_lock, flags);
	return IRQ_HANDLED;
}

/* In place only if the device can read header and beats from this buffer. */
static bool fabeth_tx_in_place(const struct sk_buff *skb)
{
	// The device reads fabeth_tx_len bytes from the header start, so the buffer must be linear,
	// its head unshared, with enough tailroom. With an 18-byte header, headroom 34 (34 % 16 == 2)
	// puts the header at offset 16 from skb->head. A 60-byte frame needs 80 - 18 - 60 = 2 bytes of
	// tailroom.
	return !skb_is_nonlinear(skb) && !skb_header_cloned(skb) &&
	       skb_headroom(skb) >= FABETH_HDR_LEN &&
	       skb_headroom(skb) % 16 == 2 &&
	       skb_tailroom(skb) >=
		       fabeth_tx_len(skb->len) - FABETH_HDR_LEN - skb->len;
}

// The original skb is consumed either way; NULL means the frame was dropped and counted.
static struct sk_buff *fabeth_tx_copy(struct fabeth_priv *priv,
				      struct sk_buff *skb)
{
	struct device *dev = &priv->pdev->dev;
	struct sk_buff *copy;

	/* the copy is one receive-sized buffer, as the fabric's are */
	if (skb->len > FABETH_RX_BUF - FABETH_HDR_LEN) {
		dev_err_ratelimited(
			dev, "Dropping a %u-byte frame: too long to copy\n",
			skb->len);
		goto drop;
	}
	copy = netdev_alloc_skb(priv->ndev, FABETH_RX_BUF);
	if (!copy) {
		dev_err_ratelimited(
			dev, "Failed to netdev_alloc_skb() - tx ring!\n");
		goto drop;
	}
	skb_reserve(copy, FABETH_HDR_LEN);
	skb_copy_bits(skb, 0, skb_put(copy, skb->len), skb->len);
	dev_consume_skb_any(skb);
	return copy;

drop:
	priv->ndev->stats.tx_dropped++;
	dev_kfree_skb_any(skb);
	return NULL;
}

// Takes ownership of the mapped skb. It lands in the slot at tx_head, or, when tx_free is zero, it
// is unmapped, freed and counted as dropped. Packets and bytes are counted at queue time, not on
// completion.
static void fabeth_tx_queue(struct fabeth_priv *priv, struct sk_buff *skb,
			    dma_addr_t dma)
{
	struct net_device *ndev = priv->ndev;
	struct fabeth_desc *desc;
	unsigned long flags;
	u64 slot;

	spin_lock_irqsave(&priv->tx_lock, flags);
	if (!priv->tx_free) {
		ndev->stats.tx_fifo_errors++;
		ndev->stats.tx_dropped++;
		spin_unlock_irqrestore(&priv->tx_lock, flags);
		dev_err_ratelimited(&priv->pdev->dev,
				    "vtrl_tx_pl_dma no space!\n");
		dma_unmap_single(priv->dma_dev, dma, fabeth_tx_len(skb->len),
				 DMA_TO_DEVICE);
		dev_kfree_skb_any(skb);
		return;
	}

	ndev->stats.tx_packets++;
	ndev->stats.tx_bytes += skb->len;
	slot = priv->tx_head;
	priv->tx_head = fabeth_next(slot, priv->tx_size);
	priv->tx_free--;
	priv->tx_buf[slot].skb = skb;
	priv->tx_buf[slot].dma = dma;
	desc = &priv->tx_ring[slot];
	desc->buf = cpu_to_le64(dma);
	desc->control =
		cpu_to_le32(fabeth_tx_len(skb->len) | DESC_SOF | DESC_EOF);
	// wmb makes the whole descriptor visible before fabeth_tx_advance moves the tail register.
	desc->status = 0;
	wmb();
	fabeth_tx_advance(priv);
	spin_unlock_irqrestore(&priv->tx_lock, flags);
}

// Every path either queues the frame or drops and frees it, so NETDEV_TX_OK is always right and
// the stack never retries. The mapping starts at the header and spans fabeth_tx_len bytes, as the
// descriptor says.
static netdev_tx_t fabeth_start_xmit(struct sk_buff *skb,
				     struct net_device *ndev)
{
	struct fabeth_priv *priv = netdev_priv(ndev);
	dma_addr_t dma;

	if (!fabeth_tx_in_place(skb)) {
		skb = fabeth_tx_copy(priv, skb);
		if (!skb)
			return NETDEV_TX_OK;
	}

	// Writes into headroom that fabeth_tx_in_place checked or fabeth_tx_copy reserved.
	fabeth_build_header(priv, skb);
	dma = dma_map_single(priv->dma_dev, skb->data - FABETH_HDR_LEN,
			     fabeth_tx_len(skb->len), DMA_TO_DEVICE);
	if (dma_mapping_error(priv->dma_dev, dma)) {
		dev_err_ratelimited(&priv->pdev->dev,
				    "Failed to dma_map_single() - tx ring!\n");
		dev_kfree_skb_any(skb);
		ndev->stats.tx_dropped++;
		return NETDEV_TX_OK;
	}
	skb_tx_timestamp(skb);
	fabeth_tx_queue(priv, skb, dma);
	return NETDEV_TX_OK;
}

// Presets every descriptor as done with tx_idle and tx_free at zero. One reclaim pass then walks
// the whole ring and adds one to both per slot: with 4 slots both end at 4 and tx_clean wraps back
// to 0.
static void fabeth_start_tx(struct fabeth_priv *priv)
{
	u64 i;

	priv->tx_clean = 0;
	priv->tx_tail = 0;
	priv->tx_idle = 0;
	fabeth_write_desc_reg(priv, MM2S + DMA_CURDESC, priv->tx_ring_phys);
	fabeth_write_desc_reg(priv, MM2S + DMA_TAILDESC, priv->tx_ring_phys);
	fabeth_set_ctrl(priv, MM2S, DMA_CR_RUN);
	for (i = 0; i < priv->tx_size; i++)
		priv->tx_ring[i].status = cpu_to_le32(DESC_DONE);

	// Cleared before the reclaim pass, which unmaps and frees any skb a slot still points to.
	memset(priv->tx_buf, 0, sizeof(priv->tx_buf));
	priv->tx_head = 0;
	priv->tx_free = 0;
	fabeth_mm2s_process(priv, priv->tx_size);
	/* only now: an early completion pass would lose the reclaimed count */
	fabeth_set_ctrl(priv, MM2S, DMA_CR_IOC_IRQ);
}

// All rx_size slots start idle, so one advance can hand every armed slot to the core; a slot that
// failed to arm keeps DESC_DONE and a NULL skb.
static void fabeth_start_rx(struct fabeth_priv *priv)
{
	unsigned long flags;
	u64 i;

	priv->rx_clean = 0;
	priv->rx_tail = 0;
	priv->rx_idle = 0;
	fabeth_write_desc_reg(priv, S2MM + DMA_CURDESC, priv->rx_ring_phys);
	fabeth_write_desc_reg(priv, S2MM + DMA_TAILDESC, priv->rx_ring_phys);
	fabeth_set_ctrl(priv, S2MM, DMA_CR_RUN);
	for (i = 0; i < priv->rx_size; i++) {
		priv->rx_ring[i].status = cpu_to_le32(DESC_DONE);
		priv->rx_idle++;
	}
	/*
	 * Arm all, then hand all over: the hand-over takes an empty slot for a
	 * failed refill and would arm it itself.
	 */
	for (i = 0; i < priv->rx_size; i++) {
		priv->rx_buf[i].skb = NULL;
		fabeth_rx_arm(priv, i, FABETH_RX_BUF);
	}
	spin_lock_irqsave(&priv->rx_lock, flags);
	fabeth_rx_advance(priv);
	spin_unlock_irqrestore(&priv->rx_lock, flags);
	/* only now, so that the handler never races the arming for slots */
	fabeth_set_ctrl(priv, S2MM, DMA_CR_IOC_IRQ);
}

// Called from close after both channels halted and their handlers were waited out, so no slot can
// change underneath.
static void fabeth_free_rx(struct fabeth_priv *priv)
{
	struct fabeth_buf *buf;
	u64 i;

	for (i = 0; i < priv->rx_size; i++) {
		buf = &priv->rx_buf[i];
		if (!buf->skb)
			continue;
		dma_unmap_single(priv->dma_dev, buf->dma, FABETH_RX_BUF,
				 DMA_FROM_DEVICE);
		dev_kfree_skb_any(buf->skb);
		buf->skb = NULL;
	}
}

// Frees frames still queued or in flight at stop; the unmap length is recomputed from skb->len as
// at map time.
static void fabeth_free_tx(struct fabeth_priv *priv)
{
	struct fabeth_buf *buf;
	u64 i;

	for (i = 0; i < priv->tx_size; i++) {
		buf = &priv->tx_buf[i];
		if (!buf->skb)
			continue;
		dma_unmap_single(priv->dma_dev, buf->dma,
				 fabeth_tx_len(buf->skb->len), DMA_TO_DEVICE);
		dev_kfree_skb_any(buf->skb);
		buf->skb = NULL;
	}
}

// The transmit ring starts first, then receive, and the queue opens only once both run. The fabric
// port is switched on by fabeth_handle_link_change at link-up, using the mac_key set here.
static int fabeth_open(struct net_device *ndev)
{
	struct fabeth_priv *priv = netdev_priv(ndev);
	struct device *dev = &priv->pdev->dev;
	const u8 *m = priv->mac;

	dev_info(dev, "Starting %s...\n", ndev->name);
	compat_sync_dev_addr(ndev, priv->mac);
	priv->mac_key = fabeth_mac_key(priv->mac);
	dev_notice(dev, "HWADDR %.2x:%.2x:%.2x:%.2x:%.2x:%.2x\n", m[0], m[1],
		   m[2], m[3], m[4], m[5]);

	fabeth_start_tx(priv);
	fabeth_start_rx(priv);
	if (priv->phydev)
		phy_start(priv->phydev);
	netif_start_queue(ndev);
	return 0;
}

// cfg_regs NULL means the port is off, so a second call does nothing.
static void fabeth_cfg_disable(struct fabeth_priv *priv)
{
	mutex_lock(&priv->cfg_lock);
	if (priv->cfg_regs) {
		iowrite32(0, priv->cfg_regs + priv->control_ofs);
		iounmap(priv->cfg_regs);
		priv->cfg_regs = NULL;
	}
	mutex_unlock(&priv->cfg_lock);
}

static bool fabeth_cfg_fits(const struct resource *res, u32 ofs)
{
	// ofs < size is tested first so size - ofs cannot wrap. In a 0x100-byte resource, 0xfc passes
	// with 4 bytes left; 0x100 and the unaligned 0xfe fail.
	return ofs % 4 == 0 && ofs < resource_size(res) &&
	       resource_size(res) - ofs >= 4;
}

// All three offsets are checked before mapping. The MAC key goes in as low word, then high word,
// and only then is control set to 1. cfg_regs is set last, so after any error the port stays off
// and the next link-up tries again.
static int fabeth_cfg_map(struct fabeth_priv *priv, struct device_node *np)
{
	struct device *dev = &priv->pdev->dev;
	struct resource res;
	void __iomem *regs;
	u32 ofs[2];

	if (of_address_to_resource(np, 0, &res))
		return -EINVAL;
	if (of_property_read_u32(np, "control_ofs", &priv->control_ofs)) {
		dev_info(dev, "Failed to extract control addr offset!\n");
		return -EINVAL;
	}
	if (of_property_read_u32_array(np, "hw_addr_ofs", ofs, 2)) {
		dev_info(dev, "Failed to extract hardware addr offset!\n");
		return -EINVAL;
	}
	if (!fabeth_cfg_fits(&res, priv->control_ofs) ||
	    !fabeth_cfg_fits(&res, ofs[0]) || !fabeth_cfg_fits(&res, ofs[1]))
		return -EINVAL;

	regs = ioremap(res.start, resource_size(&res));
	if (!regs) {
		dev_err(dev, "Failed to map the register space!\n");
		return -ENOMEM;
	}
	iowrite32(lower_32_bits(priv->mac_key), regs + ofs[0]);
	iowrite32(upper_32_bits(priv->mac_key), regs + ofs[1]);
	iowrite32(1, regs + priv->control_ofs);
	priv->cfg_regs = regs;
	return 0;
}

// Runs from the PHY link callback; cfg_lock serialises it against fabeth_cfg_disable from close
// and link-down. A failure is only logged.
static void fabeth_cfg_enable(struct fabeth_priv *priv)
{
	struct device_node *np;
	int ret = 0;

	mutex_lock(&priv->cfg_lock);
	/* a report that comes in after stop must not enable the port again */
	if (!priv->cfg_regs && netif_running(priv->ndev)) {
		np = of_get_child_by_name(priv->pdev->dev.of_node,
					  "eth_config");
		ret = np ? fabeth_cfg_map(priv, np) : -ENODEV;
		of_node_put(np);
	}
	mutex_unlock(&priv->cfg_lock);
	if (ret)
		dev_err(&priv->pdev->dev,
			"Failed to setup configuration node!\n");
}

// Carrier follows the PHY link, and the fabric port is enabled or disabled with it.
static void fabeth_handle_link_change(struct net_device *ndev)
{
	struct fabeth_priv *priv = netdev_priv(ndev);

	if (priv->phydev->link) {
		netif_carrier_on(ndev);
		fabeth_cfg_enable(priv);
	} else {
		netif_carrier_off(ndev);
		fabeth_cfg_disable(priv);
	}
}

// The order is: no new frames, no more link reports, port off, both channels halted, any running
// handler waited out. Only then are buffers unmapped and freed. An interrupt never obtained is
// stored as 0 and skipped.
static int fabeth_close(struct net_device *ndev)
{
	struct fabeth_priv *priv = netdev_priv(ndev);

	dev_info(&priv->pdev->dev, "Stopping %s...\n", ndev->name);
	netif_stop_queue(ndev);
	if (priv->phydev)
		phy_stop(priv->phydev);
	fabeth_cfg_disable(priv);

	fabeth_halt_chan(priv, MM2S);
	fabeth_halt_chan(priv, S2MM);
	if (priv->mm2s_irq)
		synchronize_irq(priv->mm2s_irq);
	if (priv->s2mm_irq)
		synchronize_irq(priv->s2mm_irq);

	fabeth_free_rx(priv);
	fabeth_free_tx(priv);
	return 0;
}

static int fabeth_change_mtu(struct net_device *ndev, int new_mtu)
{
	if (new_mtu > FABETH_RX_BUF)
		return -EPERM;
	ndev->mtu = new_mtu;
	return 0;
}

static const struct net_device_ops fabeth_netdev_ops = {
	.ndo_open = fabeth_open,
	.ndo_stop = fabeth_close,
	.ndo_start_xmit = fabeth_start_xmit,
	.ndo_set_mac_address = eth_mac_addr,
	.ndo_validate_addr = eth_validate_addr,
	.ndo_change_mtu = fabeth_change_mtu,
};

// needed_headroom asks the stack to leave room for the fabric header, so frames can pass
// fabeth_tx_in_place without a copy. The random MAC gets VTRL_OUI in its first three octets, which
// fabeth_build_header compares for unknown destinations.
static void fabeth_setup_netdev(struct fabeth_priv *priv)
{
	struct net_device *ndev = priv->ndev;

	ndev->features = NETIF_F_GSO | NETIF_F_GRO;
	ndev->hw_features = ndev->features;
	ndev->netdev_ops = &fabeth_netdev_ops;
	ndev->needed_headroom = FABETH_HDR_LEN;
	ndev->addr_assign_type = NET_ADDR_RANDOM;
	SET_NETDEV_DEV(ndev, &priv->pdev->dev);

	get_random_bytes(priv->mac, ETH_ALEN);
	priv->mac[0] = (VTRL_OUI >> 16) & 0xff;
	priv->mac[1] = (VTRL_OUI >> 8) & 0xff;
	priv->mac[2] = VTRL_OUI & 0xff;
	compat_bind_dev_addr(ndev, priv->mac);
}

// Chains the descriptors into a circle through their next fields: with 4 slots, descriptor 3
// points back to the base.
static struct fabeth_desc *fabeth_alloc_ring(struct fabeth_priv *priv, u64 size,
					     dma_addr_t *phys)
{
	struct fabeth_desc *ring;
	u64 i;

	ring = dmam_alloc_coherent(priv->dma_dev, size * sizeof(*ring), phys,
				   GFP_KERNEL);
	if (!ring)
		return NULL;
	memset(ring, 0, size * sizeof(*ring));
	for (i = 0; i < size; i++)
		ring[i].next = cpu_to_le64(
			*phys + sizeof(*ring) * fabeth_next(i, size));
	return ring;
}

/* Register block and rings are device-managed; nothing to undo here. */
static int fabeth_setup_dma(struct fabeth_priv *priv)
{
	struct device *dev = priv->dma_dev;
	struct resource *res;
	int ret;

	priv->tx_size = FABETH_TX_RING;
	priv->rx_size = FABETH_RX_RING;
	res = platform_get_resource(priv->pdev, IORESOURCE_MEM, 0);
	priv->regs = devm_ioremap_resource(dev, res);
	if (IS_ERR(priv->regs))
		return PTR_ERR(priv->regs);

	ret = dma_set_coherent_mask(dev, DMA_BIT_MASK(32));
	if (ret) {
		dev_err(dev, "Failed to dma_set_coherent_mask()!\n");
		return ret;
	}
	priv->tx_ring =
		fabeth_alloc_ring(priv, priv->tx_size, &priv->tx_ring_phys);
	priv->rx_ring =
		fabeth_alloc_ring(priv, priv->rx_size, &priv->rx_ring_phys);
	if (!priv->tx_ring || !priv->rx_ring) {
		dev_err(dev, "Failed to dma_zalloc_coherent()!\n");
		return -ENOMEM;
	}

	// MM2S is reset only if the S2MM reset worked; either error fails the probe.
	ret = fabeth_reset_chan(priv, S2MM);
	if (!ret)
		ret = fabeth_reset_chan(priv, MM2S);
	return ret;
}

// Returns the IRQ number, or 0 when it cannot be obtained or requested; the device still registers
// without it. The line is shared, which is why both handlers check fabeth_irq_raised first.
static u32 fabeth_request_irq(struct fabeth_priv *priv, unsigned int index,
			      irq_handler_t handler, const char *chan)
{
	struct device *dev = &priv->pdev->dev;
	int irq = platform_get_irq(priv->pdev, index);

	dev_info(dev, "%s IRQ = %d\n", chan, irq);
	if (irq <= 0 || devm_request_irq(dev, irq, handler, IRQF_SHARED,
					 "xilinx-dma-controller", priv)) {
		if (irq)
			dev_err(dev, "Failed to map IRQ for %s\n", chan);
		return 0;
	}
	return irq;
}

/* Released explicitly: the handlers' cookie lives in the net device. */
static void fabeth_free_irqs(struct fabeth_priv *priv)
{
	struct device *dev = &priv->pdev->dev;

	if (priv->mm2s_irq)
		devm_free_irq(dev, priv->mm2s_irq, priv);
	if (priv->s2mm_irq)
		devm_free_irq(dev, priv->s2mm_irq, priv);
	// Zeroed so a repeated call frees nothing twice.
	priv->mm2s_irq = 0;
	priv->s2mm_irq = 0;
}

// Only a fixed link is accepted. A failed of_phy_connect still returns 0 with phydev NULL, which
// later code checks; carrier then stays off, since only the link callback turns it on.
static int fabeth_connect_phy(struct fabeth_priv *priv)
{
	struct device_node *np = priv->pdev->dev.of_node;
	int ret;

	if (!of_phy_is_fixed_link(np))
		return -ENODEV;
	ret = of_phy_register_fixed_link(np);
	if (ret)
		return ret;
	priv->phydev = of_phy_connect(priv->ndev, np, fabeth_handle_link_change,
				      0, PHY_INTERFACE_MODE_SGMII);
	if (priv->phydev)
		phy_attached_info(priv->phydev);
	return 0;
}

// Order: the net device with priv inside, then the DMA block and rings, then interrupts, then
// registration with carrier off, so the link reads down until the PHY reports up. Errors unwind in
// reverse; device-managed mappings and rings need no label.
static int fabeth_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct fabeth_priv *priv;
	struct net_device *ndev;
	int ret;

	dev_notice(dev, "Initialize ethernet...\n");
	ndev = alloc_etherdev(sizeof(*priv));
	if (!ndev) {
		dev_err(dev, "Failed to setup network device!\n");
		return -ENOMEM;
	}
	priv = netdev_priv(ndev);
	priv->pdev = pdev;
	priv->ndev = ndev;
	priv->dma_dev = dev;
	spin_lock_init(&priv->tx_lock);
	spin_lock_init(&priv->rx_lock);
	mutex_init(&priv->cfg_lock);
	platform_set_drvdata(pdev, priv);
	fabeth_setup_netdev(priv);

	ret = fabeth_setup_dma(priv);
	if (ret) {
		dev_err(dev, "Failed to setup AXI DMA engine!\n");
		goto err_free_netdev;
	}
	priv->mm2s_irq = fabeth_request_irq(priv, 0, fabeth_mm2s_irq, "MM2S");
	priv->s2mm_irq = fabeth_request_irq(priv, 1, fabeth_s2mm_irq, "S2MM");

	netif_carrier_off(ndev);
	ret = register_netdev(ndev);
	if (ret) {
		dev_err(dev, "Failed to register net device\n");
		goto err_free_irqs;
	}
	ret = fabeth_connect_phy(priv);
	if (ret) {
		dev_err(dev, "broken fixed-link specification\n");
		goto err_unregister;
	}

	fabeth_load_sysfs(priv);
	dev_notice(dev, "Ethernet ready!\n");
	return 0;

err_unregister:
	unregister_netdev(ndev);
err_free_irqs:
	fabeth_free_irqs(priv);
err_free_netdev:
	free_netdev(ndev);
	return ret;
}

// unregister_netdev runs fabeth_close if the interface is up, so channels are halted before
// interrupts are freed; free_netdev comes last because priv lives inside it.
static int fabeth_remove(struct platform_device *pdev)
{
	struct fabeth_priv *priv = platform_get_drvdata(pdev);

	dev_notice(&pdev->dev, "Cleanup device...\n");
	netif_carrier_off(priv->ndev);
	unregister_netdev(priv->ndev);
	fabeth_free_irqs(priv);
	if (priv->phydev)
		phy_disconnect(priv->phydev);
	of_phy_deregister_fixed_link(pdev->dev.of_node);
	fabeth_unload_sysfs(priv);
	free_netdev(priv->ndev);
	return 0;
}

static const struct of_device_id fabeth_dt_ids[] = { { .compatible =
							       "vtrl,pl-eth" },
						     { /* sentinel */ } };
MODULE_DEVICE_TABLE(of, fabeth_dt_ids);

static struct platform_driver fabeth_driver = {
	.probe = fabeth_probe,
	.remove = fabeth_remove,
	.driver = {
		.name = "fabeth",
		.of_match_table = fabeth_dt_ids,
	},
};

static int __init fabeth_init(void)
{
	return platform_driver_register(&fabeth_driver);
}
module_init(fabeth_init);

static void __exit fabeth_exit(void)
{
	platform_driver_unregister(&fabeth_driver);
	// The route table is shared by all devices and freed only after the driver is gone, so no
	// receive path can still learn.
	vtrl_free_routes();
}
module_exit(fabeth_exit);

MODULE_ALIAS("platform:fabeth");
MODULE_DESCRIPTION("Ethernet to the hub fabric over AXI DMA");
MODULE_LICENSE("GPL");
