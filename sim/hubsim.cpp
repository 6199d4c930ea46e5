// hubsim: create a virtual hub and look at it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "sim/sim.h"

using sim::Board;

// Commands that models register print their own usage lines after this text.
static const char usage_text[] =
	"usage: hubsim COMMAND DIR [ARGS...]\n"
	"  hubsim create DIR                     a healthy hub: 4 XG ports, 6 chains, no SFP modules,\n"
	"                                        blank (erased) CPLD user flash, CPLD IDCODE 0x0310A0DD;\n"
	"                                        HW_STAT 0 (cpld 0x07), top 0x0c = 0x0604,\n"
	"                                        counters standing still (see hubsim rate)\n"
	"  hubsim set DIR SPACE ADDR VALUE       put a value into a register as the hardware holds it\n"
	"                                        (an injection: no device behaviour, not journalled;\n"
	"                                        a running counter counts on from the value put)\n"
	"  hubsim get DIR SPACE ADDR             print the value as 0x%08x\n"
	"  hubsim journal DIR [--clear]          print (or empty) the journal\n"
	"  hubsim line DIR NAME [VALUE]          print (or set) a board line or latch\n"
	"  SPACE: top fec dec fec_dmover dec_dmover (byte offsets, 32-bit),\n"
	"         cpld (register numbers, 16-bit), ufm (user-flash word addresses, 32-bit)\n"
	"  Numbers are C style: 0x1f, 31.\n"
	"  Lines: cpld_noanswer (1: the CPLD does not answer), cpld_fw (firmware word),\n"
	"         clkbuf_locked, clkbuf_irq, clkbuf_reset, pres_force_mask, pres_force_on\n";

static void usage(FILE *out)
{
	fputs(usage_text, out);
	for (const sim::Command &c : sim::commands())
		fputs(c.usage, out);
}

// A register cell in a space, or null with a message.
struct Cell {
	// locate sets exactly one of w32 and w16; w16 is used only for CPLD registers.
	volatile uint32_t *w32 = nullptr;
	volatile uint16_t *w16 = nullptr;
	// win, space and off are set only for the five window spaces, so inject hooks, keyed by space
	// and byte offset, apply only to them.
	volatile uint32_t *win = nullptr; // register windows only
	std::string space;
	uint32_t off = 0;
};

// A model that keeps the register moving answers for it.
static uint32_t peek(Board &b, const Cell &c)
{
	// The first hook whose space matches, whose inclusive lo..hi range covers the offset and whose
	// peek returns true supplies the value; otherwise the cell is read raw, as cpld and ufm cells
	// always are.
	if (c.win)
		for (const sim::InjectHook &h : sim::inject_hooks()) {
			uint32_t val;
			if (h.peek && c.space == h.space && c.off >= h.lo && c.off <= h.hi &&
			    h.peek(b, c.win, c.off, &val))
				return val;
		}
	return c.w16 ? *c.w16 : *c.w32;
}

static void inject(Board &b, const Cell &c, uint32_t value)
{
	// Mirrors peek: the first hook that accepts the value ends the injection, otherwise the raw
	// cell is stored; 16-bit cells take the low half, and main has already refused values above
	// 0xffff for them.
	if (c.win)
		for (const sim::InjectHook &h : sim::inject_hooks())
			if (h.inject && c.space == h.space && c.off >= h.lo && c.off <= h.hi &&
			    h.inject(b, c.win, c.off, value))
				return;
	if (c.w16)
		*c.w16 = (uint16_t)value;
	else
		*c.w32 = value;
}

// cpld takes a register number below kCpldRegs, ufm a word index below kUfmWords, and windows a
// byte offset that must be a multiple of 4 inside the mapped length: top 0x0c is word 3.
static bool locate(Board &b, const char *space, const char *addr_text, Cell *cell)
{
	uint32_t addr;
	if (!sim::parse_u32(addr_text, &addr)) {
		fprintf(stderr, "hubsim: bad address '%s'\n", addr_text);
		return false;
	}
	std::string s = space;
	if (s == "cpld") {
		volatile uint16_t *regs = b.cpld();
		if (!regs || addr >= sim::kCpldRegs) {
			fprintf(stderr, "hubsim: no CPLD register 0x%x\n", addr);
			return false;
		}
		cell->w16 = regs + addr;
		return true;
	}
	if (s == "ufm") {
		volatile uint32_t *ufm = b.ufm();
		if (!ufm || addr >= sim::kUfmWords) {
			fprintf(stderr, "hubsim: no user-flash word 0x%x\n", addr);
			return false;
		}
		cell->w32 = ufm + addr;
		return true;
	}
	if (s == "top" || s == "fec" || s == "dec" || s == "fec_dmover" || s == "dec_dmover") {
		size_t len = 0;
		volatile uint32_t *win = b.window(s, &len);
		if (!win) {
			fprintf(stderr, "hubsim: no %s window in %s\n", space, b.dir().c_str());
			return false;
		}
		if (addr % 4 || addr >= len) {
			fprintf(stderr, "hubsim: offset 0x%x is not a register of the %s window\n", addr, space);
			return false;
		}
		cell->w32 = win + addr / 4;
		cell->win = win;
		cell->space = s;
		cell->off = addr;
		return true;
	}
	fprintf(stderr, "hubsim: unknown space '%s'\n", space);
	return false;
}

static bool is_board(const std::string &dir)
{
	if (access((dir + "/.zerinsim").c_str(), F_OK) == 0)
		return true;
	fprintf(stderr, "hubsim: %s is not a virtual hub (hubsim create %s)\n", dir.c_str(), dir.c_str());
	return false;
}

// argv[0] is DIR here; only no argument or "--clear" is accepted. Clearing truncates the file, and
// journal descriptors opened with O_APPEND keep writing at the new end.
static int cmd_journal(Board &b, int argc, char **argv)
{
	std::string path = b.dir() + "/journal";
	if (argc == 2 && strcmp(argv[1], "--clear") == 0) {
		if (truncate(path.c_str(), 0) < 0) {
			fprintf(stderr, "hubsim: %s: %s\n", path.c_str(), strerror(errno));
			return 1;
		}
		return 0;
	}
	if (argc != 1) {
		usage(stderr);
		return 2;
	}
	FILE *f = fopen(path.c_str(), "r");
	if (!f) {
		fprintf(stderr, "hubsim: %s: %s\n", path.c_str(), strerror(errno));
		return 1;
	}
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
		fwrite(buf, 1, n, stdout);
	fclose(f);
	return 0;
}

// argv[1] is the command and argv[2] the directory for every command; create is the only one that
// runs without the marker check.
int main(int argc, char **argv)
{
	if (argc < 2 || !strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")) {
		usage(argc < 2 ? stderr : stdout);
		return argc < 2 ? 2 : 0;
	}
	std::string cmd = argv[1];
	if (argc < 3) {
		usage(stderr);
		return 2;
	}
	std::string dir = argv[2];

	if (cmd == "create") {
		if (argc != 3) {
			usage(stderr);
			return 2;
		}
		std::string err;
		if (sim::create_board(dir, err) < 0) {
			fprintf(stderr, "hubsim: %s\n", err.c_str());
			return 1;
		}
		return 0;
	}

	if (!is_board(dir))
		return 1;
	Board board(dir);

	if (cmd == "get" || cmd == "set") {
		bool set = cmd == "set";
		if (argc != (set ? 6 : 5)) {
			usage(stderr);
			return 2;
		}
		Cell cell;
		if (!locate(board, argv[3], argv[4], &cell))
			return 1;
		if (!set) {
			printf("0x%08x\n", peek(board, cell));
			return 0;
		}
		uint32_t value;
		// A value above 0xffff for a 16-bit CPLD cell is refused rather than truncated.
		if (!sim::parse_u32(argv[5], &value) || (cell.w16 && value > 0xffff)) {
			fprintf(stderr, "hubsim: bad value '%s' for %s\n", argv[5], argv[3]);
			return 1;
		}
		inject(board, cell, value);
		return 0;
	}
	if (cmd == "journal")
		return cmd_journal(board, argc - 2, argv + 2);
	if (cmd == "line") {
		if (argc == 4) {
			// A line that was never set prints 0.
			printf("0x%08x\n", board.line(argv[3]));
			return 0;
		}
		uint32_t value;
		if (argc != 5 || !sim::parse_u32(argv[4], &value)) {
			usage(stderr);
			return 2;
		}
		if (!board.set_line(argv[3], value)) {
			fprintf(stderr, "hubsim: cannot set line '%s'\n", argv[3]);
			return 1;
		}
		return 0;
	}
	for (const sim::Command &c : sim::commands()) {
		if (cmd == c.name) {
			// Overwriting DIR with the command name lets the command see argv[0] as its name and
			// argv[1] as the first argument after DIR: "hubsim iio DIR in_temp0_ps_temp" runs with
			// argc 2 and argv {"iio", "in_temp0_ps_temp"}.
			argv[2] = argv[1];
			return c.run(board, argc - 2, argv + 2);
		}
	}
	fprintf(stderr, "hubsim: unknown command '%s'\n", cmd.c_str());
	usage(stderr);
	return 2;
}
