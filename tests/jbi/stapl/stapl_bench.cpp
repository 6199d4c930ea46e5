// Benchmark (not a test): the interpreter's cost per JTAG clock against the
// JTAG layer's own scans of the same bits, on a virtual hub, and the time
// to check and load a 256 KiB byte-code file. Build without sanitizers:
//   cmake -S . -B build-rel -DHUB_SANITIZE=OFF && cmake --build build-rel --target stapl_bench
//   build-rel/bin/stapl_bench [BITS [ROUNDS]]
// 'stapl_bench player|layer BITS ROUNDS' runs only one side of the word
// loop, for a whole-process comparison of the two (time, /usr/bin/time).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "jbi/stapl/jbi_stapl.h"
#include "jbi/stapl/stapl_asm.h"
#include "tests/support/hubtest.h"

namespace {

double now()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

std::vector<uint8_t> assemble(const std::string &text)
{
	std::vector<uint8_t> f;
	stapl_asm_error err;
	if (!stapl_assemble(text, &f, &err)) {
		fprintf(stderr, "bench listing, line %d: %s\n", err.line, err.message.c_str());
		exit(1);
	}
	return f;
}

int execute(const std::vector<uint8_t> &f, const char *action = nullptr)
{
	long addr;
	int code = -1, ver;
	int rc = jbi_execute(f.data(), (long)f.size(), nullptr, 0, action, nullptr, 0, &addr, &code, &ver);
	if (rc || code) {
		fprintf(stderr, "bench program failed: status %d, exit code %d at %08lx\n", rc, code, addr);
		exit(1);
	}
	return rc;
}

std::string hex_digits(size_t n, std::mt19937 &rng)
{
	std::string s;
	for (size_t i = 0; i < n; i++)
		s += "0123456789ABCDEF"[rng() % 16];
	return s;
}

// Runs a and b in turn 'rounds' times; the medians and the median ratio.
void pair(const char *what, double clocks, int rounds, const std::function<void()> &a, const std::function<void()> &b)
{
	std::vector<double> ta, tb, ratio;
	for (int i = 0; i < rounds; i++) {
		double t0 = now();
		a();
		double t1 = now();
		b();
		double t2 = now();
		ta.push_back(t1 - t0);
		tb.push_back(t2 - t1);
		ratio.push_back((t1 - t0) / (t2 - t1));
	}
	// The fastest round of each is its cost with the least interference from
	// the rest of the machine; the median pair ratio shows the spread.
	double a_min = *std::min_element(ta.begin(), ta.end()), b_min = *std::min_element(tb.begin(), tb.end());
	printf("%s\n  fastest: player %.1f ns/clock, layer %.1f ns/clock, ratio %.3f\n"
	       "  medians: player %.1f ns/clock, layer %.1f ns/clock; pair ratios median %.3f (min %.3f, max %.3f)\n",
	       what, a_min / clocks * 1e9, b_min / clocks * 1e9, a_min / b_min, median(ta) / clocks * 1e9,
	       median(tb) / clocks * 1e9, median(ratio), *std::min_element(ratio.begin(), ratio.end()),
	       *std::max_element(ratio.begin(), ratio.end()));
}

} // namespace

int main(int argc, char **argv)
{
	std::string side;
	if (argc > 1 && (std::string(argv[1]) == "player" || std::string(argv[1]) == "layer")) {
		side = argv[1];
		argv++;
		argc--;
	}
	const int bits = argc > 1 ? atoi(argv[1]) : 8192;
	const int rounds = argc > 2 ? atoi(argv[2]) : 31;
	hubtest::TempDir tmp;
	std::string hub = tmp.path + "/hub";
	if (hubtest::run({"hubsim", "create", hub}).status) {
		fprintf(stderr, "hubsim create failed\n");
		return 1;
	}
	setenv("ZERIN_SIM", hub.c_str(), 1);
	std::mt19937 rng(1);
	std::string data = hex_digits((size_t)bits / 4, rng);

	// One DR scan of 'bits' bits.
	auto one_scan = assemble(".format 1\n.boolean D[" + std::to_string(bits) + "] = $" + data +
				 "\nDRSTOP IDLE\nPUSH " + std::to_string(bits) + "\nPUSH 0\nDRSCAN D\nPUSH 0\nEXIT\n");
	std::vector<unsigned char> raw((size_t)bits / 8);
	for (auto &b : raw)
		b = (unsigned char)rng();
	jbi_init_jtag();
	jbi_do_drscan(8, raw.data(), 0); // takes the port, resets the TAP
	// Clocks of one scan from IDLE: 3 to reach DRSHIFT, the bits, 1 to pause, 2 to IDLE.
	double clocks = bits + 6;
	if (side.empty())
		pair(("one DRSCAN of " + std::to_string(bits) + " bits").c_str(), clocks, rounds,
		     [&] { execute(one_scan); },
		     [&] {
			     jbi_init_jtag();
			     jbi_do_drscan((unsigned)bits, raw.data(), 0);
			     jbi_free_jtag_padding_buffers(0);
		     });

	// The same bits as 32-bit words: a swap per word, the word copied out
	// reversed, in a FOR loop (a flash read).
	int words = bits / 32;
	auto word_loop =
		assemble(".format 1\n.integer I\n.boolean ONES[32] = $FFFFFFFF\n.boolean S[32]\n.boolean W[" +
			 std::to_string(bits) + "]\nDRSTOP IDLE\nPUSH 0\nPOPV I\nPUSH " + std::to_string(words - 1) +
			 "\nPUSH 1\nFOR I, done\nPUSH 32\nPUSH 0\nPUSH 0\nDRSWAP ONES, S\nPUSH 32\nPUSHV I\nPUSH "
			 "32\nMUL\nPUSH 0\nCOPYR W, S\nNEXT I\ndone: PUSH 0\nEXIT\n");
	std::vector<unsigned char> out((size_t)bits / 8);
	unsigned char ones[4] = {0xFF, 0xFF, 0xFF, 0xFF}, cap[4];
	auto player = [&] { execute(word_loop); };
	auto layer = [&] {
		jbi_init_jtag();
		for (int i = 0; i < words; i++) {
			jbi_swap_dr(32, ones, 0, cap, 0);
			for (int k = 0; k < 32; k++)
				if ((cap[k / 8] >> (k % 8)) & 1)
					out[(32 * i + 31 - k) / 8] |= (unsigned char)(1 << ((31 - k) % 8));
		}
		jbi_free_jtag_padding_buffers(0);
	};
	if (!side.empty()) {
		for (int i = 0; i < rounds; i++)
			side == "player" ? player() : layer();
		return 0;
	}
	pair(("DRSWAP of 32 bits x " + std::to_string(words) + ", copied out").c_str(), (double)words * 38, rounds,
	     player, layer);
	close_jtag_hardware();

	// A 256 KiB file: raw array data, and compressed data expanding to 1 MiB.
	std::string raw_hex = hex_digits(2 * (256 * 1024 - 256), rng);
	auto raw_file = assemble(".format 2\n.boolean D[" + std::to_string(raw_hex.size() * 4) + "] const = $" +
				 raw_hex + "\n.action RUN run\n.procedure run\nRET\n");
	std::string packed_hex;
	while (packed_hex.size() < 2 * 1024 * 1024) {
		// Runs of a few repeated words: about 4:1 for the compressor.
		std::string word = hex_digits(2 * (4 + rng() % 12), rng);
		for (int r = 3 + rng() % 6; r > 0 && packed_hex.size() < 2 * 1024 * 1024; r--)
			packed_hex += word;
	}
	packed_hex.resize(2 * 1024 * 1024);
	auto packed_file = assemble(".format 2\n.boolean D[" + std::to_string(packed_hex.size() * 4) +
				    "] const packed = $" + packed_hex + "\n.action RUN run\n.procedure run\nRET\n");
	for (auto *f : {&raw_file, &packed_file}) {
		bool packed = f == &packed_file;
		std::string path = tmp.path + (packed ? "/packed.jbc" : "/raw.jbc");
		hubtest::write_file(path, std::string(f->begin(), f->end()));
		std::vector<double> crc, load, whole;
		for (int i = 0; i < rounds; i++) {
			double t0 = now();
			if (jbi_check_crc(f->data(), (long)f->size(), nullptr, nullptr))
				return 1;
			double t1 = now();
			execute(*f, "RUN");
			double t2 = now();
			FILE *saved = stdout;
			stdout = fopen("/dev/null", "w");
			int rc = do_action(path.c_str(), "RUN", nullptr);
			fclose(stdout);
			stdout = saved;
			double t3 = now();
			if (rc)
				return 1;
			crc.push_back(t1 - t0);
			load.push_back(t2 - t1);
			whole.push_back(t3 - t2);
		}
		printf("%s file of %zu bytes (%s): CRC check %.2f ms, set-up and run %.2f ms, do_action from disk %.2f "
		       "ms\n",
		       packed ? "packed" : "raw", f->size(),
		       packed ? "1 MiB of array data expanded" : "array data copied", median(crc) * 1e3,
		       median(load) * 1e3, median(whole) * 1e3);
	}
	return 0;
}
