// do_action: what it prints and returns, in both formats.
#include "tests/jbi/stapl/stapl_testutil.h"
#include "tests/support/hubtest.h"

namespace {

using namespace stapltest;

// Fixture: each test writes one byte-code file into a temporary directory and runs do_action on
// it, keeping the return code and both captured output streams.
class StaplDoAction : public ::testing::Test {
protected:
	hubtest::TempDir dir;
	std::string path;
	// Always writes to p.jbc and stores the path in `path`, which act reads; a later put
	// overwrites the same file, so each test works on the last file put.
	std::string put(const std::vector<uint8_t> &f)
	{
		path = dir.path + "/p.jbc";
		hubtest::write_file(path, std::string(f.begin(), f.end()));
		return path;
	}
	struct Run {
		int rc;
		std::string out, err;
	};
	// The init vector is taken by value, so appending the nullptr terminator never changes the
	// caller's list; the capture collects stdout and stderr around the single do_action call.
	Run act(const char *action, std::vector<const char *> init = {})
	{
		init.push_back(nullptr);
		Run r;
		// const_cast only because do_action takes char ** while the entries are string literals.
		Output o = capture([&] { r.rc = do_action(path.c_str(), action, const_cast<char **>(init.data())); });
		r.out = o.out;
		r.err = o.err;
		return r;
	}
	// Format-2 program with one action GO whose procedure pushes the given code and exits with it,
	// so any exit code can be fed to the text table.
	std::vector<uint8_t> exits2(int code)
	{
		return assemble(".format 2\n.action GO go\n.procedure go\nPUSH " + std::to_string(code) + "\nEXIT\n");
	}
	// Format-1 counterpart without declarations; format 1 has no actions, so the action name
	// passed to act does not matter.
	std::vector<uint8_t> exits1(int code) { return program1("", "PUSH " + std::to_string(code) + "\nEXIT"); }
};

// For codes 0..17 the text is indexed by the exit code; do_action itself returns 0 and stderr
// stays empty, because a nonzero exit code is a program result, not an interpreter error.
TEST_F(StaplDoAction, ExitCodeTextsOfFormatTwo)
{
	const char *texts[] = {"Success",
			       "Checking chain failure",
			       "Reading IDCODE failure",
			       "Reading USERCODE failure",
			       "Reading UESCODE failure",
			       "Entering ISP failure",
			       "Unrecognized device",
			       "Device revision is not supported",
			       "Erase failure",
			       "Device is not blank",
			       "Device programming failure",
			       "Device verify failure",
			       "Read failure",
			       "Calculating checksum failure",
			       "Setting security bit failure",
			       "Querying security bit failure",
			       "Exiting ISP failure",
			       "Performing system test failure"};
	for (int code = 0; code < 18; code++) {
		put(exits2(code));
		Run r = act("GO");
		EXPECT_EQ(0, r.rc);
		EXPECT_EQ(std::string(texts[code]) + "\n", r.out);
		EXPECT_EQ("", r.err);
	}
	// Codes past the table, negative or large, all print the fallback text; "go" in lower case
	// still finds action GO, so action names match regardless of case.
	for (int code : {18, -1, 1000}) {
		put(exits2(code));
		EXPECT_EQ("Unknown exit code\n", act("go").out) << code;
	}
}

// Format 1 uses its own table of eight texts, so the same code reads differently per format: 3 is
// "Reading USERCODE failure" in format 2 and "Device revision is not supported" here.
TEST_F(StaplDoAction, ExitCodeTextsOfFormatOne)
{
	const char *texts[] = {"Success",
			       "Illegal initialization values",
			       "Unrecognized device",
			       "Device revision is not supported",
			       "Device programming failure",
			       "Device is not blank",
			       "Device verify failure",
			       "SRAM configuration failure"};
	for (int code = 0; code < 8; code++) {
		put(exits1(code));
		EXPECT_EQ(std::string(texts[code]) + "\n", act("ANY").out);
	}
	put(exits1(8));
	EXPECT_EQ("Unknown exit code\n", act("ANY").out);
}

// An unsupported action returns 24 with nothing on stdout; an empty action first prints the
// no-action warning and then fails the same way.
TEST_F(StaplDoAction, MissingAndEmptyAction)
{
	put(exits2(0));
	Run r = act("PROGRAM");
	EXPECT_EQ(24, r.rc);
	EXPECT_EQ("action \"PROGRAM\" is not supported for " + path + "\n", r.err);
	EXPECT_EQ("", r.out);
	r = act("");
	EXPECT_EQ(24, r.rc);
	EXPECT_EQ("no action specified for Jam STAPL file.\naction \"\" is not supported for " + path + "\n", r.err);
	// A null action also returns 24; only the return code is checked for it.
	r = act(nullptr);
	EXPECT_EQ(24, r.rc);
	// Format 1 runs whatever the action.
	put(exits1(3));
	r = act("");
	EXPECT_EQ(0, r.rc);
	EXPECT_EQ("no action specified for Jam STAPL file.\n", r.err);
	EXPECT_EQ("Device revision is not supported\n", r.out);
}

TEST_F(StaplDoAction, CrcMismatchIsNotRun)
{
	auto f = assemble(".format 2\n.action GO go\n.procedure go\nPRTS \"ran\"\nPRINT\nPUSH 0\nEXIT\n");
	// Flipping the lowest bit of the last byte breaks the stored CRC, so the file is rejected with
	// 9 before any instruction runs: "ran" is never printed, and the error text has no trailing
	// newline.
	f[f.size() - 1] ^= 1;
	put(f);
	Run r = act("GO");
	EXPECT_EQ(9, r.rc);
	EXPECT_EQ("CRC mismatch", r.err);
	EXPECT_EQ("", r.out);
	// Not a byte-code file at all.
	put(std::vector<uint8_t>(52, 'J'));
	r = act("GO");
	// Status 2 for a file that is not byte code at all, again reported without a newline.
	EXPECT_EQ(2, r.rc);
	EXPECT_EQ("file access error", r.err);
}

TEST_F(StaplDoAction, InterpreterErrorsNameTheAddress)
{
	// The fault comes from DIV, which follows two PUSHes of 5 bytes each, so the expected address
	// is the code section start read from the header plus 10, printed as eight hex digits.
	auto f = assemble(".format 2\n.action GO go\n.procedure go\nPUSH 1\nPUSH 0\nDIV\nEXIT\n");
	put(f);
	Run r = act("GO");
	EXPECT_EQ(8, r.rc);
	char want[80];
	snprintf(want, sizeof(want), "file err @address %08x: divide by zero\n", be32_at(f, JBF_CODE_OFF(2)) + 10);
	EXPECT_EQ(want, r.err);
}

// Both load failures return -1 before any interpreting; for a directory only the message prefix is
// checked, since the rest depends on the system error text.
TEST_F(StaplDoAction, FileThatCannotBeLoaded)
{
	path = dir.path + "/absent.jbc";
	Run r = act("GO");
	EXPECT_EQ(-1, r.rc);
	EXPECT_EQ("Failed to open file " + path + " for reading: No such file or directory\n", r.err);
	path = dir.path;
	r = act("GO");
	EXPECT_EQ(-1, r.rc);
	EXPECT_NE(std::string::npos, r.err.find("Error reading file \"" + path + "\"")) << r.err;
}

// N=7 sets the variable and MORE=1 turns on the optional procedure "more" (the name is upper-cased
// in the list); without the list N stays 0, "more" is skipped and the RET-ending action reports
// "Success".
TEST_F(StaplDoAction, InitListReachesTheFile)
{
	put(assemble(".format 2\n.integer N\n.action GO go, more optional\n.procedure go\nPUSHV N\nPRTI\nPRINT\nRET\n"
		     ".procedure more\nPRTS \"more\"\nPRINT\nRET\n"));
	EXPECT_EQ("7\nmore\nSuccess\n", act("go", {"N=7", "MORE=1"}).out);
	EXPECT_EQ("0\nSuccess\n", act("go").out);
}

// Texts exist for the interpreter statuses up to 24; 25 and -1 give null, so a caller must handle
// a null text.
TEST(StaplTexts, StatusTexts)
{
	EXPECT_STREQ("success", jbi_status_text(0));
	EXPECT_STREQ("illegal instruction code", jbi_status_text(21));
	EXPECT_STREQ("action not found", jbi_status_text(24));
	EXPECT_EQ(nullptr, jbi_status_text(25));
	EXPECT_EQ(nullptr, jbi_status_text(-1));
}

TEST(StaplStrings, Routines)
{
	// jbi_atol stops at the first non-digit, and a leading minus is not a digit, so "-5" reads as
	// 0.
	EXPECT_EQ(123, jbi_atol("123abc"));
	EXPECT_EQ(0, jbi_atol("-5"));
	char buf[24];
	// The most negative 32-bit value, whose negation overflows, still prints in full; 24 bytes
	// leave room for its 11 characters and the terminator.
	jbi_ltoa(buf, -2147483648L);
	EXPECT_STREQ("-2147483648", buf);
	jbi_ltoa(buf, 0);
	EXPECT_STREQ("0", buf);
	EXPECT_EQ(0, jbi_stricmp("Verify", "VERIFY"));
	EXPECT_LT(jbi_stricmp("A", "b"), 0);
	EXPECT_EQ('Z', jbi_toupper('z'));
	EXPECT_EQ('{', jbi_toupper('{'));
	// With n = 4, three characters and the terminator are copied, giving "abc".
	jbi_strncpy(buf, "abcdef", 4);
	EXPECT_STREQ("abc", buf);
	unsigned char w[4];
	// Only the round trip is checked here, not the byte order inside w.
	jbi_make_dword(w, 0x11223344);
	EXPECT_EQ(0x11223344u, jbi_get_dword(w));
	EXPECT_EQ(4, jbi_strlen("abcd"));
}

} // namespace
