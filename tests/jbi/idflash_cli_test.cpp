// idflash end to end against a virtual hub: output, exit status as the
// shell sees it, and what ends up in the CPLD's user flash.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "tests/support/background.h"
#include "tests/support/hubtest.h"

namespace {

using hubtest::Hub;

// Each test runs the built binary as its own process, so a status is the exit code truncated to
// 0..255, as the shell reports it.
const std::string kBin = hubtest::bin_dir() + "/idflash";
const std::string kRecord = R"({"serial":"ZH4U000123","model":"hub04","revision":"b"})";
// The usage text names the binary by the full path it was started with, so the expected text is
// built from kBin.
const std::string kUsage = "########################################\n"
			   "##      Zerin Hub Flasher Tool        ##\n"
			   "########################################\n"
			   "Usage: " +
			   kBin +
			   " w config\n"
			   "Usage: " +
			   kBin + " r [json field]\n";

// Reads one counter or setting of the hub's JTAG model, such as reads, writes, clocks or mode, as
// a string.
std::string model(const Hub &hub, const std::string &key) { return hub.field({"jtag"}, key); }

// Errors from the tool's logger come wrapped in the red and reset terminal escapes, with the
// "<err> " prefix and the newline inside them.
std::string err_line(const std::string &text) { return "\x1b[31m<err> " + text + "\n\x1b[0m"; }

hubtest::Result idflash(const Hub &hub, std::vector<std::string> args)
{
	args.insert(args.begin(), kBin);
	return hub.run(args);
}

// A failed ASSERT here returns only from the helper. gtest still records the failure, but the
// calling test goes on.
void write_record(const Hub &hub, const std::string &text)
{
	auto r = idflash(hub, {"w", text});
	ASSERT_EQ(0, r.status) << r.err;
	// The success line counts the bytes of the text as given, so an empty record reports "Wrote 0
	// bytes".
	ASSERT_EQ("Wrote " + std::to_string(text.size()) + " bytes\n", r.out);
}

TEST(IdflashCli, NoArgumentsPrintsUsageWithoutTouchingJtag)
{
	Hub hub;
	// With no arguments the tool prints usage on stdout and exits 1 before opening the port, so
	// both the read and the write counters stay at zero.
	auto r = idflash(hub, {});
	EXPECT_EQ(1, r.status);
	EXPECT_EQ(kUsage, r.out);
	EXPECT_EQ("", r.err);
	EXPECT_EQ("0", model(hub, "reads"));
	EXPECT_EQ("0", model(hub, "writes"));
}

TEST(IdflashCli, WriteThenReadTheRecordAndOneValue)
{
	Hub hub;
	auto w = idflash(hub, {"w", kRecord});
	EXPECT_EQ(0, w.status);
	// 54 is the byte length of kRecord.
	EXPECT_EQ("Wrote 54 bytes\n", w.out);
	EXPECT_EQ("", w.err);

	auto r = idflash(hub, {"r"});
	EXPECT_EQ(0, r.status);
	// Reading without a path prints the stored text unchanged, plus a newline.
	EXPECT_EQ(kRecord + "\n", r.out);
	EXPECT_EQ("", r.err);

	auto v = idflash(hub, {"r", "serial"});
	EXPECT_EQ(0, v.status);
	EXPECT_EQ("ZH4U000123\n", v.out);

	// Two or more further arguments: read, print nothing.
	auto x = idflash(hub, {"r", "serial", "model"});
	EXPECT_EQ(0, x.status);
	EXPECT_EQ("", x.out);
	EXPECT_EQ("", x.err);

	// The bit traffic on the JTAG master stays out of the journal.
	EXPECT_EQ("", hub.journal());
	EXPECT_EQ("none", model(hub, "mode"));
}

TEST(IdflashCli, Paths)
{
	Hub hub;
	write_record(hub, R"({"serial":"ZH4U000123","net":{"ip":"10.0.0.2","mask":{"bits":"24"}},)"
			  R"("count":5,"list":["a"],"":{"x":"under the empty key"}})");
	// All cases read from one record. A run of ':' is one separator and a trailing run is ignored,
	// while a leading run makes the first key empty, so ":x" reaches the object under "".
	// ":serial" fails because that object has no serial key, and arrays cannot be indexed. A path
	// that ends on an object or a number, including the empty path that names the whole record, is
	// not a string.
	struct {
		const char *path;
		int status;
		const char *out;
		const char *err;
	} cases[] = {
		{"serial", 0, "ZH4U000123\n", ""},
		{"serial:", 0, "ZH4U000123\n", ""},
		{"net:ip", 0, "10.0.0.2\n", ""},
		{"net::ip", 0, "10.0.0.2\n", ""},
		{"net:::ip", 0, "10.0.0.2\n", ""},
		{"net:mask:bits", 0, "24\n", ""},
		{":x", 0, "under the empty key\n", ""},
		{":serial", 1, "", "Failed to read path :serial in json config\n"},
		{"net:ip:more", 1, "", "Failed to read path net:ip:more in json config\n"},
		{"nothing", 1, "", "Failed to read path nothing in json config\n"},
		{"list:0", 1, "", "Failed to read path list:0 in json config\n"},
		{"count", 1, "", "Value at path count in json config is not a string\n"},
		{"net", 1, "", "Value at path net in json config is not a string\n"},
		{"", 1, "", "Value at path  in json config is not a string\n"},
	};
	// The failure messages repeat the path as typed, so the empty path leaves two spaces.
	for (auto &c : cases) {
		auto r = idflash(hub, {"r", c.path});
		EXPECT_EQ(c.status, r.status) << c.path;
		EXPECT_EQ(c.out, r.out) << c.path;
		EXPECT_EQ(c.err, r.err) << c.path;
	}
}

TEST(IdflashCli, PathThroughAString)
{
	Hub hub;
	// A path cannot continue through a string value: "net:ip" fails, while "net" alone still
	// prints the string.
	write_record(hub, R"({"net":"10.0.0.1"})");
	auto r = idflash(hub, {"r", "net:ip"});
	EXPECT_EQ(1, r.status);
	EXPECT_EQ("Failed to read path net:ip in json config\n", r.err);
	EXPECT_EQ("10.0.0.1\n", idflash(hub, {"r", "net"}).out);
}

TEST(IdflashCli, EmptyRecord)
{
	Hub hub;
	write_record(hub, "");
	// The raw word at 0x200 is checked directly in the hub's user flash model.
	EXPECT_EQ(0xFFFF0001u, hub.get("ufm", 0x200));
	auto r = idflash(hub, {"r"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ("\n", r.out);
}

TEST(IdflashCli, TextThatIsNotJsonIsStoredButHasNoPaths)
{
	Hub hub;
	// Writing does not check that the text is JSON; only a read with a path parses it, and that
	// read reports the parser's message after the fixed prefix.
	write_record(hub, "not json");
	EXPECT_EQ("not json\n", idflash(hub, {"r"}).out);
	auto r = idflash(hub, {"r", "serial"});
	EXPECT_EQ(1, r.status);
	EXPECT_EQ("", r.out);
	EXPECT_EQ(0u, r.err.find("Failed to parse json config: ")) << r.err;
}

TEST(IdflashCli, UnreadableBlockEndsWithItsCode)
{
	// Each case damages the block after a write and expects the read code in the message. The exit
	// status is that code modulo 256, so -20 gives 236, -30 gives 226 and -40 gives 216.
	struct {
		const char *what;
		std::vector<std::pair<uint32_t, uint32_t>> ufm; // after a valid record
		int code, status;
	} cases[] = {
		{"never written", {{0x200, 0xffffffff}}, -20, 236},
		{"length over 4096", {{0x200, 0x00000001}, {0x201, 0x00001001}}, -30, 226},
		{"one payload bit flipped", {{0x203, 0}}, -40, 216},
	};
	for (auto &c : cases) {
		Hub hub;
		// The "never written" case skips the write, so the fresh hub's flash is read as it is.
		if (c.code != -20)
			write_record(hub, kRecord);
		// In the bit-flip case the listed value is ignored; bit 8 of the word already at 0x203 is
		// inverted instead.
		for (auto &w : c.ufm)
			hub.set("ufm", w.first, c.code == -40 ? hub.get("ufm", w.first) ^ 0x100 : w.second);
		// All three read forms, including the one that prints nothing on success, fail in the same
		// way.
		for (std::vector<std::string> args :
		     {std::vector<std::string>{"r"}, {"r", "serial"}, {"r", "a", "b"}}) {
			auto r = idflash(hub, args);
			EXPECT_EQ(c.status, r.status) << c.what;
			EXPECT_EQ("", r.out) << c.what;
			EXPECT_EQ("Failed to read or failed checksum: " + std::to_string(c.code) + "\n", r.err)
				<< c.what;
		}
	}
}

// Any arguments other than "r" or a single-argument "w" still read the CPLD identification, which
// shows as clocks after the counters are cleared. The tool then exits 0 silently, and the final
// read shows the record was left alone.
TEST(IdflashCli, OtherArgumentsOnlyCheckTheIdentification)
{
	Hub hub;
	write_record(hub, kRecord);
	for (std::vector<std::string> args :
	     {std::vector<std::string>{"w"}, {"w", "{}", "{}"}, {"x"}, {"R"}, {"write", "{}"}}) {
		hub.hubsim({"jtag", "clear"});
		auto r = idflash(hub, args);
		EXPECT_EQ(0, r.status) << args[0];
		EXPECT_EQ("", r.out) << args[0];
		EXPECT_EQ("", r.err) << args[0];
		EXPECT_NE("0", model(hub, "clocks")) << args[0];
	}
	EXPECT_EQ(kRecord + "\n", idflash(hub, {"r"}).out);
}

TEST(IdflashCli, WrongCpldIsRefused)
{
	Hub hub;
	write_record(hub, kRecord);
	// The model is given another identification code, so both read and write stop after the check
	// with -1, which the shell shows as 255. Restoring the expected code makes the same record
	// readable again.
	ASSERT_EQ(0, hub.hubsim({"jtag", "idcode", "0x0310a0dc"}).status);
	for (std::vector<std::string> args : {std::vector<std::string>{"r"}, {"w", "{}"}}) {
		auto r = idflash(hub, args);
		EXPECT_EQ(255, r.status);
		EXPECT_EQ("", r.out);
		EXPECT_EQ(err_line("jbi/idflash+30 in main"), r.err);
	}
	ASSERT_EQ(0, hub.hubsim({"jtag", "idcode", "0x0310a0dd"}).status);
	EXPECT_EQ(kRecord + "\n", idflash(hub, {"r"}).out);
}

TEST(IdflashCli, PortHeldByTheExternalHeader)
{
	Hub hub;
	// While the model holds the port busy, the tool times out waiting for it. Once the port is
	// free, a read of the fresh, never-written hub fails with -20, hence 236.
	ASSERT_EQ(0, hub.hubsim({"jtag", "busy", "on"}).status);
	auto r = idflash(hub, {"r"});
	EXPECT_EQ(255, r.status);
	EXPECT_EQ(err_line("timeout waiting for JTAG - check SW1.1 off and J7 not actively accessed by external "
			   "device"),
		  r.err);
	ASSERT_EQ(0, hub.hubsim({"jtag", "busy", "off"}).status);
	EXPECT_EQ(236, idflash(hub, {"r"}).status);
}

TEST(IdflashCli, NoRegisterWindow)
{
	Hub hub;
	// Removing the uio device's name file leaves the tool unable to map its register window.
	ASSERT_EQ(0, unlink((hub.dir() + "/root/sys/class/uio/uio0/name").c_str()));
	auto r = idflash(hub, {"r"});
	EXPECT_EQ(255, r.status);
	EXPECT_EQ(err_line("failed to map regs"), r.err);
}

TEST(IdflashCli, LongestRecordFitsAndOneByteMoreIsRefusedUntouched)
{
	Hub hub;
	// The record is padded to exactly 4088 bytes, the stated maximum: the prefix, then 'p'
	// characters up to two bytes short, then the closing quote and brace.
	std::string big = R"({"serial":"ZH4U000999","pad":")";
	big += std::string(4088 - big.size() - 2, 'p') + "\"}";
	ASSERT_EQ(4088u, big.size());
	write_record(hub, big);

	hub.hubsim({"jtag", "clear"});
	// The extra byte is refused before any flash write, so the writes counter stays 0 and the
	// earlier record reads back whole.
	auto r = idflash(hub, {"w", big + " "});
	EXPECT_EQ(255, r.status);
	EXPECT_EQ("", r.out);
	EXPECT_EQ("Config too long for user flash: 4089 bytes, at most 4088\n", r.err);
	EXPECT_EQ("0", model(hub, "writes"));

	auto back = idflash(hub, {"r"});
	EXPECT_EQ(0, back.status);
	EXPECT_EQ(big + "\n", back.out);
	EXPECT_EQ("ZH4U000999\n", idflash(hub, {"r", "serial"}).out);
}

} // namespace

namespace {

// Ctrl+C or a service stop at any moment of a write leaves the old record
// or the new one: the erase and the programming are one step to them.
TEST(IdflashCli, InterruptedWriteLeavesOldOrNewRecord)
{
	Hub hub;
	const std::string old_record = R"({"serial":"OLD","label":"before"})";
	const std::string new_record = R"({"serial":"NEW","label":"after the write"})";
	int old_seen = 0, new_seen = 0;
	// Twelve runs interrupt the write after 0, 0.04 and so on up to 0.44 seconds, with SIGINT on
	// even runs and SIGTERM on odd ones. Each read afterwards must show one complete record.
	for (int n = 0; n < 12; n++) {
		write_record(hub, old_record);
		// The background run finds the virtual hub through ZERIN_SIM, which is set to the hub's
		// directory.
		hubtest::Background w({kBin, "w", new_record}, {{"ZERIN_SIM", hub.dir()}});
		hubtest::pause_s(0.04 * n);
		w.signal(n % 2 ? SIGTERM : SIGINT);
		w.wait_exit(5);
		auto r = idflash(hub, {"r"});
		ASSERT_EQ(0, r.status) << "killed after " << 0.04 * n << " s: " << r.err;
		ASSERT_TRUE(r.out == old_record + "\n" || r.out == new_record + "\n") << r.out;
		(r.out == new_record + "\n" ? new_seen : old_seen)++;
	}
	// The sweep reached both sides of the write.
	EXPECT_GT(old_seen, 0);
	EXPECT_GT(new_seen, 0);
}

} // namespace
