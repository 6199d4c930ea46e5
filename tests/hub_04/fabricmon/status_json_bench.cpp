// Building and serialising both status documents for a hub with every cage
// populated: the part of a status-loop pass that is ours, not the bus's.
// A benchmark, not a test: run it from a build without sanitizers.
#include <benchmark/benchmark.h>
#include <cstdio>

#include "hub_04/fabricmon/status_json.h"

static void populate(zerin_hub04_dev_info &d)
{
	sfp_eth_i2c_info_t m = {};
	snprintf(m.mfg, sizeof(m.mfg), "FINISAR CORP.");
	snprintf(m.pn, sizeof(m.pn), "FTLX8571D3BCL");
	m.has_diag = true;
	for (size_t i = 0; i < d.num_xg; i++) {
		d.xg_sfp_present[i] = true;
		d.xg_sfp_info[i] = m;
		d.xg_rx_pkt_rate[i] = 1234567.0 * (double)(i + 1);
	}
	for (size_t s = 0; s < 2 * d.num_ch; s++) {
		d.ch_sfp_present[s] = true;
		d.ch_sfp_info[s] = m;
	}
	d.config = {{"serial", "0042"}, {"model", "hub04"}, {"label", "rack 3"}};
}

static void BM_BothDocuments(benchmark::State &state)
{
	zerin_hub04_dev_info d(4, 6);
	populate(d);
	signal_cells signals;
	for (const char *g : {"pwr_ctrl", "seq_ctrl"})
		for (int n = 0; n < 12; n++)
			signals[std::string(g) + "_" + std::to_string(n) + "_fail_cnt"] = text_cell("%u", 0u);
	for (auto _ : state) {
		std::string web = document_text(web_status(d, 0x5000, signals));
		std::string status = document_text(nlohmann::json(d));
		benchmark::DoNotOptimize(web.data());
		benchmark::DoNotOptimize(status.data());
	}
}
BENCHMARK(BM_BothDocuments)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
