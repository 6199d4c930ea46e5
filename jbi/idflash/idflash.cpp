#include "jbi/idflash/idflash.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/console.h"
#include "jbi/cpld_cmd.h"
#include "jbi/jbi_jtag.h"

namespace {

// Failures are reported as this source and these lines, whatever the
// layout of this file.
const char kSrc[] = "jbi/idflash";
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
// first key, a trailing one no empty last key; "" is one empty key. Split
// by hand: a regular expression recurses per character of a run and
// overflows the stack on a long one.
std::vector<std::string> split_path(const std::string &path)
{
	std::vector<std::string> keys;
	size_t at = 0;
	for (size_t colon; (colon = path.find(':', at)) != std::string::npos;) {
		keys.emplace_back(path, at, colon - at);
		at = path.find_first_not_of(':', colon);
		if (at == std::string::npos)
			at = path.size();
	}
	if (at != path.size() || keys.empty())
		keys.emplace_back(path, at);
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
	fwrite(value.data(), 1, value.size(), stdout);
	putchar('\n');
	return 0;
}

int do_read(int nargs, char **args, const idflash_ops &ops)
{
	std::vector<char> text(FLASH_BLOCK_MAX + 1, '\0');
	int len = ops.read_block(IDFLASH_ADDRESS, text.data());
	if (len < 0) {
		fprintf(stderr, "Failed to read or failed checksum: %d\n", len);
		return len;
	}
	if (nargs == 0) {
		puts(text.data());
		return 0;
	}
	return nargs == 1 ? print_value(text.data(), args[0]) : 0;
}

// The signals that end a write: held off from just before the erase until
// the block is written and read back, so that an operator's Ctrl+C or a
// service stop leaves the old record or the new one, never neither.
class HoldTermination {
public:
	HoldTermination()
	{
		sigset_t set;
		sigemptyset(&set);
		for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
			sigaddset(&set, sig);
		sigprocmask(SIG_BLOCK, &set, &saved_);
	}
	// Signals that came meanwhile act now.
	~HoldTermination() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

private:
	sigset_t saved_;
};

int do_write(const char *config, const idflash_ops &ops)
{
	const int length = (int)strlen(config);
	int rc;
	{
		HoldTermination hold;
		rc = ops.write_block(IDFLASH_ADDRESS, config, length);
		// A port lost part-way or words the flash did not take would
		// otherwise pass for a record written.
		if (rc >= 0) {
			std::vector<char> back(FLASH_BLOCK_MAX + 1, '\0');
			int got = ops.read_block(IDFLASH_ADDRESS, back.data());
			if (got != length || memcmp(back.data(), config, (size_t)length))
				rc = FLASH_EDEVICE;
		}
	}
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

bool idflash_parse(int argc, char **argv, idflash_options *o, int *status)
{
	if (argc < 2) {
		usage(argv[0]);
		*status = 1;
		return false;
	}
	const std::string cmd = argv[1];
	if (cmd == "r") {
		o->action = idflash_options::READ;
		o->nargs = argc - 2;
		o->args = argv + 2;
	} else if (cmd == "w" && argc == 3) {
		o->action = idflash_options::WRITE;
		o->config = argv[2];
		// A record that cannot fit is refused before the CPLD is touched.
		if (strlen(o->config) > FLASH_PAYLOAD_MAX) {
			fprintf(stderr, "Config too long for user flash: %zu bytes, at most %d\n", strlen(o->config),
				FLASH_PAYLOAD_MAX);
			*status = -1;
			return false;
		}
	}
	return true;
}

int idflash_run(const idflash_options &o, const idflash_ops &ops)
{
	uint32_t idcode = 0;
	if (ops.read_idcode(&idcode)) {
		con_fail(kSrc, kLineIdRead, "main");
		return -1;
	}
	if (idcode != CPLD_IDCODE) {
		con_fail(kSrc, kLineIdWrong, "main");
		return -1;
	}

	int rc = 0;
	if (o.action == idflash_options::READ)
		rc = do_read(o.nargs, o.args, ops);
	else if (o.action == idflash_options::WRITE)
		rc = do_write(o.config, ops);
	ops.close();
	return rc;
}
