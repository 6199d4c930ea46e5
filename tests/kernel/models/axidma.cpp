/*
 * Models both channels of the AXI DMA core as memory-mapped registers that the harness routes to
 * this object. Control, status, current and tail writes drive each channel's state. run() walks
 * the descriptor chain in DMA memory, copying transmit buffers into sent and queued incoming
 * frames into receive buffers. It then raises each channel's interrupt while status and control
 * share an interrupt bit. Misuse by the driver is reported through hk_fault rather than stopping
 * the run.
 */
#include "axidma.h"

namespace {

// The core's descriptor layout (64 bytes; the rest are application words).
struct Desc {
	u64 next;
	u64 buf;
	u32 reserved[2];
	u32 control;
	u32 status;
};

constexpr u32 kRun = 1u << 0, kReset = 1u << 2;
constexpr u32 kHalted = 1u << 0, kIdle = 1u << 1;
constexpr u32 kDmaIntErr = 1u << 4, kSGIntErr = 1u << 8;
// kIrqs covers the three interrupt bits, 12 to 14, in both the control and status registers.
constexpr u32 kIoc = 1u << 12, kErrIrq = 1u << 14, kIrqs = 0x7000;
constexpr u32 kDone = 1u << 31, kSof = 1u << 27, kEof = 1u << 26, kLen = 0x7fffff;
// The number of rounds in a row with an interrupt raised but no descriptor moved before run gives
// up.
constexpr int kStormLimit = 100000;

} // namespace

// Claims a 0x10000-byte register window at phys for this object until it is destroyed.
AxiDma::AxiDma(u64 phys, unsigned int mm2s_irq, unsigned int s2mm_irq) : phys_(phys), irq_{mm2s_irq, s2mm_irq}
{
	hk::mmio_add(phys, 0x10000, this);
}

AxiDma::~AxiDma() { hk::mmio_remove(phys_); }

void AxiDma::reset_all()
{
	// a reset of either channel resets the whole core
	for (auto &c : chan)
		c = Chan{};
}

u32 AxiDma::read(u64 off)
{
	// Offsets below 0x30 belong to MM2S and the rest to S2MM, which repeats the same layout.
	Chan &c = chan[off >= 0x30];
	switch (off % 0x30) {
	case 0x00:
		// While a reset is pending, each control read counts down, and the read that reaches zero
		// resets the whole core. A negative reset_reads never counts down, so the reset never
		// ends.
		if (c.resetting && c.reset_left > 0 && --c.reset_left == 0)
			reset_all();
		// The reset bit shows whether a reset is pending and bit 1 shows present; the rest comes
		// from the stored control.
		return (c.ctrl & ~(kReset | 2u)) | (present ? 2u : 0) | (c.resetting ? kReset : 0);
	case 0x04:
		return c.status;
	case 0x08:
		return (u32)c.cur;
	case 0x0c:
		return (u32)(c.cur >> 32);
	case 0x10:
		return (u32)c.tail;
	case 0x14:
		return (u32)(c.tail >> 32);
	}
	hk_fault("AXI DMA read of unknown register 0x%llx", off);
	return 0;
}

void AxiDma::write(u64 off, u32 value)
{
	int ch = off >= 0x30;
	Chan &c = chan[ch];
	switch (off % 0x30) {
	case 0x00:
		// A reset write only starts the countdown; its other bits are ignored.
		if (value & kReset) {
			c.resetting = true;
			c.reset_left = reset_reads;
			resets++;
			return;
		}
		// Starting the channel clears halted and resumes fetching at the current descriptor. The
		// channel stays idle until a tail is written.
		if ((value & kRun) && !(c.ctrl & kRun)) {
			c.status &= ~kHalted;
			c.next = c.cur;
			c.busy = false;
		} else if (!(value & kRun) && (c.ctrl & kRun)) {
			c.status |= kHalted;
			c.busy = false;
		}
		c.ctrl = value;
		return;
	case 0x04:
		// Writing 1 clears an interrupt bit; the other status bits are untouched.
		c.status &= ~(value & kIrqs);
		return;
	case 0x08:
		if (!(c.status & kHalted))
			hk_fault("AXI DMA: current descriptor written while channel %d runs", ch);
		// The high half must be written first; writing the low half assembles the address.
		c.cur = (u64)c.cur_hi << 32 | value;
		return;
	case 0x0c:
		c.cur_hi = value;
		return;
	case 0x10:
		// As with cur, the high half must be written before the low half, because the low write is
		// what acts.
		c.tail = (u64)c.tail_hi << 32 | value;
		if (c.tail % 64)
			hk_fault("AXI DMA: tail descriptor 0x%llx not 64-byte aligned", c.tail);
		// a halted channel ignores the tail; a running one fetches up to it
		if (c.status & kHalted)
			return;
		tail_writes[ch]++;
		c.busy = true;
		c.status &= ~kIdle;
		return;
	case 0x14:
		c.tail_hi = value;
		return;
	}
	hk_fault("AXI DMA write of unknown register 0x%llx", off);
}

void AxiDma::fail(int ch, u32 err_bit, const char *what)
{
	// Any error halts the channel, sets the error interrupt and stops fetching.
	hk_fault("AXI DMA channel %d: %s", ch, what);
	chan[ch].status |= err_bit | kErrIrq | kHalted;
	chan[ch].busy = false;
}

// Completes the descriptor at the fetch position; false if nothing to do.
bool AxiDma::step(int ch)
{
	Chan &c = chan[ch];
	// S2MM only moves when a frame waits in incoming.
	if (!c.busy || (c.status & kHalted) || (ch == S2MM && incoming.empty()))
		return false;
	auto *d = static_cast<Desc *>(hk::dma_access(c.next, 64, true));
	if (!d) {
		fail(ch, kSGIntErr, "descriptor fetch from an unmapped address");
		return false;
	}
	// A done bit still set means the driver did not clear the descriptor before reusing it.
	if (d->status & kDone) {
		fail(ch, kSGIntErr, "fetched a descriptor that is already completed");
		return false;
	}
	u32 len = d->control & kLen;
	if (!len) {
		fail(ch, kDmaIntErr, "descriptor with a zero buffer length");
		return false;
	}
	if (ch == MM2S) {
		if ((d->control & (kSof | kEof)) != (kSof | kEof))
			hk_fault("AXI DMA: transmit descriptor is not a whole frame");
		auto *buf = static_cast<const u8 *>(hk::dma_access(d->buf, len, false));
		if (!buf) {
			fail(ch, kDmaIntErr, "transmit buffer not readable");
			return false;
		}
		sent.emplace_back(buf, buf + len);
		sent_control.push_back(d->control);
		d->status = kDone | len;
	} else {
		std::vector<u8> frame = std::move(incoming.front());
		incoming.pop_front();
		// An oversized frame is reported, then truncated to the buffer length.
		if (frame.size() > len)
			hk_fault("AXI DMA: a %zu-byte frame for a %u-byte buffer", frame.size(), len);
		u32 n = std::min<u32>(frame.size(), len);
		auto *buf = static_cast<u8 *>(hk::dma_access(d->buf, n, true));
		if (!buf) {
			fail(ch, kDmaIntErr, "receive buffer not writable");
			return false;
		}
		memcpy(buf, frame.data(), n);
		d->status = kDone | kSof | kEof | n;
	}
	c.status |= kIoc;
	c.cur = c.next;
	// The descriptor just completed was the tail, so the channel goes idle until the next tail
	// write.
	if (c.next == c.tail) {
		c.busy = false;
		c.status |= kIdle;
	}
	c.next = d->next;
	return true;
}

bool AxiDma::serve_irq(int ch)
{
	Chan &c = chan[ch];
	// Raised only when a status interrupt bit is also enabled in control and the driver holds that
	// interrupt.
	if (!(c.status & c.ctrl & kIrqs) || !hk::irq_requested(irq_[ch]))
		return false;
	// Work is what one handler call achieved: skbs freed for MM2S, frames handed to the stack for
	// S2MM.
	long before = ch == MM2S ? hk::skb_frees() : (long)hk::rx_pending();
	if (hk::irq_raise(irq_[ch]) != IRQ_HANDLED)
		hk_fault("AXI DMA: interrupt of channel %d raised but not handled", ch);
	long work = (ch == MM2S ? hk::skb_frees() : (long)hk::rx_pending()) - before;
	max_work_per_irq[ch] = std::max(max_work_per_irq[ch], work);
	irq_calls[ch]++;
	return true;
}

void AxiDma::run(size_t batch)
{
	int idle_raises = 0;
	for (;;) {
		bool moved = false;
		// Each round completes up to batch descriptors per channel, then serves both interrupts.
		for (int ch : {MM2S, S2MM})
			for (size_t n = 0; n < batch && step(ch); n++)
				moved = true;
		bool raised = serve_irq(MM2S);
		raised |= serve_irq(S2MM);
		// Returns once a round neither moves a descriptor nor raises an interrupt.
		if (!moved && !raised)
			return;
		idle_raises = moved ? 0 : idle_raises + 1;
		if (idle_raises > kStormLimit) {
			hk_fault("AXI DMA: interrupt stays raised and nothing moves");
			return;
		}
	}
}
