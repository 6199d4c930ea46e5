// Test support: temporary directories, running programs, virtual hubs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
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

// Runs argv[0] (a path, or a name in bin_dir()) with extra environment
// (ZERIN_SIM only if 'env' names it), stdin closed, killed after 'timeout_s' seconds.
Result run(std::vector<std::string> argv, const std::map<std::string, std::string> &env = {},
	   double timeout_s = 30);

// In a forked child: stdin from /dev/null, stdout and stderr to the given
// descriptors, the environment as run() makes it, then exec. Never returns.
[[noreturn]] void exec_child(std::vector<std::string> argv, const std::map<std::string, std::string> &env,
			     int out, int err);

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
	// The value after "KEY " on a line that `hubsim CMD DIR ARGS...` prints,
	// or "?" when no line has it.
	std::string field(std::vector<std::string> cmd, const std::string &key) const;
	uint32_t get(const std::string &space, uint32_t addr) const;
	void set(const std::string &space, uint32_t addr, uint32_t value) const;
	std::string journal() const;
	void clear_journal() const;

private:
	TempDir tmp_;
	std::string dir_;
};

} // namespace hubtest
