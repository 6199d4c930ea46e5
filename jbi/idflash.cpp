/*
 * Keeps the hub's identity record in CPLD user flash. r prints the stored record whole, or one
 * string value at a colon-separated JSON path, and w stores its argument as the new record.
 * idflash_main checks the argument length, then requires the ID code read through ops to equal
 * CPLD_IDCODE before any block access. It closes the hardware through ops after the action. All
 * hardware goes through the idflash_ops table, so the same path runs on the JTAG routines or a
 * test's own.
 */
#include "idflash.h"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "console.h"
#include "cpld_cmd.h"
#include "jbi_jtag.h"

namespace {

// Failures are reported as this source and these lines, whatever the
// layout of this file.
const char kSource[] = "jbi/idflash";
constexpr int kLineIdRead = 29, kLineIdWrong = 30;

int read_idcode(uint32_t *idcode) { return read_cmd_code(CPLD_IR_IDCODE, idcode); }

void usage(const char *argv0)
{
	printf("########################################\n"
	       "##      Zerin Hub Flasher Tool        ##\n"
	       "########################################\n");
	printf("Usage: %s w config\n", argv0);
	printf("Usage: %s r [json field]\n", argv0);
}

// Keys of a path: pieces between runs of ':'. A leading run gives an empty
// first key, a trailing one no empty last key; "" is one empty key.
std::vector<std::string> split_path(const std::string &path)
{
	// Static, so the pattern is compiled once per process.
	static const std::regex sep("([:]+)", std::regex::ECMAScript);
	std::vector<std::string> keys;
	auto it = path.cbegin();
	std::smatch m;
	while (std::regex_search(it, path.cend(), m, sep)) {
		// Each key runs from the end of one separator run to the start of the next: "a::b:c" gives
		// a, b and c.
		keys.emplace_back(it, m[0].first);
		it = m[0].second;
	}
	if (it != path.cend() || keys.empty())
		keys.emplace_back(it, path.cend());
	return keys;
}

int print_value(const char *text, const char *path)
{
	nlohmann::json record;
	try {
		record = nlohmann::json::parse(text);
	} catch (const nlohmann::json::exception &e) {
		fprintf(stderr, "Failed to parse json config: %s\n", e.what());
		return 1;
	}
	const nlohmann::json *cur = &record;
	for (const std::string &key : split_path(path)) {
		// Only objects are walked: a key into an array or a scalar fails like a missing key.
		if (!cur->is_object() || !cur->contains(key)) {
			fprintf(stderr, "Failed to read path %s in json config\n", path);
			return 1;
		}
		cur = &(*cur)[key];
	}
	if (!cur->is_string()) {
		fprintf(stderr, "Value at path %s in json config is not a string\n", path);
		return 1;
	}
	const std::string &value = cur->get_ref<const std::string &>();
	// Written by size, so the whole value is printed, embedded NUL bytes included.
	fwrite(value.data(), 1, value.size(), stdout);
	putchar('\n');
	return 0;
}

int do_read(int nargs, char **args, const idflash_ops &ops)
{
	// FLASH_BLOCK_MAX + 1 zeroed bytes, the size read_block requires.
	std::vector<char> text(FLASH_BLOCK_MAX + 1, '\0');
	int len = ops.read_block(IDFLASH_ADDRESS, text.data());
	if (len < 0) {
		fprintf(stderr, "Failed to read or failed checksum: %d\n", len);
		// The negative FLASH_E* code becomes the exit status.
		return len;
	}
	if (nargs == 0) {
		// puts stops at the first NUL, so a payload holding one is printed only up to it.
		puts(text.data());
		return 0;
	}
	// More than one path argument prints nothing and still returns 0.
	return nargs == 1 ? print_value(text.data(), args[0]) : 0;
}

int do_write(const char *config, const idflash_ops &ops)
{
	int rc = ops.write_block(IDFLASH_ADDRESS, config, (int)strlen(config));
	if (rc < 0) {
		fprintf(stderr, "Failed to write to user flash: %d\n", rc);
		return rc;
	}
	printf("Wrote %d bytes\n", rc);
	return 0;
}

} // namespace

const struct idflash_ops idflash_jtag_ops = {read_idcode, read_flash_checksum_block, write_flash_checksum_block,
					     close_jtag_hardware};

int idflash_main(int argc, char **argv, const idflash_ops &ops)
{
	if (argc < 2) {
		usage(argv[0]);
		return 1;
	}
	const std::string cmd = argv[1];
	// Only "w" with exactly one argument writes; "w" with any other count does nothing, yet the ID
	// code is still checked and the hardware closed.
	bool write = cmd == "w" && argc == 3;
	// A record that cannot fit is refused before the CPLD is touched.
	if (write && strlen(argv[2]) > FLASH_PAYLOAD_MAX) {
		fprintf(stderr, "Config too long for user flash: %zu bytes, at most %d\n", strlen(argv[2]),
			FLASH_PAYLOAD_MAX);
		return -1;
	}

	uint32_t idcode = 0;
	// A failed ID-code read or a wrong code returns -1 before ops.close is called.
	if (ops.read_idcode(&idcode)) {
		con_fail(kSource, kLineIdRead, "main");
		return -1;
	}
	if (idcode != CPLD_IDCODE) {
		con_fail(kSource, kLineIdWrong, "main");
		return -1;
	}

	int rc = 0;
	// An unknown command does nothing and returns 0 after the ID-code check.
	if (cmd == "r")
		rc = do_read(argc - 2, argv + 2, ops);
	else if (write)
		rc = do_write(argv[2], ops);
	ops.close();
	return rc;
}
