// Behaviour of the kernel stand-in. Each call does what the drivers rely on
// and records misuse (wrong unmap size, sleeping under a lock, a fetch of an
// unmapped bus address, ...) as a fault that the tests check for.
#include "hk.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

namespace {

// g_fail_at holds a per-site countdown of calls left before an injected failure (-1 when unarmed)
// and g_fail_always forces every call at a site to fail; hk_should_fail reads both and hk::reset
// disarms them.
std::vector<std::string> g_faults, g_log;
int g_fail_at[HK_SITES];
bool g_fail_always[HK_SITES];
// g_locks counts spin locks currently held and g_in_irq counts nested interrupt and timer
// contexts; any non-zero value makes a sleeping call fault in check_may_sleep.
int g_locks, g_in_irq;
long g_skb_frees;

// Formats into a fixed 1024-byte buffer, so a message longer than 1023 characters is cut off
// rather than overflowing.
std::string vformat(const char *fmt, va_list ap)
{
	char buf[1024];
	vsnprintf(buf, sizeof(buf), fmt, ap);
	return buf;
}

std::string format(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string s = vformat(fmt, ap);
	va_end(ap);
	return s;
}

// ---- memory ----
std::unordered_map<const void *, size_t> g_kmalloc;

// ---- device-managed resources, released last in, first out ----
struct Devres {
	// kind names the resource. irq and cookie are filled only for interrupts, so that
	// devm_free_irq can pick out one entry among a device's resources.
	std::string kind;
	std::function<void()> release;
	unsigned int irq = 0;
	void *cookie = nullptr;
};
std::map<device *, std::vector<Devres>> g_devres;

void devres_add(device *dev, Devres r) { g_devres[dev].push_back(std::move(r)); }

// Releases in reverse order of adding: a resource added after another is released before it. The
// list is moved out and its map entry erased before any release runs.
void devres_release_all(device *dev)
{
	auto it = g_devres.find(dev);
	if (it == g_devres.end())
		return;
	std::vector<Devres> list = std::move(it->second);
	g_devres.erase(it);
	for (auto r = list.rbegin(); r != list.rend(); ++r)
		r->release();
}

// ---- register windows ----
struct Window {
	u64 phys, size;
	hk::Mmio *model;
	char *token; // an address range standing for the window's mappings
};
std::vector<Window> g_windows;
// Keyed by the address ioremap returned, with the mapped length and window, so io_target can find
// the mapping at or below any pointer with upper_bound.
std::map<uintptr_t, std::pair<size_t, Window *>> g_ioremaps; // by mapped address

// Finds the first window that wholly contains [phys, phys+size); a range that straddles a window's
// end matches none.
Window *window_of_phys(u64 phys, u64 size)
{
	for (auto &w : g_windows)
		if (phys >= w.phys && phys + size <= w.phys + w.size)
			return &w;
	return nullptr;
}

// ---- DMA ----
struct Mapping {
	void *cpu;
	size_t size;
	dma_data_direction dir;
	bool coherent;
};
// Ordered by bus address so dma_access can find the mapping that starts at or below an address.
// Streaming and coherent mappings start in separate ranges and each advances its own counter.
std::map<u64, Mapping> g_dma; // by bus address
u64 g_stream_next = 0x100000000ULL, g_coherent_next = 0x10000000ULL;
long g_dma_maps, g_coherent;

// ---- interrupts ----
struct Handler {
	irq_handler_t fn;
	void *cookie;
	unsigned long flags;
	std::string name;
};
std::map<unsigned int, std::vector<Handler>> g_irqs;

// ---- device tree ----
struct NodeData {
	// A node's properties: cells for numeric ones, strings for text. refs counts references taken
	// by of_get_child_by_name and dropped by of_node_put, and must be zero when of_free runs.
	std::map<std::string, std::vector<u32>> cells;
	std::map<std::string, std::string> strings;
	std::vector<device_node *> children;
	int refs = 0;
};
// Per-node data lives behind the node's hk pointer, set by hk::of_node.
NodeData *data(const device_node *np) { return static_cast<NodeData *>(np->hk); }

// ---- platform ----
std::vector<platform_driver *> g_drivers;
std::map<platform_device *, platform_driver *> g_bound;

// ---- network ----
std::set<sk_buff *> g_skbs;
// Socket buffers ordered by the start of their allocation, so check_skb_bounds can find the buffer
// a mapped address falls in.
std::map<uintptr_t, sk_buff *> g_skb_by_head;
long g_skb_allocs;
std::vector<net_device *> g_netdevs; // registered, in order
long g_netdev_live, g_phys, g_fixed_links;
std::vector<std::vector<u8>> g_rx;
// What phy_poll will report: of_phy_connect starts each PHY at up, phy_set_link changes it.
std::map<phy_device *, bool> g_phy_carrier; // what the link partner says
bool g_rx_refuse;

// ---- kobjects, timers, ttys ----
std::map<std::string, kobject *> g_sysfs;
long g_kobjects;
std::set<timer_list *> g_timers;
std::vector<tty_driver *> g_tty_registered;
long g_tty_drivers;

// Sleeping is allowed only with no spin lock held and outside interrupt and timer context;
// otherwise a fault is recorded and the caller still proceeds.
void check_may_sleep(const char *what)
{
	if (g_locks || g_in_irq)
		hk_fault("%s may sleep but runs under a spin lock or in an interrupt", what);
}

} // namespace

extern "C" {

// Records a fault and returns; the code under test keeps running, and tests examine hk::faults
// afterwards.
void hk_fault(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	g_faults.push_back(vformat(fmt, ap));
	va_end(ap);
}

void hk_fail_at(enum hk_site site, int nth) { g_fail_at[site] = nth; }
void hk_fail_always(enum hk_site site, bool on) { g_fail_always[site] = on; }

// A site armed with hk_fail_at(site, n) lets n calls pass and fails the next one, once: with n = 2
// the counter goes 2 to 1 (pass), 1 to 0 (pass), 0 to -1 (fail), then stays below zero and passes.
// hk_fail_always wins over the countdown.
bool hk_should_fail(enum hk_site site)
{
	if (g_fail_always[site])
		return true;
	if (g_fail_at[site] < 0)
		return false;
	return g_fail_at[site]-- == 0;
}

void hk_might_sleep(const char *what) { check_may_sleep(what); }

// Every message must end in a newline; it is stripped and the line stored as 'level: text'. A
// message without one is still stored, after a fault is recorded. The device pointer is ignored.
void hk_log(const char *level, const void *, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string s = vformat(fmt, ap);
	va_end(ap);
	if (s.empty() || s.back() != '\n')
		hk_fault("log message without a newline: %s", s.c_str());
	else
		s.pop_back();
	g_log.push_back(std::string(level) + ": " + s);
}

// Zero bytes still get a distinct one-byte block so each pointer can be tracked. The block is
// filled with a non-zero pattern so a caller that assumes zeroed memory reads garbage; kzalloc
// clears it. Every pointer is recorded so kfree can spot unknown pointers and hk::live can count
// what is left.
void *kmalloc(size_t size, gfp_t flags)
{
	if (flags & GFP_KERNEL)
		check_may_sleep("kmalloc(GFP_KERNEL)");
	if (hk_should_fail(HK_KMALLOC))
		return nullptr;
	void *p = malloc(size ? size : 1);
	memset(p, 0x6b, size);
	g_kmalloc[p] = size;
	return p;
}

void *kzalloc(size_t size, gfp_t flags)
{
	void *p = kmalloc(size, flags);
	if (p)
		memset(p, 0, size);
	return p;
}

// Null is ignored, as in the kernel; a pointer not handed out by kmalloc is reported and not
// passed to free.
void kfree(const void *p)
{
	if (!p)
		return;
	if (!g_kmalloc.erase(p)) {
		hk_fault("kfree of %p, which is not allocated", p);
		return;
	}
	free(const_cast<void *>(p));
}

// The release runs kfree when the device's resources are released on unbind or after a failed
// probe.
void *devm_kzalloc(struct device *dev, size_t size, gfp_t flags)
{
	void *p = kzalloc(size, flags);
	if (p)
		devres_add(dev, {"kzalloc", [p] { kfree(p); }});
	return p;
}

// Multiplies n by size without a check, then behaves as devm_kzalloc.
void *devm_kcalloc(struct device *dev, size_t n, size_t size, gfp_t flags)
{
	return devm_kzalloc(dev, n * size, flags);
}

void spin_lock_init(spinlock_t *lock) { lock->locked = 0; }

// Spin locks do not nest in the model: taking a held lock is reported. Each lock held adds to
// g_locks, which check_may_sleep and irq_raise consult.
void hk_spin_lock(spinlock_t *lock)
{
	if (lock->locked)
		hk_fault("spin lock taken twice: deadlock");
	lock->locked = 1;
	g_locks++;
}

void hk_spin_unlock(spinlock_t *lock)
{
	if (!lock->locked)
		hk_fault("spin lock released but not held");
	lock->locked = 0;
	g_locks--;
}

void mutex_init(struct mutex *m) { m->locked = 0; }

// A mutex may sleep, so taking it under a spin lock or in an interrupt is reported before the
// double-lock check.
void mutex_lock(struct mutex *m)
{
	check_may_sleep("mutex_lock");
	if (m->locked)
		hk_fault("mutex taken twice: deadlock");
	m->locked = 1;
}

void mutex_unlock(struct mutex *m)
{
	if (!m->locked)
		hk_fault("mutex released but not held");
	m->locked = 0;
}

// Finds the live mapping whose start is the greatest at or below addr and requires the whole
// 4-byte access inside it. The offset handed to the model is measured from the window's start, not
// the mapping's: a mapping at window base+0x30 returns token+0x30, and a read at that pointer+4
// reaches the model at offset 0x34. On a fault no access is made.
static std::pair<Window *, u64> io_target(const void *addr, const char *what)
{
	auto a = reinterpret_cast<uintptr_t>(addr);
	auto it = g_ioremaps.upper_bound(a);
	if (it == g_ioremaps.begin() || a + 4 > std::prev(it)->first + std::prev(it)->second.first) {
		hk_fault("%s at %p outside any live register mapping", what, addr);
		return {nullptr, 0};
	}
	Window *w = std::prev(it)->second.second;
	u64 off = a - reinterpret_cast<uintptr_t>(w->token);
	if (off % 4)
		hk_fault("%s at unaligned offset 0x%llx", what, (unsigned long long)off);
	return {w, off};
}

// A read outside any mapping returns all ones, as a read of absent hardware would.
u32 ioread32(const void __iomem *addr)
{
	auto t = io_target(addr, "ioread32");
	return t.first ? t.first->model->read(t.second) : ~0u;
}

void iowrite32(u32 value, void __iomem *addr)
{
	auto t = io_target(addr, "iowrite32");
	if (t.first)
		t.first->model->write(t.second, value);
}

// The returned pointer lies inside the window's token range, at the same distance from the token
// as phys from the window base; it is never dereferenced, only looked up again by io_target.
// Mapping the same start twice is reported and the second mapping replaces the first entry.
void __iomem *ioremap(resource_size_t phys, size_t size)
{
	check_may_sleep("ioremap");
	Window *w = window_of_phys(phys, size);
	if (!w || hk_should_fail(HK_IOREMAP))
		return nullptr;
	char *p = w->token + (phys - w->phys);
	if (g_ioremaps.count(reinterpret_cast<uintptr_t>(p)))
		hk_fault("window 0x%llx mapped twice", (unsigned long long)phys);
	g_ioremaps[reinterpret_cast<uintptr_t>(p)] = {size, w};
	return p;
}

// Only the exact pointer ioremap returned is accepted; a pointer into the middle of a mapping is
// reported as not mapped.
void iounmap(void __iomem *addr)
{
	if (!g_ioremaps.erase(reinterpret_cast<uintptr_t>(addr)))
		hk_fault("iounmap of %p, which is not mapped", addr);
}

// Errors come back as ERR_PTR values, not null: -EINVAL for a missing resource and -ENOMEM when no
// window covers it or ioremap was made to fail.
void __iomem *devm_ioremap_resource(struct device *dev, const struct resource *res)
{
	if (!res) {
		hk_log("err", dev, "invalid resource\n");
		return ERR_PTR(-EINVAL);
	}
	void *p = ioremap(res->start, resource_size(res));
	if (!p)
		return ERR_PTR(-ENOMEM);
	devres_add(dev, {"ioremap", [p] { iounmap(p); }});
	return p;
}

// Can be made to fail to exercise the driver's error path; otherwise it only sets the mask
// dmam_alloc_coherent checks against.
int dma_set_coherent_mask(struct device *dev, u64 mask)
{
	if (hk_should_fail(HK_DMA_MASK))
		return -EIO;
	dev->coherent_dma_mask = mask;
	return 0;
}

// Frees a coherent block by its bus address; a streaming mapping at that address is refused, as is
// an unknown one.
static void dma_free_coherent(u64 bus)
{
	auto it = g_dma.find(bus);
	if (it == g_dma.end() || !it->second.coherent) {
		hk_fault("free of coherent memory 0x%llx that is not allocated", bus);
		return;
	}
	free(it->second.cpu);
	g_dma.erase(it);
	g_coherent--;
}

// Rounds the size up to whole pages: a 5000-byte request takes 8192 bytes, and the next bus
// address moves by 8192 plus one guard page, so blocks never touch. The recorded size is the
// requested one, so dma_access catches an access past 5000 bytes although the pages extend
// further. The last requested byte must lie within the device's coherent mask.
void *dmam_alloc_coherent(struct device *dev, size_t size, dma_addr_t *handle, gfp_t gfp)
{
	if (gfp & GFP_KERNEL)
		check_may_sleep("dmam_alloc_coherent");
	if (hk_should_fail(HK_DMA_COHERENT))
		return nullptr;
	size_t rounded = (size + 4095) & ~size_t(4095);
	void *p = aligned_alloc(4096, rounded);
	memset(p, 0x5a, rounded); // not zeroed: the caller says what it needs
	u64 bus = g_coherent_next;
	g_coherent_next += rounded + 4096;
	if (bus + size - 1 > dev->coherent_dma_mask)
		hk_fault("coherent memory at 0x%llx beyond the device's mask", bus);
	g_dma[bus] = {p, size, DMA_BIDIRECTIONAL, true};
	g_coherent++;
	*handle = bus;
	devres_add(dev, {"coherent", [bus] { dma_free_coherent(bus); }});
	return p;
}

static void check_skb_bounds(const void *cpu, size_t size);

// Failure returns ~0, which dma_mapping_error recognises. The bus address keeps the buffer's
// offset within its page: a buffer whose low 12 bits are 0x234 with size 100 maps to next+0x234,
// and next moves by one page for the data plus one guard page, 8192 in all.
dma_addr_t dma_map_single(struct device *, void *cpu, size_t size, enum dma_data_direction dir)
{
	if (hk_should_fail(HK_DMA_MAP))
		return ~0ULL;
	check_skb_bounds(cpu, size);
	u64 page_off = reinterpret_cast<uintptr_t>(cpu) & 0xfff;
	u64 bus = g_stream_next + page_off;
	g_stream_next += ((page_off + size + 4095) & ~u64(4095)) + 4096; // a guard page
	g_dma[bus] = {cpu, size, dir, false};
	g_dma_maps++;
	return bus;
}

// Size and direction must match those of the mapping; on a mismatch the mapping is still removed.
// Coherent memory cannot be unmapped here.
void dma_unmap_single(struct device *, dma_addr_t addr, size_t size, enum dma_data_direction dir)
{
	auto it = g_dma.find(addr);
	if (it == g_dma.end() || it->second.coherent) {
		hk_fault("unmap of 0x%llx, which is not mapped", addr);
		return;
	}
	if (it->second.size != size || it->second.dir != dir)
		hk_fault("unmap of 0x%llx with size %zu dir %d, mapped with %zu dir %d", addr, size, (int)dir,
			 it->second.size, (int)it->second.dir);
	g_dma.erase(it);
	g_dma_maps--;
}

int dma_mapping_error(struct device *, dma_addr_t addr) { return addr == ~0ULL; }

// Zero is not a valid interrupt. A line takes a further handler only if every existing handler and
// the new request carry IRQF_SHARED; otherwise -EBUSY.
int devm_request_irq(struct device *dev, unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
		     void *cookie)
{
	check_may_sleep("request_irq");
	if (!irq)
		return -EINVAL;
	if (hk_should_fail(HK_IRQ))
		return -EBUSY;
	auto &list = g_irqs[irq];
	for (auto &h : list)
		if (!(h.flags & flags & IRQF_SHARED))
			return -EBUSY;
	list.push_back({handler, cookie, flags, name});
	// The release removes every handler of this line with the same cookie and drops the line when
	// none is left, so hk::live counts lines that still have handlers.
	Devres r{"irq", [irq, cookie] {
			 auto &l = g_irqs[irq];
			 l.erase(std::remove_if(l.begin(), l.end(),
						[cookie](const Handler &h) { return h.cookie == cookie; }),
				 l.end());
			 if (l.empty())
				 g_irqs.erase(irq);
		 }};
	r.irq = irq;
	r.cookie = cookie;
	devres_add(dev, std::move(r));
	return 0;
}

// Takes the matching entry out of the device's resources before running its release, so
// devres_release_all will not free the same interrupt again.
void devm_free_irq(struct device *dev, unsigned int irq, void *cookie)
{
	auto &list = g_devres[dev];
	for (auto r = list.begin(); r != list.end(); ++r) {
		if (r->kind == "irq" && r->irq == irq && r->cookie == cookie) {
			auto release = std::move(r->release);
			list.erase(r);
			release();
			return;
		}
	}
	hk_fault("devm_free_irq(%u) of an interrupt not requested", irq);
}

// Handlers run synchronously in irq_raise, so there is nothing to wait for; only a call from
// inside a handler, which would wait for itself, is reported.
void synchronize_irq(unsigned int)
{
	if (g_in_irq)
		hk_fault("synchronize_irq from an interrupt: deadlock");
}

// A missing node or property gives -EINVAL, fewer cells than asked -EOVERFLOW; extra cells are
// ignored.
int of_property_read_u32_array(const struct device_node *np, const char *name, u32 *out, size_t n)
{
	if (!np)
		return -EINVAL;
	auto it = data(np)->cells.find(name);
	if (it == data(np)->cells.end())
		return -EINVAL;
	if (it->second.size() < n)
		return -EOVERFLOW;
	std::copy_n(it->second.begin(), n, out);
	return 0;
}

// Matches children by exact name and takes a reference that the caller must drop with of_node_put,
// or of_free reports it.
struct device_node *of_get_child_by_name(const struct device_node *np, const char *name)
{
	if (!np)
		return nullptr;
	for (auto *c : data(np)->children) {
		if (!strcmp(c->name, name)) {
			data(c)->refs++;
			return c;
		}
	}
	return nullptr;
}

void of_node_put(struct device_node *np)
{
	if (np && --data(np)->refs < 0)
		hk_fault("of_node_put of node %s without a reference", np->name);
}

// Reads 'reg' as pairs of one address cell and one size cell: reg <0x40000000 0x10000> with index
// 0 gives start 0x40000000 and end 0x4000ffff. Index 1 needs a second pair.
int of_address_to_resource(struct device_node *np, int index, struct resource *res)
{
	auto it = data(np)->cells.find("reg");
	if (it == data(np)->cells.end() || it->second.size() < size_t(2 * index + 2))
		return -EINVAL;
	res->start = it->second[2 * index];
	res->end = res->start + it->second[2 * index + 1] - 1;
	res->flags = IORESOURCE_MEM;
	return 0;
}

// Returns the n-th resource whose flags equal type exactly, counting only resources of that type.
struct resource *platform_get_resource(struct platform_device *pdev, unsigned int type, unsigned int n)
{
	for (u32 i = 0; i < pdev->num_resources; i++)
		if (pdev->resource[i].flags == type && n-- == 0)
			return &pdev->resource[i];
	return nullptr;
}

int platform_get_irq(struct platform_device *pdev, unsigned int n)
{
	return n < pdev->num_irqs ? pdev->irqs[n] : -ENXIO;
}

int platform_driver_register(struct platform_driver *drv)
{
	g_drivers.push_back(drv);
	return 0;
}

// Collects the bound devices first, because unbind erases entries from g_bound and would
// invalidate the loop.
void platform_driver_unregister(struct platform_driver *drv)
{
	std::vector<platform_device *> devs;
	for (auto &b : g_bound)
		if (b.second == drv)
			devs.push_back(b.first);
	for (auto *pdev : devs)
		hk::unbind(pdev);
	g_drivers.erase(std::remove(g_drivers.begin(), g_drivers.end(), drv), g_drivers.end());
}

// A linear congruential generator with a fixed seed that persists across calls, so the byte
// sequence is the same in every run of the test program; each byte is bits 16 to 23 of the state.
void get_random_bytes(void *buf, int len)
{
	static u32 seed = 0x1234567;
	for (int i = 0; i < len; i++) {
		seed = seed * 1103515245 + 12345;
		static_cast<u8 *>(buf)[i] = seed >> 16;
	}
}

// Exactly as large as asked, so that a read past the end is caught.
static sk_buff *skb_alloc(unsigned int headroom, unsigned int size)
{
	auto *skb = static_cast<sk_buff *>(calloc(1, sizeof(sk_buff)));
	void *head;
	if (posix_memalign(&head, 64, headroom + size))
		abort();
	skb->head = static_cast<unsigned char *>(head);
	memset(skb->head, 0xa5, headroom + size); // stale bytes: never to be delivered
	// data starts after the headroom and end is one past the last usable byte; len starts at zero,
	// cleared by calloc.
	skb->data = skb->head + headroom;
	skb->end = skb->data + size;
	g_skbs.insert(skb);
	g_skb_by_head[reinterpret_cast<uintptr_t>(head)] = skb;
	return skb;
}

// A mapping that starts inside a socket buffer must end inside it too.
static void check_skb_bounds(const void *cpu, size_t size)
{
	// Takes the buffer with the greatest start at or below the address; an address beyond that
	// buffer's end lies in no buffer and is not checked. With data ending at E, a mapping of 20
	// bytes at E-10 reports 10 bytes past the end.
	auto a = reinterpret_cast<uintptr_t>(cpu);
	auto it = g_skb_by_head.upper_bound(a);
	if (it == g_skb_by_head.begin())
		return;
	sk_buff *skb = std::prev(it)->second;
	auto end = reinterpret_cast<uintptr_t>(skb->end);
	if (a < end && a + size > end)
		hk_fault("DMA mapping runs %zu bytes past the end of its socket buffer", size_t(a + size - end));
}

// Both of the drivers' free calls end here; a buffer not in the live set, freed twice or never
// allocated, is reported and left alone.
static void skb_release(sk_buff *skb)
{
	if (!skb)
		return;
	if (!g_skbs.erase(skb)) {
		hk_fault("free of socket buffer %p, which is not live", (void *)skb);
		return;
	}
	g_skb_frees++;
	g_skb_by_head.erase(reinterpret_cast<uintptr_t>(skb->head));
	free(skb->head);
	free(skb);
}

// Only buffers from here count in skb_allocs; data starts NET_SKB_PAD bytes in and len bytes
// follow.
struct sk_buff *netdev_alloc_skb(struct net_device *, unsigned int len)
{
	if (hk_should_fail(HK_SKB_ALLOC))
		return nullptr;
	g_skb_allocs++;
	return skb_alloc(NET_SKB_PAD, len);
}

void dev_kfree_skb_any(struct sk_buff *skb) { skb_release(skb); }
void dev_consume_skb_any(struct sk_buff *skb) { skb_release(skb); }

// Reserving is allowed only before any data is put; moving data past end is reported but still
// done.
void skb_reserve(struct sk_buff *skb, int len)
{
	if (skb->len)
		hk_fault("skb_reserve on a buffer holding data");
	skb->data += len;
	if (skb->data > skb->end)
		hk_fault("skb_reserve past the end of the buffer");
}

// Appends len bytes after the linear data; like the kernel's skb_over_panic it aborts the test
// program when the buffer has fragments or too little tailroom.
void *skb_put(struct sk_buff *skb, unsigned int len)
{
	unsigned char *tail = skb->data + skb_headlen(skb);
	if (skb_is_nonlinear(skb) || tail + len > skb->end) {
		fprintf(stderr, "skb_over_panic: put %u with %d bytes of tailroom\n", len, skb_tailroom(skb));
		abort();
	}
	skb->len += len;
	return tail;
}

// Copies [offset, offset+len) of the packet across the linear part and then the fragments, keeping
// a running position. With 12 linear bytes, offset 10 and len 5 copy linear bytes 10 and 11 and
// then the first three bytes of fragment 0.
int skb_copy_bits(const struct sk_buff *skb, int offset, void *to, int len)
{
	if (offset < 0 || len < 0 || unsigned(offset + len) > skb->len)
		return -EFAULT;
	auto *out = static_cast<u8 *>(to);
	unsigned int pos = 0;
	auto take = [&](const void *src, unsigned int size) {
		for (unsigned int i = 0; i < size; i++, pos++)
			if (pos >= unsigned(offset) && pos < unsigned(offset + len))
				*out++ = static_cast<const u8 *>(src)[i];
	};
	take(skb->data, skb_headlen(skb));
	for (unsigned int f = 0; f < skb->nr_frags; f++)
		take(skb->frags[f].addr, skb->frags[f].size);
	return 0;
}

void skb_tx_timestamp(struct sk_buff *skb)
{
	if (skb->hk_tstamp_wanted)
		skb->hk_tstamped = 1;
}

// Rejects multicast addresses, whose first byte has its low bit set, and an address of six zero
// bytes.
static bool valid_ether(const u8 *a)
{
	static const u8 zero[ETH_ALEN] = {};
	return !(a[0] & 1) && memcmp(a, zero, ETH_ALEN);
}

// netdev_priv(nullptr) yields the offset of the private area behind the net_device, so the block
// holds the device plus sizeof_priv private bytes. The size is rounded up to a multiple of 64 for
// aligned_alloc and only the unrounded part is cleared. The name keeps its eth%d template until
// register_netdev picks a number.
struct net_device *alloc_etherdev(int sizeof_priv)
{
	check_may_sleep("alloc_etherdev");
	if (hk_should_fail(HK_NETDEV_ALLOC))
		return nullptr;
	size_t size = (size_t)((char *)netdev_priv(nullptr) - (char *)nullptr) + sizeof_priv;
	auto *dev = static_cast<net_device *>(aligned_alloc(64, (size + 63) & ~size_t(63)));
	memset(dev, 0, size);
	strcpy(dev->name, "eth%d");
	dev->mtu = 1500;
	dev->min_mtu = 68;
	dev->max_mtu = 1500;
	dev->dev_addr = dev->hk_perm_addr;
	g_netdev_live++;
	return dev;
}

void free_netdev(struct net_device *dev)
{
	if (dev->hk_registered)
		hk_fault("free_netdev of a registered device");
	free(dev);
	g_netdev_live--;
}

// Can be made to fail with -ENOMEM before a name is chosen. With eth0 and eth2 registered, the
// loop below settles on eth1.
int register_netdev(struct net_device *dev)
{
	check_may_sleep("register_netdev");
	if (hk_should_fail(HK_NETDEV_REGISTER))
		return -ENOMEM;
	// the lowest free ethN, as the kernel picks it
	for (unsigned int n = 0;; n++) {
		snprintf(dev->name, sizeof(dev->name), "eth%u", n);
		if (std::none_of(g_netdevs.begin(), g_netdevs.end(),
				 [dev](net_device *d) { return !strcmp(d->name, dev->name); }))
			break;
	}
	// g_netdevs keeps registration order, which hk::netdev(i) indexes.
	dev->hk_registered = true;
	g_netdevs.push_back(dev);
	return 0;
}

// A running device is closed first, through the driver's ndo_stop.
void unregister_netdev(struct net_device *dev)
{
	check_may_sleep("unregister_netdev");
	if (dev->hk_running)
		hk::dev_close(dev);
	dev->hk_registered = false;
	g_netdevs.erase(std::remove(g_netdevs.begin(), g_netdevs.end(), dev), g_netdevs.end());
}

void netif_carrier_on(struct net_device *dev) { dev->hk_carrier = true; }
void netif_carrier_off(struct net_device *dev) { dev->hk_carrier = false; }
void netif_start_queue(struct net_device *dev) { dev->hk_queue_on = true; }
void netif_stop_queue(struct net_device *dev) { dev->hk_queue_on = false; }

// Refuses a change while the device is running and refuses multicast or zero addresses; otherwise
// copies the new address in.
int eth_mac_addr(struct net_device *dev, void *p)
{
	auto *sa = static_cast<hk_sockaddr *>(p);
	if (dev->hk_running)
		return -EBUSY;
	if (!valid_ether(reinterpret_cast<const u8 *>(sa->sa_data)))
		return -EADDRNOTAVAIL;
	memcpy(dev->dev_addr, sa->sa_data, ETH_ALEN);
	return 0;
}

int eth_validate_addr(struct net_device *dev) { return valid_ether(dev->dev_addr) ? 0 : -EADDRNOTAVAIL; }

// Needs the full 14-byte header in the linear part. The protocol is read from bytes 12 and 13 and
// the header is pulled, so data then points at the payload; netif_rx relies on that.
__be16 eth_type_trans(struct sk_buff *skb, struct net_device *dev)
{
	if (skb_headlen(skb) < ETH_HLEN) {
		hk_fault("eth_type_trans on %u bytes", skb_headlen(skb));
		return 0;
	}
	skb->dev = dev;
	__be16 proto = skb->data[12] << 8 | skb->data[13];
	skb->data += ETH_HLEN;
	skb->len -= ETH_HLEN;
	return proto;
}

// Records the frame with its header by stepping back ETH_HLEN bytes from data, so the driver must
// have called eth_type_trans first. The buffer is freed whether the frame is accepted or refused
// through rx_refuse.
int netif_rx(struct sk_buff *skb)
{
	if (g_rx_refuse) {
		skb_release(skb);
		return NET_RX_DROP;
	}
	g_rx.emplace_back(skb->data - ETH_HLEN, skb->data + skb->len);
	skb_release(skb);
	return NET_RX_SUCCESS;
}

// A fixed link counts as present through a 'fixed-link' property of either kind or a child node of
// that name.
bool of_phy_is_fixed_link(struct device_node *np)
{
	if (!np)
		return false;
	auto *d = data(np);
	if (d->cells.count("fixed-link") || d->strings.count("fixed-link"))
		return true;
	for (auto *c : d->children)
		if (!strcmp(c->name, "fixed-link"))
			return true;
	return false;
}

// Only counts registrations; the counter must come back to zero for hk::nothing_live.
int of_phy_register_fixed_link(struct device_node *)
{
	if (hk_should_fail(HK_FIXED_LINK))
		return -ENODEV;
	g_fixed_links++;
	return 0;
}

void of_phy_deregister_fixed_link(struct device_node *)
{
	if (--g_fixed_links < 0)
		hk_fault("fixed link deregistered more often than registered");
}

// Creates a PHY already attached to the device and starts its reported state at up; phy_start and
// then phy_poll deliver that state to the driver's adjust_link.
struct phy_device *of_phy_connect(struct net_device *dev, struct device_node *, void (*hndlr)(struct net_device *),
				  u32 flags, phy_interface_t iface)
{
	if (hk_should_fail(HK_PHY_CONNECT))
		return nullptr;
	auto *phy = new phy_device{};
	phy->attached_dev = dev;
	phy->adjust_link = hndlr;
	phy->interface = iface;
	phy->flags = flags;
	dev->phydev = phy;
	g_phy_carrier[phy] = true; // a fixed link is always up
	g_phys++;
	return phy;
}

void phy_attached_info(struct phy_device *) { hk_log("info", nullptr, "attached PHY driver [Generic PHY]\n"); }

void phy_start(struct phy_device *phy) { phy->hk_started = true; }

// If the link was up, the driver is told it went down, so its carrier state follows.
void phy_stop(struct phy_device *phy)
{
	phy->hk_started = false;
	if (phy->link) {
		phy->link = 0;
		phy->adjust_link(phy->attached_dev);
	}
}

// Stops a started PHY first, so a driver that disconnects without phy_stop still sees the link go
// down.
void phy_disconnect(struct phy_device *phy)
{
	if (phy->hk_started)
		phy_stop(phy);
	phy->attached_dev->phydev = nullptr;
	g_phy_carrier.erase(phy);
	delete phy;
	g_phys--;
}

} // extern "C"

// ---- a 64-way radix tree, shaped like the kernel's ----
namespace {

// Six index bits per level give 64 slots per node.
constexpr int kShift = 6;
constexpr unsigned long kSlots = 1UL << kShift;

struct RNode {
	void *slots[kSlots] = {};
	// Number of non-null slots, so a node can be freed when it reaches zero.
	int count = 0;
};
struct RTree {
	RNode *root = nullptr;
	int height = 0;
};
long g_radix_nodes;

// Largest index a tree of this height can hold: height 1 holds 0 to 63, height 2 holds 0 to 4095;
// at 64 bits or more every index fits.
unsigned long max_index(int height) { return height * kShift >= 64 ? ~0UL : (1UL << (height * kShift)) - 1; }

RTree *tree(const radix_tree_root *root) { return static_cast<RTree *>(root->hk); }

// Node allocations can be made to fail, and every node is counted for hk::radix_nodes.
RNode *new_node()
{
	if (hk_should_fail(HK_RADIX))
		return nullptr;
	g_radix_nodes++;
	return new RNode;
}

void free_node(RNode *n)
{
	g_radix_nodes--;
	delete n;
}

// Depth-first search for the first occupied leaf slot at or after from. A slot at this level
// covers span indexes starting at base plus i times span; slots that are empty or end before from
// are skipped. At level 1 slot 2 covers 128 to 191, so for from = 150 it is searched and its first
// occupied leaf at 150 or later is returned.
void **find_from(RNode *node, int level, unsigned long base, unsigned long from, unsigned long *index)
{
	unsigned long span = level ? 1UL << (level * kShift) : 1;
	for (unsigned long i = 0; i < kSlots; i++) {
		unsigned long lo = base + i * span;
		unsigned long hi = lo + span - 1;
		if (!node->slots[i] || hi < from)
			continue;
		if (!level) {
			*index = lo;
			return &node->slots[i];
		}
		void **s = find_from(static_cast<RNode *>(node->slots[i]), level - 1, lo, from, index);
		if (s)
			return s;
	}
	return nullptr;
}

} // namespace

extern "C" {

// Walks down from the root one level per step, taking six index bits each time, and returns the
// leaf slot's item; an index above the tree's capacity or a missing node gives null.
void *radix_tree_lookup(const struct radix_tree_root *root, unsigned long index)
{
	RTree *t = tree(root);
	if (!t || index > max_index(t->height))
		return nullptr;
	RNode *n = t->root;
	for (int level = t->height - 1; n && level > 0; level--)
		n = static_cast<RNode *>(n->slots[(index >> (level * kShift)) & (kSlots - 1)]);
	return n ? n->slots[index & (kSlots - 1)] : nullptr;
}

// An insertion without GFP_ATOMIC in the root's mask may allocate and sleep, so it is reported
// under a spin lock. The tree grows at the top, each new root taking the old root in slot 0.
// Inserting 100 into a height-1 tree adds one level (max 4095), then uses slot 1 at level 1 and
// leaf slot 36.
int radix_tree_insert(struct radix_tree_root *root, unsigned long index, void *item)
{
	if (!(root->gfp_mask & GFP_ATOMIC) && g_locks)
		hk_fault("radix tree insertion may sleep under a lock");
	if (!root->hk)
		root->hk = new RTree;
	RTree *t = tree(root);
	if (!t->root) {
		if (!(t->root = new_node()))
			return -ENOMEM;
		t->height = 1;
	}
	while (index > max_index(t->height)) {
		RNode *up = new_node();
		if (!up)
			return -ENOMEM;
		up->slots[0] = t->root;
		up->count = 1;
		t->root = up;
		t->height++;
	}
	RNode *n = t->root;
	for (int level = t->height - 1; level > 0; level--) {
		void *&slot = n->slots[(index >> (level * kShift)) & (kSlots - 1)];
		if (!slot) {
			if (!(slot = new_node()))
				return -ENOMEM;
			n->count++;
		}
		n = static_cast<RNode *>(slot);
	}
	// An occupied slot is left as it is and -EEXIST returned.
	void *&leaf = n->slots[index & (kSlots - 1)];
	if (leaf)
		return -EEXIST;
	leaf = item;
	n->count++;
	return 0;
}

// Records the node and slot offset at each level on the way down, then clears from the leaf
// upward: each node whose count drops to zero is freed and its slot in the parent cleared next.
// When the root itself empties, the tree is dropped and root->hk cleared, so a later insert starts
// afresh. The height is otherwise kept.
void *radix_tree_delete(struct radix_tree_root *root, unsigned long index)
{
	RTree *t = tree(root);
	if (!t || !t->root || index > max_index(t->height))
		return nullptr;
	std::vector<std::pair<RNode *, unsigned long>> path;
	RNode *n = t->root;
	for (int level = t->height - 1; level >= 0; level--) {
		unsigned long off = (index >> (level * kShift)) & (kSlots - 1);
		path.push_back({n, off});
		if (!n->slots[off])
			return nullptr;
		if (level)
			n = static_cast<RNode *>(n->slots[off]);
	}
	void *item = path.back().first->slots[path.back().second];
	for (size_t i = path.size(); i-- > 0;) {
		RNode *node = path[i].first;
		node->slots[path[i].second] = nullptr;
		if (--node->count)
			break;
		free_node(node);
		if (i == 0) {
			delete t;
			root->hk = nullptr;
		}
	}
	return item;
}

// Continues an iteration at from and stores the found index in iter. A from of 0 while iter->index
// holds ~0UL ends the walk, so a walk that reached the largest index does not start again at 0.
void **hk_radix_next(const struct radix_tree_root *root, struct radix_tree_iter *iter, unsigned long from)
{
	RTree *t = tree(root);
	if (!t || !t->root || from > max_index(t->height) || (from == 0 && iter->index == ~0UL))
		return nullptr;
	return find_from(t->root, t->height - 1, 0, from, &iter->index);
}

// Deletes by the index the iterator last reached; the slot pointer is not used.
void radix_tree_iter_delete(struct radix_tree_root *root, struct radix_tree_iter *iter, void **)
{
	radix_tree_delete(root, iter->index);
}

// Show and store go to the kobj_attribute holding the attribute; a missing callback gives -EIO.
static ssize_t kobj_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	auto *ka = container_of(attr, struct kobj_attribute, attr);
	return ka->show ? ka->show(kobj, ka, buf) : -EIO;
}

static ssize_t kobj_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	auto *ka = container_of(attr, struct kobj_attribute, attr);
	return ka->store ? ka->store(kobj, ka, buf, count) : -EIO;
}

const struct sysfs_ops kobj_sysfs_ops = {kobj_attr_show, kobj_attr_store};

// Only top-level objects are modelled, and the name is the directory the hk::sysfs_ helpers look
// up. The object is counted and its name allocated before any failure, so the caller must still
// call kobject_put after an error. hk_added is set only on success, so putting an object that hit
// -EEXIST does not remove the other object of that name.
int kobject_init_and_add(struct kobject *kobj, struct kobj_type *ktype, struct kobject *parent, const char *fmt, ...)
{
	check_may_sleep("kobject_init_and_add");
	va_list ap;
	va_start(ap, fmt);
	std::string name = vformat(fmt, ap);
	va_end(ap);
	kobj->name = strdup(name.c_str());
	kobj->ktype = ktype;
	kobj->parent = parent;
	kobj->refcount = 1;
	kobj->hk_added = false;
	g_kobjects++;
	if (parent)
		hk_fault("kobject %s: only top-level nodes are modelled", kobj->name);
	if (hk_should_fail(HK_KOBJECT))
		return -ENOMEM;
	if (g_sysfs.count(name))
		return -EEXIST;
	g_sysfs[name] = kobj;
	kobj->hk_added = true;
	return 0;
}

// On the last reference the directory is removed, the name freed and the type's release called; a
// type without release is reported.
void kobject_put(struct kobject *kobj)
{
	if (--kobj->refcount > 0)
		return;
	if (kobj->refcount < 0) {
		hk_fault("kobject_put without a reference");
		return;
	}
	if (kobj->hk_added)
		g_sysfs.erase(kobj->name);
	free(kobj->name);
	g_kobjects--;
	if (!kobj->ktype->release) {
		hk_fault("kobject without a release function");
		return;
	}
	kobj->ktype->release(kobj);
}

// Advanced only by hk::run_timers.
unsigned long jiffies;

void timer_setup(struct timer_list *timer, void (*fn)(struct timer_list *), unsigned int)
{
	timer->function = fn;
	timer->hk_pending = false;
}

// Returns 1 if the timer was already pending, as the kernel's does; the set holds each timer at
// most once.
int mod_timer(struct timer_list *timer, unsigned long expires)
{
	int was = timer->hk_pending;
	timer->expires = expires;
	timer->hk_pending = true;
	g_timers.insert(timer);
	return was;
}

// Waiting from an interrupt or timer context is reported; timers run only inside run_timers, so
// cancelling takes effect at once.
int del_timer_sync(struct timer_list *timer)
{
	if (g_in_irq)
		hk_fault("del_timer_sync from an interrupt");
	int was = timer->hk_pending;
	timer->hk_pending = false;
	g_timers.erase(timer);
	return was;
}

const struct ktermios tty_std_termios = {0x500, 0x5, 0xbf, 0x8a3b};

// Failure comes back as an ERR_PTR, not null. The zeroed port table has one entry per line, which
// tty_port_link_device fills.
struct tty_driver *tty_alloc_driver(unsigned int lines, unsigned long flags)
{
	if (hk_should_fail(HK_TTY_ALLOC))
		return static_cast<tty_driver *>(ERR_PTR(-ENOMEM));
	auto *drv = static_cast<tty_driver *>(calloc(1, sizeof(tty_driver)));
	drv->num = lines;
	drv->flags = flags;
	drv->ports = static_cast<tty_port **>(calloc(lines, sizeof(tty_port *)));
	g_tty_drivers++;
	return drv;
}

// Two drivers of the same name cannot both be registered, and every line must have a port linked
// by now.
int tty_register_driver(struct tty_driver *driver)
{
	check_may_sleep("tty_register_driver");
	if (hk_should_fail(HK_TTY_REGISTER))
		return -EBUSY;
	for (auto *d : g_tty_registered)
		if (!strcmp(d->name, driver->name))
			return -EBUSY;
	for (unsigned int i = 0; i < driver->num; i++)
		if (!driver->ports[i])
			hk_fault("tty driver %s line %u has no port", driver->name, i);
	driver->hk_registered = true;
	g_tty_registered.push_back(driver);
	return 0;
}

int tty_unregister_driver(struct tty_driver *driver)
{
	if (!driver->hk_registered)
		hk_fault("tty driver %s unregistered but not registered", driver->name);
	driver->hk_registered = false;
	g_tty_registered.erase(std::remove(g_tty_registered.begin(), g_tty_registered.end(), driver),
			       g_tty_registered.end());
	return 0;
}

// Meant to follow tty_unregister_driver; frees the port table and the driver.
void tty_driver_kref_put(struct tty_driver *driver)
{
	if (driver->hk_registered)
		hk_fault("tty driver %s released while registered", driver->name);
	free(driver->ports);
	free(driver);
	g_tty_drivers--;
}

// Clears the whole port, including the flip buffer's counts.
void tty_port_init(struct tty_port *port)
{
	memset(port, 0, sizeof(*port));
	port->hk_initialised = true;
}

void tty_port_destroy(struct tty_port *port)
{
	if (!port->hk_initialised)
		hk_fault("tty_port_destroy of a port not initialised");
	port->hk_initialised = false;
}

void tty_port_link_device(struct tty_port *port, struct tty_driver *driver, unsigned int index)
{
	if (index >= driver->num)
		hk_fault("port linked to line %u of %u", index, driver->num);
	else
		driver->ports[index] = port;
}

void tty_port_tty_set(struct tty_port *port, struct tty_struct *tty) { port->tty = tty; }

void tty_port_tty_wakeup(struct tty_port *port)
{
	if (port->tty)
		port->hk_wakeups++;
}

// The flip buffer holds at most HK_FLIP_SIZE bytes; when full, further bytes are dropped and 0
// returned.
int tty_insert_flip_char(struct tty_port *port, unsigned char ch, char)
{
	if (!port->hk_initialised)
		hk_fault("byte inserted into a port not initialised");
	if (port->hk_len >= HK_FLIP_SIZE)
		return 0;
	port->hk_buf[port->hk_len++] = ch;
	return 1;
}

// Only pushed bytes are visible to hk::tty_received.
void tty_flip_buffer_push(struct tty_port *port) { port->hk_pushed = port->hk_len; }

} // extern "C"

namespace hk {

// Live objects, registered devices and drivers and bound devices are not touched, so a test can
// reset between steps of one setup. Every failure site is disarmed by setting its countdown to -1.
void reset()
{
	g_faults.clear();
	g_log.clear();
	for (int i = 0; i < HK_SITES; i++) {
		g_fail_at[i] = -1;
		g_fail_always[i] = false;
	}
	g_rx_refuse = false;
	g_rx.clear();
}

const std::vector<std::string> &faults() { return g_faults; }
const std::vector<std::string> &log() { return g_log; }
void log_clear() { g_log.clear(); }

// Counts log lines containing needle anywhere, including in the 'level: ' prefix.
int log_count(const std::string &needle)
{
	return (int)std::count_if(g_log.begin(), g_log.end(),
				  [&](const std::string &l) { return l.find(needle) != std::string::npos; });
}

bool log_has(const std::string &needle) { return log_count(needle) > 0; }

// ioremaps counts live mappings and irqs counts interrupt lines with at least one handler, not
// handlers.
Live live()
{
	return {(long)g_kmalloc.size(),	 (long)g_skbs.size(), g_dma_maps,    g_coherent,
		(long)g_ioremaps.size(), (long)g_irqs.size(), g_netdev_live, g_phys,
		g_fixed_links,		 g_kobjects,	      g_tty_drivers, (long)g_timers.size()};
}

// Fills what with every count, zero or not, for a test's failure message.
bool nothing_live(std::string *what)
{
	Live l = live();
	*what = format("kmalloc %ld skbs %ld dma_maps %ld coherent %ld ioremaps %ld irqs %ld netdevs %ld "
		       "phys %ld fixed_links %ld kobjects %ld tty_drivers %ld timers %ld",
		       l.kmalloc, l.skbs, l.dma_maps, l.coherent, l.ioremaps, l.irqs, l.netdevs, l.phys, l.fixed_links,
		       l.kobjects, l.tty_drivers, l.timers);
	return !(l.kmalloc || l.skbs || l.dma_maps || l.coherent || l.ioremaps || l.irqs || l.netdevs || l.phys ||
		 l.fixed_links || l.kobjects || l.tty_drivers || l.timers);
}

long skb_frees() { return g_skb_frees; }
long skb_allocs() { return g_skb_allocs; }

// The token is a heap range of the window's size, giving each window addresses of its own that no
// other window's mappings can share. The model is not owned.
void mmio_add(u64 phys, u64 size, Mmio *model)
{
	g_windows.push_back({phys, size, model, static_cast<char *>(malloc(size))});
}

// Frees the token of the first window starting at phys; unknown addresses are ignored.
void mmio_remove(u64 phys)
{
	for (auto it = g_windows.begin(); it != g_windows.end(); ++it) {
		if (it->phys == phys) {
			free(it->token);
			g_windows.erase(it);
			return;
		}
	}
}

// Finds the mapping that starts at or below bus and requires the whole access inside it: with a
// 100-byte mapping at B, an access of 20 bytes at B+90 runs 10 bytes past. Coherent and
// bidirectional mappings allow both directions; otherwise a device write needs DMA_FROM_DEVICE and
// a read DMA_TO_DEVICE. Each failure records a fault and returns null.
void *dma_access(u64 bus, size_t len, bool device_writes)
{
	auto it = g_dma.upper_bound(bus);
	if (it == g_dma.begin()) {
		hk_fault("device access to unmapped bus address 0x%llx", bus);
		return nullptr;
	}
	--it;
	const Mapping &m = it->second;
	if (bus + len > it->first + m.size) {
		hk_fault("device access 0x%llx+%zu runs %llu bytes past its mapping", bus, len,
			 bus + len - it->first - m.size);
		return nullptr;
	}
	bool ok =
		m.coherent || m.dir == DMA_BIDIRECTIONAL || m.dir == (device_writes ? DMA_FROM_DEVICE : DMA_TO_DEVICE);
	if (!ok) {
		hk_fault("device %s 0x%llx, mapped for the other direction", device_writes ? "writes" : "reads", bus);
		return nullptr;
	}
	return static_cast<char *>(m.cpu) + (bus - it->first);
}

// Handlers run in order on a copy of the list, so one that frees its own interrupt does not
// disturb the loop. g_in_irq makes sleeping calls in handlers fault. The result is handled if any
// handler said so.
irqreturn_t irq_raise(unsigned int irq)
{
	auto it = g_irqs.find(irq);
	if (it == g_irqs.end())
		return IRQ_NONE;
	if (g_locks)
		hk_fault("interrupt %u raised while a lock is held", irq);
	int handled = 0;
	g_in_irq++;
	std::vector<Handler> handlers = it->second;
	for (auto &h : handlers)
		handled |= h.fn(irq, h.cookie);
	g_in_irq--;
	if (g_locks)
		hk_fault("interrupt %u returned with a lock held", irq);
	return handled ? IRQ_HANDLED : IRQ_NONE;
}

bool irq_requested(unsigned int irq) { return g_irqs.count(irq); }

// The node owns a copy of its name and an empty NodeData; of_free releases both along with its
// children.
device_node *of_node(const char *name)
{
	auto *np = new device_node{strdup(name), new NodeData};
	return np;
}

void of_set(device_node *np, const char *prop, std::vector<u32> cells) { data(np)->cells[prop] = cells; }
void of_set_str(device_node *np, const char *prop, const char *value) { data(np)->strings[prop] = value; }

void of_remove(device_node *np, const char *prop)
{
	data(np)->cells.erase(prop);
	data(np)->strings.erase(prop);
}

void of_add_child(device_node *parent, device_node *child) { data(parent)->children.push_back(child); }

// Frees the children recursively before the node itself; references still held are reported.
void of_free(device_node *np)
{
	if (!np)
		return;
	for (auto *c : data(np)->children)
		of_free(c);
	if (data(np)->refs)
		hk_fault("node %s freed with %d references held", np->name, data(np)->refs);
	delete data(np);
	free(const_cast<char *>(np->name));
	delete np;
}

// Devices start with a 32-bit coherent mask and a 64-bit streaming mask, the latter shared by all
// devices through one static. Resources and interrupts are copied into arrays the device owns.
platform_device *pdev_new(const char *name, device_node *np, std::vector<resource> res, std::vector<int> irqs)
{
	auto *pdev = new platform_device{};
	static u64 mask64 = DMA_BIT_MASK(64);
	pdev->name = name;
	pdev->dev.name = name;
	pdev->dev.of_node = np;
	pdev->dev.coherent_dma_mask = DMA_BIT_MASK(32);
	pdev->dev.dma_mask = &mask64;
	pdev->num_resources = res.size();
	pdev->resource = new resource[res.size() + 1];
	std::copy(res.begin(), res.end(), pdev->resource);
	pdev->num_irqs = irqs.size();
	pdev->irqs = new int[irqs.size() + 1];
	std::copy(irqs.begin(), irqs.end(), pdev->irqs);
	return pdev;
}

// Unbinds a bound device first so the driver's remove runs before the device's memory goes.
void pdev_free(platform_device *pdev)
{
	if (g_bound.count(pdev))
		unbind(pdev);
	delete[] pdev->resource;
	delete[] pdev->irqs;
	delete pdev;
}

// The device must have a device node. Its compatible string is compared with each driver's table
// up to the entry with an empty compatible; the first match probes and ends the search. A failed
// probe releases everything the driver took with devm_ calls; no match gives -ENODEV.
int bind(platform_device *pdev)
{
	auto it = data(pdev->dev.of_node)->strings.find("compatible");
	for (auto *drv : g_drivers) {
		for (auto *id = drv->driver.of_match_table; id && id->compatible[0]; id++) {
			if (it == data(pdev->dev.of_node)->strings.end() || it->second != id->compatible)
				continue;
			int ret = drv->probe(pdev);
			if (ret)
				devres_release_all(&pdev->dev);
			else
				g_bound[pdev] = drv;
			return ret;
		}
	}
	return -ENODEV;
}

// The device leaves g_bound before remove runs, and its managed resources are released only after
// remove returns.
void unbind(platform_device *pdev)
{
	auto it = g_bound.find(pdev);
	if (it == g_bound.end())
		return;
	platform_driver *drv = it->second;
	g_bound.erase(it);
	drv->remove(pdev);
	devres_release_all(&pdev->dev);
}

bool bound(platform_device *pdev) { return g_bound.count(pdev); }

// Copies bytes into a fresh buffer with headroom before and tailroom after, neither counted in
// len.
sk_buff *skb_new(const std::vector<u8> &bytes, unsigned int headroom, unsigned int tailroom)
{
	sk_buff *skb = skb_alloc(headroom, bytes.size() + tailroom);
	memcpy(skb->data, bytes.data(), bytes.size());
	skb->len = bytes.size();
	return skb;
}

void skb_free(sk_buff *skb) { skb_release(skb); }

net_device *netdev(size_t i) { return i < g_netdevs.size() ? g_netdevs[i] : nullptr; }

// The address is validated before open; the running flag is set before ndo_open and cleared again
// if it fails.
int dev_open(net_device *dev)
{
	if (!dev->hk_registered)
		hk_fault("open of an unregistered device");
	int ret = dev->netdev_ops->ndo_validate_addr ? dev->netdev_ops->ndo_validate_addr(dev) : 0;
	if (ret)
		return ret;
	dev->hk_running = true;
	ret = dev->netdev_ops->ndo_open(dev);
	if (ret)
		dev->hk_running = false;
	return ret;
}

void dev_close(net_device *dev)
{
	dev->hk_running = false;
	dev->netdev_ops->ndo_stop(dev);
}

// Transmitting while not running or with the queue stopped is reported, but the frame is still
// handed to the driver.
netdev_tx_t dev_xmit(net_device *dev, sk_buff *skb)
{
	if (!dev->hk_running || !dev->hk_queue_on)
		hk_fault("transmit on a device whose queue is stopped");
	return dev->netdev_ops->ndo_start_xmit(skb, dev);
}

// Values outside min_mtu..max_mtu are refused before the driver sees them; with the defaults, 1501
// gives -EINVAL.
int dev_set_mtu(net_device *dev, int mtu)
{
	if (mtu < (int)dev->min_mtu || mtu > (int)dev->max_mtu)
		return -EINVAL;
	return dev->netdev_ops->ndo_change_mtu(dev, mtu);
}

// Wraps the address in a sockaddr and passes it to the driver's ndo_set_mac_address.
int dev_set_mac(net_device *dev, const u8 mac[6])
{
	hk_sockaddr sa{};
	memcpy(sa.sa_data, mac, ETH_ALEN);
	return dev->netdev_ops->ndo_set_mac_address(dev, &sa);
}

// Hands over the frames collected so far.
std::vector<std::vector<u8>> rx_take() { return std::move(g_rx); }
size_t rx_pending() { return g_rx.size(); }
void rx_refuse(bool on) { g_rx_refuse = on; }

void phy_set_link(phy_device *phy, bool up) { g_phy_carrier[phy] = up; }

// Delivers a change only to a started PHY, and only when the recorded state differs from what the
// PHY last reported; repeated polls without a change do nothing.
void phy_poll(phy_device *phy)
{
	int up = g_phy_carrier[phy];
	if (!phy->hk_started || phy->link == up)
		return;
	phy->link = up;
	phy->adjust_link(phy->attached_dev);
}

static kobject *sysfs_find(const char *dir)
{
	auto it = g_sysfs.find(dir);
	return it == g_sysfs.end() ? nullptr : it->second;
}

// Looks the attribute up by name in the object type's null-terminated default_attrs.
static attribute *sysfs_attr(const char *dir, const char *name)
{
	kobject *k = sysfs_find(dir);
	if (!k || !k->ktype->default_attrs)
		return nullptr;
	for (attribute **a = k->ktype->default_attrs; *a; a++)
		if (!strcmp((*a)->name, name))
			return *a;
	return nullptr;
}

bool sysfs_dir(const char *dir) { return sysfs_find(dir); }

std::vector<std::string> sysfs_attrs(const char *dir)
{
	std::vector<std::string> names;
	kobject *k = sysfs_find(dir);
	if (k && k->ktype->default_attrs)
		for (attribute **a = k->ktype->default_attrs; *a; a++)
			names.push_back((*a)->name);
	return names;
}

unsigned short sysfs_mode(const char *dir, const char *name)
{
	attribute *a = sysfs_attr(dir, name);
	return a ? a->mode : 0;
}

// Calls show with a 4096-byte page; an error or empty result reads as an empty string.
std::string sysfs_read(const char *dir, const char *name)
{
	attribute *a = sysfs_attr(dir, name);
	if (!a)
		return "";
	std::vector<char> page(4096);
	ssize_t n = sysfs_find(dir)->ktype->sysfs_ops->show(sysfs_find(dir), a, page.data());
	return n > 0 ? std::string(page.data(), n) : "";
}

// Copies at most 4095 bytes so the zeroed page stays terminated, but passes the full text length
// as count.
ssize_t sysfs_write(const char *dir, const char *name, const std::string &text)
{
	attribute *a = sysfs_attr(dir, name);
	if (!a)
		return -ENOENT;
	std::vector<char> page(4096);
	memcpy(page.data(), text.data(), std::min(text.size(), page.size() - 1));
	return sysfs_find(dir)->ktype->sysfs_ops->store(sysfs_find(dir), a, page.data(), text.size());
}

// Each call advances jiffies by one. Due timers are collected before any runs, so a callback that
// rearms itself with mod_timer waits for a later call. The signed difference keeps the comparison
// right across wrap-around: a timer set to expire at jiffies+2 runs on the second call.
void run_timers()
{
	jiffies++;
	std::vector<timer_list *> due;
	for (auto *t : g_timers)
		if ((long)(jiffies - t->expires) >= 0)
			due.push_back(t);
	g_in_irq++; // timers run in softirq context
	for (auto *t : due) {
		g_timers.erase(t);
		t->hk_pending = false;
		t->function(t);
	}
	g_in_irq--;
}

static tty_driver *tty_find(const char *devname, int *line)
{
	for (auto *d : g_tty_registered) {
		size_t n = strlen(d->name);
		char *end;
		if (strncmp(devname, d->name, n) || !devname[n])
			continue;
		long l = strtol(devname + n, &end, 10);
		if (*end || l < 0 || l >= (long)d->num)
			continue;
		*line = l;
		return d;
	}
	return nullptr;
}

bool tty_exists(const char *devname)
{
	int line;
	return tty_find(devname, &line);
}

tty_struct *tty_open(const char *devname, int *err)
{
	int line;
	tty_driver *d = tty_find(devname, &line);
	if (!d) {
		*err = -ENODEV;
		return nullptr;
	}
	// A fresh tty for each open, pointing at the port linked for that line.
	auto *tty = new tty_struct{d, line, d->ports[line]};
	*err = d->ops->open(tty, nullptr);
	if (*err) {
		// as the tty layer does: a failed open is released through close
		d->ops->close(tty, nullptr);
		delete tty;
		return nullptr;
	}
	return tty;
}

void tty_close(tty_struct *tty)
{
	tty->driver->ops->close(tty, nullptr);
	delete tty;
}

int tty_write(tty_struct *tty, const std::string &bytes)
{
	return tty->driver->ops->write(tty, reinterpret_cast<const unsigned char *>(bytes.data()), (int)bytes.size());
}

// Returns the port's bytes up to the last tty_flip_buffer_push.
std::string tty_received(tty_struct *tty)
{
	return std::string(reinterpret_cast<const char *>(tty->port->hk_buf), tty->port->hk_pushed);
}

long radix_nodes() { return g_radix_nodes; }

} // namespace hk
