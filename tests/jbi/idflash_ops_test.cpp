// idflash's handling of device failures the virtual hub cannot produce,
// with a double for the CPLD.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jbi/cpld_cmd.h"
#include "jbi/idflash/idflash.h"
#include "tests/support/capture.h"

namespace {

// Holds the CPLD double's state: the return code and data each operation gives, and the order of
// the calls made. SetUp and every case loop reset it.
struct Fake {
	int id_rc = 0;
	uint32_t id = CPLD_IDCODE;
	int read_rc = 0;
	std::string text;
	int write_rc = 0;
	std::vector<std::string> calls;
} fake;

// The four operations in order are identification, block read, block write and close, and each one
// logs its call before returning.
const idflash_ops fake_ops = {
	[](uint32_t *id) {
		fake.calls.push_back("idcode");
		*id = fake.id;
		return fake.id_rc;
	},
	[](uint16_t address, char *dest) {
		fake.calls.push_back("read " + std::to_string(address));
		// The read copies the stored text into dest, cut to FLASH_BLOCK_MAX characters plus the
		// terminator, whatever read_rc reports.
		snprintf(dest, FLASH_BLOCK_MAX + 1, "%s", fake.text.c_str());
		return fake.read_rc;
	},
	[](uint16_t address, const char *source, int length) {
		fake.calls.push_back("write " + std::to_string(address) + " " + std::string(source, length));
		return fake.write_rc;
	},
	[] { fake.calls.push_back("close"); },
};

struct Outcome {
	int status;
	std::string out, err;
};

// Runs parse and run in the test process with output captured. When parse returns false it
// supplies the status itself, and run is skipped.
Outcome run(std::vector<std::string> args)
{
	args.insert(args.begin(), "idflash");
	std::vector<char *> argv;
	// argv points into the strings held in args, which are not changed after this loop.
	for (auto &a : args)
		argv.push_back(&a[0]);
	argv.push_back(nullptr);
	int status;
	hubtest::Captured c = hubtest::capture([&] {
		idflash_options opts;
		if (idflash_parse((int)args.size(), argv.data(), &opts, &status))
			status = idflash_run(opts, fake_ops);
	});
	return {status, c.out, c.err};
}

class IdflashOps : public testing::Test {
protected:
	void SetUp() override { fake = Fake(); }
};

TEST_F(IdflashOps, IdentificationReadFailure)
{
	fake.id_rc = 10;
	auto o = run({"r"});
	// Run in-process, the status is the raw -1, not the 255 the shell would show.
	EXPECT_EQ(-1, o.status);
	EXPECT_EQ("\x1b[31m<err> jbi/idflash+29 in main\n\x1b[0m", o.err);
	// Port not closed on this path.
	EXPECT_EQ(std::vector<std::string>{"idcode"}, fake.calls);
}

TEST_F(IdflashOps, DeviceFailureIsAFailureAndClosesThePort)
{
	struct {
		std::vector<std::string> args;
		int Fake::*rc;
		std::string err, call;
	} cases[] = {
		{{"r", "serial"}, &Fake::read_rc, "Failed to read or failed checksum: -50\n", "read 512"},
		{{"w", "{}"}, &Fake::write_rc, "Failed to write to user flash: -50\n", "write 512 {}"},
	};
	for (auto &c : cases) {
		fake = Fake();
		// The member pointer picks which operation fails. The message shows -50, the value of
		// FLASH_EDEVICE, and the port is still closed after the failed call to address 512
		// (0x200).
		fake.*c.rc = FLASH_EDEVICE;
		auto o = run(c.args);
		EXPECT_EQ(FLASH_EDEVICE, o.status) << c.call;
		EXPECT_EQ("", o.out) << c.call;
		EXPECT_EQ(c.err, o.err);
		EXPECT_EQ((std::vector<std::string>{"idcode", c.call, "close"}), fake.calls);
	}
}

TEST_F(IdflashOps, TooLongConfigTouchesNothing)
{
	// 4089 bytes is one over the limit, and the text is refused before even the identification
	// call.
	auto o = run({"w", std::string(4089, 'x')});
	EXPECT_EQ(-1, o.status);
	EXPECT_TRUE(fake.calls.empty());
}

} // namespace

namespace {

// Paths as they are split into keys: runs of ':' are one separator, a
// leading run gives an empty first key; a run of any length is no crash.
TEST_F(IdflashOps, PathsOfAnyShape)
{
	const struct {
		std::string path;
		int status;
		std::string out;
	} cases[] = {
		{"a::b", 0, "deep\n"},
		{"a:b:", 0, "deep\n"},
		{":e", 0, "empty key\n"},
		{"", 1, ""},
		{"a", 1, ""},
		{std::string(26000, ':'), 1, ""},
		{"a" + std::string(30000, ':') + "b", 0, "deep\n"},
	};
	for (const auto &c : cases) {
		fake = Fake();
		fake.text = R"({"a": {"b": "deep"}, "": {"e": "empty key"}})";
		auto o = run({"r", c.path});
		EXPECT_EQ(c.status, o.status) << c.path.substr(0, 20);
		EXPECT_EQ(c.out, o.out) << c.path.substr(0, 20);
	}
}

} // namespace

namespace {

// A write is only a success when the block reads back as written.
TEST_F(IdflashOps, WriteIsReadBack)
{
	const struct {
		std::string back;
		int read_rc;
		int status;
	} cases[] = {
		{"{}", 2, 0},
		{"{ }", 3, FLASH_EDEVICE},
		{"", FLASH_EMARKER, FLASH_EDEVICE},
	};
	for (const auto &c : cases) {
		fake = Fake();
		// The write reports 2 bytes, and success needs the read-back to return the same length and
		// text. So "{ }" with length 3 fails, and so does a read that returns FLASH_EMARKER.
		fake.write_rc = 2;
		fake.text = c.back;
		fake.read_rc = c.read_rc;
		auto o = run({"w", "{}"});
		EXPECT_EQ(c.status, o.status) << c.back;
		EXPECT_EQ(c.status ? "" : "Wrote 2 bytes\n", o.out);
		EXPECT_EQ(c.status ? "Failed to write to user flash: -50\n" : "", o.err);
		EXPECT_EQ((std::vector<std::string>{"idcode", "write 512 {}", "read 512", "close"}), fake.calls);
	}
}

} // namespace
