// The built-in Si5344 plan: the fixed rows around it, and the clocks its
// dividers make, decoded from the table as the chip would read them.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "clk/clkbufcfg.h"
#include "tests/support/hubtest.h"

namespace {

// Number of rows in the built-in table: a three-row head, the board's rows, then a five-row tail.
constexpr int kLen = SI5345_REVB_REG_CONFIG_NUM_REGS;

// Maps the board's own rows, between the fixed head and tail, by address. Each address must appear
// only once, so a lookup cannot hide a second value for the same register.
std::map<uint32_t, uint8_t> middle()
{
	std::map<uint32_t, uint8_t> m;
	for (int i = 3; i < kLen - 5; i++) {
		const auto &r = si5345_revb_registers[i];
		EXPECT_TRUE(m.emplace(r.address, r.value).second)
			<< "row " << i << " repeats " << std::hex << r.address;
	}
	return m;
}

// Assembles n bytes from consecutive addresses, lowest address least significant. For example,
// 0x34 at addr and 0x12 at addr+1 with n=2 give 0x1234. A missing byte fails the test and counts
// as 0.
uint64_t le(const std::map<uint32_t, uint8_t> &m, uint32_t addr, int n)
{
	uint64_t v = 0;
	for (int i = n - 1; i >= 0; i--) {
		auto it = m.find(addr + i);
		EXPECT_NE(m.end(), it) << std::hex << "register 0x" << addr + i << " missing";
		v = v << 8 | (it == m.end() ? 0 : it->second);
	}
	return v;
}

// A divider is a numerator of num_bytes at addr, followed directly by a 4-byte denominator. A zero
// denominator fails the test and yields 0 instead of dividing by zero.
double ratio(const std::map<uint32_t, uint8_t> &m, uint32_t addr, int num_bytes)
{
	uint64_t den = le(m, addr + num_bytes, 4);
	EXPECT_NE(0u, den) << std::hex << "denominator at 0x" << addr + num_bytes;
	return den ? (double)le(m, addr, num_bytes) / (double)den : 0;
}

TEST(ClkPlan, FixedHeadAndTailAroundTheBoardsPlan)
{
	const si534x_reg_t head[] = {{0x0B24, 0xD8}, {0x0B25, 0x00}, {0x0540, 0x01}};
	const si534x_reg_t tail[] = {{0x0514, 0x01}, {0x001C, 0x01}, {0x0540, 0x00}, {0x0B24, 0xDB}, {0x0B25, 0x02}};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(head[i].address, si5345_revb_registers[i].address) << i;
		EXPECT_EQ(head[i].value, si5345_revb_registers[i].value) << i;
	}
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(tail[i].address, si5345_revb_registers[kLen - 5 + i].address) << i;
		EXPECT_EQ(tail[i].value, si5345_revb_registers[kLen - 5 + i].value) << i;
	}
	auto m = middle();
	std::string id;
	// The eight design ID bytes, one character per register, starting at SI534X_DESIGN_ID.
	for (uint32_t a = SI534X_DESIGN_ID; a < SI534X_DESIGN_ID + 8u; a++)
		id += (char)m.at(a);
	EXPECT_EQ("ZHUB04B1", id);
	// The plan leaves status, sticky flags and commands alone.
	for (uint32_t a : {0x0001u, 0x000Cu, 0x000Du, 0x0011u, 0x0012u, 0x0013u, 0x0014u, 0x00E2u, 0x00E3u, 0x00E4u,
			   0x00FEu, 0x001Cu, 0x001Eu})
		EXPECT_EQ(0u, m.count(a)) << std::hex << a;
}

TEST(ClkPlan, DividersMakeTheHubsClocks)
{
	auto m = middle();
	const double xtal = 48e6;
	// The VCO is the 48 MHz crystal multiplied by the ratio at 0x0235, and it must lie between
	// 13.5 and 14.256 GHz.
	double fvco = xtal * ratio(m, 0x0235, 6);
	EXPECT_GE(fvco, 13.5e9);
	EXPECT_LE(fvco, 14.256e9);

	// Every input reaches the same phase detector frequency, and the
	// feedback divider closes the loop at the free-running VCO frequency.
	const double inputs[] = {10e6, 156.25e6, 10e6, 10e6};
	// Input i's divider sits at 0x0208 + 10*i, so all four inputs must divide down to one phase
	// detector frequency.
	double fpfd = inputs[0] / ratio(m, 0x0208, 6);
	for (int i = 1; i < 4; i++)
		EXPECT_NEAR(fpfd, inputs[i] / ratio(m, 0x0208 + 10 * i, 6), 1e-3) << "input " << i;
	EXPECT_NEAR(fvco, fpfd * ratio(m, 0x0515, 7), 1e-3);

	const struct {
		const char *name;
		double hz; // 0: powered down
	} outputs[] = {
		{"NONE", 0},
		{"B230_0", 156.25e6},
		{"B229_1", 156.25e6},
		{"B228_1", 156.25e6},
		{"B505_2", 125e6},
		{"B505_3", 125e6},
		{"B128_0", 156.25e6},
		{"CLAY_CLK", 122.88e6},
		{"Aux Output 0", 10e6},
		{"FB (Zero-Delay)", 0},
	};
	const uint32_t r_reg[] = {0x024A, 0x024D, 0x0250, 0x0253, 0x0256, 0x0259, 0x025C, 0x025F, 0x0262, 0x0268};
	for (int j = 0; j < SI534X_NUM_OUTPUTS; j++) {
		SCOPED_TRACE(outputs[j].name);
		EXPECT_STREQ(outputs[j].name, outclk_map[j]);
		uint8_t cfg = m.at(si534x_out_cfg[j]);
		// Bit 0 of an output's config is set for the unused outputs and for output 8, which only
		// -a powers up.
		bool aux = j == 8; // powered up by -a only
		EXPECT_EQ(outputs[j].hz == 0 || aux, (cfg & 1) != 0);
		if (outputs[j].hz == 0)
			continue;
		// The low three bits of the byte three past the config select N divider 0-4. Each N
		// divider is 11 addresses apart, starting at 0x0302.
		unsigned n = m.at(si534x_out_cfg[j] + 3) & 7;
		ASSERT_LT(n, 5u);
		double nf = fvco / ratio(m, 0x0302 + 11 * n, 6);
		EXPECT_LE(nf, 720e6);
		// Config bit 2 forces R to 2. Otherwise R = 2 × (value + 1), so a stored 0 also gives 2.
		double r = (cfg & 4) ? 2 : 2.0 * ((double)le(m, r_reg[j], 3) + 1);
		EXPECT_NEAR(outputs[j].hz, nf / r, 1e-3);
	}
}

TEST(ClkPlan, TableIsTheGeneratorsOutput)
{
	// Reruns the generator and requires its stdout to equal the checked-in table source byte for
	// byte.
	auto r = hubtest::run({"/usr/bin/python3", PLAN_GENERATOR});
	ASSERT_EQ(0, r.status) << r.err;
	EXPECT_EQ(hubtest::read_file(PLAN_SOURCE), r.out) << "regenerate clk/si5344_revb_plan.cpp";
}

} // namespace
