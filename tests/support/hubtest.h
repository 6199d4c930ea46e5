// Test support: temporary directories, running programs, virtual hubs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace hubtest {

// Directory of the built programs and hubsim.
std::string bin_dir();

struct TempDir {
	TempDir();
	~TempDir();
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;
	std::string path;
};

struct Result {
	int status = -1; // exit status as the shell sees it; 128+N for signal N
	std::string out, err;
};

// Starts argv[0] (a path, or the name of a program in bin_dir()) with
// stdin from /dev/null, stdout and stderr to the given descriptors and
// extra environment (ZERIN_SIM only if 'env' names it). Throws, naming
// the program, when it cannot be executed.
pid_t spawn(std::vector<std::string> argv, const std::map<std::string, std::string> &env, int out, int err);

// Runs a program as spawn() starts it, killed after 'timeout_s' seconds.
Result run(std::vector<std::string> argv, const std::map<std::string, std::string> &env = {}, double timeout_s = 30);

// Monotonic seconds, and a pause of 's' of them.
double now();
void pause_s(double s);
// How many times 'what' stands in 's', overlapping ones included.
size_t count(const std::string &s, const std::string &what);

// ESC[..m sequences removed, for checks that do not look at colour.
std::string strip_colour(const std::string &s);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);

// A fresh virtual hub for one test.
class Hub {
public:
	Hub();
	const std::string &dir() const { return dir_; }
	// A program of this build against this hub.
	Result run(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
		   double timeout_s = 30) const;
	Result hubsim(std::vector<std::string> args) const;
	// The same for a set-up step that must succeed: throws what hubsim said.
	void sim(std::vector<std::string> args) const;
	// The value after "KEY " on a line that `hubsim CMD DIR ARGS...` prints,
	// or "?" when no line has it.
	std::string field(std::vector<std::string> cmd, const std::string &key) const;
	uint32_t get(const std::string &space, uint32_t addr) const;
	void set(const std::string &space, uint32_t addr, uint32_t value) const;
	std::string journal() const;
	// The journal's lines that start with 'prefix', such as "cpld W".
	std::vector<std::string> journal_lines(const std::string &prefix) const;
	void clear_journal() const;

private:
	TempDir tmp_;
	std::string dir_;
};

} // namespace hubtest
