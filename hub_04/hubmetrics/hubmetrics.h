// hubmetrics: the status documents of fabricmon -l as Prometheus metrics,
// for the textfile collector of the node exporter.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#define HUBMETRICS_FILE "zerin.prom"

struct hubmetrics_options {
	int verbosity = 0;
	const char *textfile = nullptr; // --textfile DIR; stdout without it
	bool once = false;		// one pass (always so on stdout)
};

// Fills 'o'. False when the program is to end at once with '*status'
// (--help, --version, a bad option or argument, said on the console).
bool hubmetrics_parse(int argc, char **argv, hubmetrics_options *o, int *status);

// What a test replaces: the wall clock, the pause between passes, and a
// count of passes after which the loop ends as on SIGINT.
struct hubmetrics_hooks {
	double (*now)();
	void (*sleep_s)(double s);
	int *passes;
};
extern const hubmetrics_hooks hubmetrics_real;

// Runs until SIGINT or SIGTERM (one pass with --once or on stdout); the
// exit status: 0, or 1 when the output cannot be written in a single pass.
int hubmetrics_run(const hubmetrics_options &o, const hubmetrics_hooks &hooks = hubmetrics_real);

// One metric family of the exposition, its samples in order.
struct metric_sample {
	std::string labels; // `name="value",...`, escaped; empty for none
	std::string value;
};
struct metric_family {
	std::string name, type, help;
	std::vector<metric_sample> samples;
};

// The two documents turned into metric families. Each document's last
// good reading is kept until a good one replaces it, so a broken or
// missing document leaves the metrics as they were, only older.
class HubMetrics {
public:
	enum doc { STATUS, WEB, DOCS };

	// A document read at 'mtime' (wall-clock seconds): false, with the
	// reason, when it is not one that fabricmon writes; nothing changes
	// then.
	bool take(doc d, const std::string &text, double mtime, std::string *why);
	// A document that could not be read this pass.
	void failed(doc d);
	// The exposition at wall-clock time 'now'.
	std::string render(double now) const;

private:
	void take_status(const nlohmann::json &s, std::vector<metric_family> &out);
	void take_web(const nlohmann::json &w, std::vector<metric_family> &out);

	struct doc_state {
		bool have = false, ok = false;
		double mtime = 0;
		std::vector<metric_family> families;
	} docs_[DOCS];

	// The fabric's counters are 32 bits wide and wrap; the exported ones
	// are extended to 64 bits so that a wrap is not read as a restart.
	struct wrap_state {
		uint64_t last = 0, high = 0;
	};
	std::map<std::string, wrap_state> wraps_;

	friend class FamilyBuilder;
};

// Label value escaping of the text format: backslash, double quote, newline.
std::string prom_escape(const std::string &s);
