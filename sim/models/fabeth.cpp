// The PL Ethernet driver's sysfs node /sys/fabeth: the gateway values it
// last learned, each a file "0x%.8x\n", all 0 on a fresh hub as after the
// driver's probe.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "sim/sim.h"

namespace {

const char *const kAttrs[] = {"last_local_tag", "last_gateway_addr", "last_gateway_tag", "last_gateway_ep"};

std::string path_of(const char *attr) { return std::string("/sys/fabeth/") + attr; }

int put(sim::Board &b, const char *attr, uint32_t v)
{
	char text[16];
	// "0x%.8x\n" always gives eleven characters for a 32-bit value (0x1234 becomes
	// "0x00001234\n"), so the 16-byte buffer holds it and n is the length written.
	int n = snprintf(text, sizeof(text), "0x%.8x\n", v);
	return sim::write_root_file(b, path_of(attr), text, (size_t)n);
}

int create(sim::Board &b)
{
	// The first failing write ends create with its code, and the attributes after it are not
	// written.
	for (const char *a : kAttrs)
		if (int rc = put(b, a, 0))
			return rc;
	return 0;
}

const char kUsage[] =
	"  hubsim fabeth DIR [ATTR VALUE]...     show or set /sys/fabeth: last_local_tag last_gateway_addr\n"
	"                                        last_gateway_tag last_gateway_ep (\"0x%.8x\"); VALUE '-'\n"
	"                                        removes the file, 'text:...' writes the text as it is\n";

int command(sim::Board &b, int argc, char **argv)
{
	if (argc == 1) {
		for (const char *a : kAttrs) {
			std::string line;
			printf("%s %s\n", a,
			       sim::read_line(b.root_path(path_of(a)), &line) ? line.c_str() : "(missing)");
		}
		return 0;
	}
	// The arguments from argv[1] on come in ATTR VALUE pairs, so an even argc leaves one of them
	// unpaired.
	if (argc % 2 == 0) {
		fprintf(stderr, "usage: hubsim fabeth DIR [ATTR VALUE]...\n");
		return 2;
	}
	for (int i = 1; i < argc; i += 2) {
		const char *attr = nullptr;
		for (const char *a : kAttrs)
			if (!strcmp(argv[i], a))
				attr = a;
		uint32_t v;
		// Stays -EINVAL when the name is no attribute or the value is neither '-', 'text:...' nor
		// a number.
		int rc = -EINVAL;
		if (attr && !strcmp(argv[i + 1], "-"))
			rc = unlink(b.root_path(path_of(attr)).c_str()) == 0 || errno == ENOENT ? 0 : -errno;
		else if (attr && !strncmp(argv[i + 1], "text:", 5))
			rc = sim::write_root_file(b, path_of(attr), argv[i + 1] + 5, strlen(argv[i + 1] + 5));
		else if (attr && sim::parse_u32(argv[i + 1], &v))
			rc = put(b, attr, v);
		// Pairs are applied in order, so a bad one stops here with the earlier ones already made.
		if (rc) {
			fprintf(stderr, "hubsim: bad fabeth setting '%s %s'\n", argv[i], argv[i + 1]);
			return 1;
		}
	}
	return 0;
}

sim::Register r([] {
	sim::add_create_hook(create);
	sim::add_command({"fabeth", kUsage, command});
});

} // namespace
