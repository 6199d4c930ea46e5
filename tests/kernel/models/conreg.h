// The console data register that multiplexes the chain consoles: each read
// takes the next word the fabric presents (a received byte with bit 31, the
// transmit-ready bit 30); each write sends one byte to a node.
#pragma once

#include "hk.h"

#include <deque>
#include <vector>

class ConReg : public hk::Mmio {
public:
	ConReg(u64 phys, u64 size, u64 data_ofs) : phys_(phys), ofs_(data_ofs) { hk::mmio_add(phys, size, this); }
	~ConReg() override { hk::mmio_remove(phys_); }

	u32 read(u64 off) override
	{
		check(off);
		reads++;
		if (stuck)
			return *stuck;
		if (words.empty())
			return idle;
		u32 v = words.front();
		words.pop_front();
		return v;
	}

	void write(u64 off, u32 value) override
	{
		check(off);
		written.push_back(value);
	}

	// A byte from node 'node' of chain 'chain', offered with 'extra' bits.
	void rx(u32 chain, u32 node, u8 byte, u32 extra = 0)
	{
		words.push_back(0x80000000u | extra | chain << 16 | node << 8 | byte);
	}

	std::deque<u32> words;	    // what the next reads return
	u32 idle = 0x40000000;	    // read when nothing is queued: ready to transmit
	const u32 *stuck = nullptr; // every read returns this, if set
	std::vector<u32> written;
	size_t reads = 0;

private:
	void check(u64 off)
	{
		if (off != ofs_)
			hk_fault("console register access at 0x%llx, expected 0x%llx", off, ofs_);
	}
	u64 phys_, ofs_;
};
