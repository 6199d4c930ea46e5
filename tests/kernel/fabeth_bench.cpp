// Figures for fabeth in the harness: frames per second through transmit and
// completion and through receive and refill, the share of frames sent
// without a copy, and route lookups with 10 and 100,000 learned addresses.
// The engine is the AXI DMA model, so the rates count driver, stand-in and
// model together; run from a build without sanitizers. Times are the
// process's CPU time, so a busy machine slows the figures less.
//   fabeth_bench [frames]
#include "fabeth_bed.h"

#include <cstdio>
#include <ctime>
#include <random>

namespace {

double cpu_seconds()
{
	timespec ts;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
	return ts.tv_sec + ts.tv_nsec * 1e-9;
}

const Mac kOwn = {0x02, 0x00, 0x00, 0xaa, 0xbb, 0xcc};
const Mac kPeer = {0x02, 0x00, 0x00, 0x01, 0x02, 0x03};

void bench_tx(FabethBed &b, long frames, size_t len)
{
	Bytes f = eth_frame(kPeer, kOwn, len);
	long allocs = hk::skb_allocs();
	double t0 = cpu_seconds();
	for (long i = 0; i < frames; i += 64) {
		for (int j = 0; j < 64; j++)
			b.xmit(f, 34, 16); // as the stack leaves it: 18 bytes of headroom at offset 2 mod 16
		b.dma.run();
		b.dma.sent.clear();
		b.dma.sent_control.clear();
	}
	double s = cpu_seconds() - t0;
	long copies = hk::skb_allocs() - allocs;
	printf("transmit+completion %4zu-byte frames: %9.0f frames/s, %.1f%% without a copy\n", len, frames / s,
	       100.0 * (frames - copies) / frames);
}

void bench_rx(FabethBed &b, long frames, size_t len)
{
	Bytes all = pl_header(0x030201, 0, 0, 0, 0, 0, u16(len));
	Bytes f = eth_frame(kOwn, kPeer, len);
	all.insert(all.end(), f.begin(), f.end());
	double t0 = cpu_seconds();
	for (long i = 0; i < frames; i += 64) {
		for (int j = 0; j < 64; j++)
			b.dma.receive(all);
		b.dma.run();
		hk::rx_take();
	}
	double s = cpu_seconds() - t0;
	printf("receive+refill      %4zu-byte frames: %9.0f frames/s\n", len, frames / s);
}

void bench_routes(long n)
{
	std::mt19937_64 rng(n);
	std::vector<u64> keys;
	long nodes = hk::radix_nodes();
	for (long i = 0; i < n; i++) {
		u64 key = rng() & 0xfffffffffffeULL; // unicast
		vtrl_routes r = {1, 2, u32(i)};
		vtrl_stash_route(&key, &r);
		keys.push_back(key);
	}
	nodes = hk::radix_nodes() - nodes;
	const long lookups = 5000000;
	u64 sum = 0;
	double t0 = cpu_seconds();
	for (long i = 0; i < lookups; i++)
		sum += vtrl_lookup_route(&keys[(i * 7919) % n])->gateway_addr;
	double s = cpu_seconds() - t0;
	printf("route lookup, %6ld learned: %6.1f ns each; %ld tree nodes, %.0f bytes per entry (at 576 bytes a "
	       "node)%s\n",
	       n, s / lookups * 1e9, nodes, 576.0 * nodes / n, sum ? "" : " ");
}

} // namespace

int main(int argc, char **argv)
{
	long frames = argc > 1 ? atol(argv[1]) : 200000;
	hk::reset();
	if (hk_module_init())
		return 1;
	{
		FabethBed b;
		if (!b.up(kOwn)) {
			fprintf(stderr, "bring-up failed\n");
			return 1;
		}
		for (size_t len : {60, 1514}) {
			bench_tx(b, frames, len);
			bench_rx(b, frames, len);
		}
	}
	hk_module_exit();

	*static_cast<unsigned int *>(hk_param_max_routes) = 1000000;
	for (long n : {10L, 100000L}) {
		hk_module_init();
		bench_routes(n);
		hk_module_exit();
	}
	for (auto &f : hk::faults())
		fprintf(stderr, "fault: %s\n", f.c_str());
	return hk::faults().empty() ? 0 : 1;
}
