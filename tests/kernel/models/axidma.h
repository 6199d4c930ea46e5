// The Xilinx AXI DMA core in scatter-gather mode, as far as fabeth uses it:
// per channel a control, status, current and tail descriptor register; the
// engine walks the descriptor ring from the current to the tail descriptor,
// moves the bytes, writes the completion status and raises its interrupt.
#pragma once

#include "hk.h"

#include <deque>
#include <vector>

class AxiDma : public hk::Mmio {
public:
	enum { MM2S, S2MM };

	AxiDma(u64 phys, unsigned int mm2s_irq, unsigned int s2mm_irq);
	~AxiDma() override;

	u32 read(u64 off) override;
	void write(u64 off, u32 value) override;

	// Lets the engine work: each round every channel completes up to 'batch'
	// descriptors, then each raised interrupt line is served once. Ends when
	// nothing moves and no line is raised.
	void run(size_t batch = SIZE_MAX);

	// A frame arriving from the fabric: PL header and Ethernet frame.
	void receive(std::vector<u8> bytes) { incoming.push_back(std::move(bytes)); }

	// Knobs.
	bool present = true; // control bit 1 reads as 1
	int reset_reads = 3; // reads until a reset completes; -1: never

	// What happened.
	std::deque<std::vector<u8>> incoming;
	std::vector<std::vector<u8>> sent; // MM2S bytes read, one entry per descriptor
	std::vector<u32> sent_control;	   // the control word of each
	size_t resets = 0;
	size_t tail_writes[2] = {};
	size_t irq_calls[2] = {};
	long max_work_per_irq[2] = {}; // frames completed or delivered within one handler call
	bool halted(int ch) const { return chan[ch].status & 1; }
	u32 control(int ch) const { return chan[ch].ctrl; }

private:
	struct Chan {
		u32 ctrl = 0x10000, status = 1;
		u64 cur = 0, tail = 0, next = 0;
		u32 cur_hi = 0, tail_hi = 0;
		bool busy = false;
		bool resetting = false;
		int reset_left = 0;
	};
	bool step(int ch);
	bool serve_irq(int ch);
	void reset_all();
	void fail(int ch, u32 err_bit, const char *what);

	u64 phys_;
	unsigned int irq_[2];
	Chan chan[2];
};
