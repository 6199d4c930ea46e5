// The loop: both documents read, the exposition rebuilt and the textfile
// replaced, once a second until SIGINT or SIGTERM.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/console.h"
#include "common/fd.h"
#include "common/hal.h"
#include "hub_04/hubmetrics/hubmetrics.h"

namespace {

volatile sig_atomic_t running = 0;

void on_stop(int) { running = 0; }

const char *const kDocs[HubMetrics::DOCS] = {"/var/www/zerin/status.json", "/var/www/zerin/web_status.json"};

// A document and its modification time; a negative errno when it cannot
// be read. Larger than any status document fabricmon writes.
constexpr size_t kMaxDoc = 4 << 20;

int read_doc(const char *platform_path, std::string *text, double *mtime)
{
	unique_fd fd(open(hal_path(platform_path).c_str(), O_RDONLY | O_CLOEXEC));
	struct stat st;
	if (!fd || fstat(fd.get(), &st) < 0)
		return -errno;
	if (!S_ISREG(st.st_mode))
		return -EINVAL;
	*mtime = st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9;
	text->clear();
	char buf[65536];
	for (;;) {
		ssize_t n = read(fd.get(), buf, sizeof(buf));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return -errno;
		if (n == 0)
			return 0;
		if (text->size() + n > kMaxDoc)
			return -EFBIG;
		text->append(buf, n);
	}
}

// Writes 'text' to DIR/zerin.prom through a temporary file and a rename, so
// that the collector never reads half of it. The temporary name does not
// end in .prom, which the collector would read. 0 or a negative errno.
int write_textfile(const std::string &dir, const std::string &text)
{
	std::string path = dir + "/" HUBMETRICS_FILE;
	std::string tmp = dir + "/." HUBMETRICS_FILE ".XXXXXX";
	unique_fd fd(mkostemp(&tmp[0], O_CLOEXEC));
	if (!fd)
		return -errno;
	int err = 0;
	fchmod(fd.get(), 0644);
	for (size_t done = 0; done < text.size() && !err;) {
		ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			err = n < 0 ? errno : EIO;
		else
			done += n;
	}
	if (!err && rename(tmp.c_str(), path.c_str()) < 0)
		err = errno;
	if (err)
		unlink(tmp.c_str());
	return -err;
}

// Says once when a document goes bad, and once when it is good again.
struct doc_watch {
	bool bad = false;
	std::string why;
};

void pass(HubMetrics &m, doc_watch *watch, double now)
{
	(void)now;
	for (int d = 0; d < HubMetrics::DOCS; d++) {
		std::string text, why;
		double mtime = 0;
		int err = read_doc(kDocs[d], &text, &mtime);
		bool ok;
		if (err) {
			why = strerror(-err);
			m.failed((HubMetrics::doc)d);
			ok = false;
		} else {
			ok = m.take((HubMetrics::doc)d, text, mtime, &why);
		}
		if (!ok && (!watch[d].bad || watch[d].why != why))
			con_warn("cannot use %s: %s; the last good values stay", kDocs[d], why.c_str());
		else if (ok && watch[d].bad)
			con_info("reading %s again", kDocs[d]);
		watch[d].bad = !ok;
		watch[d].why = why;
	}
}

double real_now()
{
	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

void real_sleep(double s)
{
	struct timespec ts = {(time_t)s, (long)((s - (time_t)s) * 1e9)};
	nanosleep(&ts, nullptr);
}

} // namespace

const hubmetrics_hooks hubmetrics_real = {real_now, real_sleep, nullptr};

int hubmetrics_run(const hubmetrics_options &o, const hubmetrics_hooks &hooks)
{
	HubMetrics m;
	doc_watch watch[HubMetrics::DOCS];
	if (!o.textfile) {
		pass(m, watch, hooks.now());
		std::string text = m.render(hooks.now());
		fwrite(text.data(), 1, text.size(), stdout);
		return fflush(stdout) == 0 ? 0 : 1;
	}

	running = 1;
	struct sigaction sa = {};
	sa.sa_handler = on_stop;
	sigemptyset(&sa.sa_mask);
	// No SA_RESTART: a stop cuts the pause short.
	sigaction(SIGINT, &sa, nullptr);
	sigaction(SIGTERM, &sa, nullptr);
	if (!o.once)
		con_info("Writing %s/%s every second, Ctrl+C to exit...", o.textfile, HUBMETRICS_FILE);
	bool failing = false;
	while (running) {
		pass(m, watch, hooks.now());
		int err = write_textfile(o.textfile, m.render(hooks.now()));
		if (err && (o.once || !failing))
			con_err("cannot write %s/%s: %s", o.textfile, HUBMETRICS_FILE, strerror(-err));
		else if (!err && failing)
			con_info("writing %s/%s again", o.textfile, HUBMETRICS_FILE);
		failing = err != 0;
		if (o.once)
			return err ? 1 : 0;
		if (hooks.passes && --*hooks.passes == 0)
			break;
		if (running)
			hooks.sleep_s(1.0);
	}
	return 0;
}
