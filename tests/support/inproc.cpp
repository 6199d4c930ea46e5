#include "tests/support/inproc.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace inproc {

// Every file the board and its models keep their state in: the hub's own
// files but the journal, and the register windows but the DMA movers'
// (hundreds of MiB, sparse, and written by no in-process test).
static constexpr off_t kLargest = 1 << 20;

static std::vector<std::string> state_files(const std::string &hub)
{
	std::vector<std::string> files;
	for (const std::string &dir : {hub, hub + "/root/dev"}) {
		DIR *d = opendir(dir.c_str());
		if (!d)
			throw std::runtime_error("cannot list " + dir);
		while (struct dirent *e = readdir(d)) {
			std::string name = e->d_name, path = dir + "/" + name;
			struct stat st;
			if (name[0] == '.' || name == "journal" || stat(path.c_str(), &st) || !S_ISREG(st.st_mode) ||
			    st.st_size > kLargest)
				continue;
			if (dir == hub || name.rfind("uio", 0) == 0)
				files.push_back(path);
		}
		closedir(d);
	}
	return files;
}

SharedHub::SharedHub()
{
	setenv("ZERIN_SIM", hub_.dir().c_str(), 1);
	for (const std::string &path : state_files(hub_.dir()))
		saved_.push_back({path, hubtest::read_file(path)});
}

void SharedHub::reset()
{
	// Written in place: the files are mapped by this process.
	for (auto &s : saved_) {
		int fd = open(s.first.c_str(), O_WRONLY);
		bool ok = fd >= 0 && pwrite(fd, s.second.data(), s.second.size(), 0) == (ssize_t)s.second.size();
		if (fd >= 0)
			close(fd);
		if (!ok)
			throw std::runtime_error("cannot restore " + s.first);
	}
	hub_.clear_journal();
}

SharedHub &HubTest::shared()
{
	static SharedHub hub;
	return hub;
}

} // namespace inproc
