// The test side of the kernel stand-in: building devices, driving the
// stack's entry points and looking at what the drivers did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kstub.h"

namespace hk {

// Clears the log, faults and armed failures; live objects are kept.
void reset();
const std::vector<std::string> &faults();
const std::vector<std::string> &log();
int log_count(const std::string &needle);
bool log_has(const std::string &needle);
void log_clear();

// Objects a driver holds; all zero once everything is released.
struct Live {
	long kmalloc, skbs, dma_maps, coherent, ioremaps, irqs, netdevs, phys, fixed_links, kobjects, tty_drivers,
		timers;
};
Live live();
bool nothing_live(std::string *what);
long skb_frees();
long skb_allocs(); // by netdev_alloc_skb()

// Register windows: a model serves reads and writes at offsets.
struct Mmio {
	virtual ~Mmio() = default;
	virtual u32 read(u64 off) = 0;
	virtual void write(u64 off, u32 value) = 0;
};
void mmio_add(u64 phys, u64 size, Mmio *model);
void mmio_remove(u64 phys);

// The CPU address behind a bus range, for device models; null (and a fault)
// if the range is not mapped for that direction.
void *dma_access(u64 bus, size_t len, bool device_writes);

// Calls the handlers of an interrupt, as the interrupt controller would.
irqreturn_t irq_raise(unsigned int irq);
bool irq_requested(unsigned int irq);

// Device tree.
device_node *of_node(const char *name);
void of_set(device_node *np, const char *prop, std::vector<u32> cells);
void of_set_str(device_node *np, const char *prop, const char *value);
void of_remove(device_node *np, const char *prop);
void of_add_child(device_node *parent, device_node *child);
void of_free(device_node *np);

// Platform devices.
platform_device *pdev_new(const char *name, device_node *np, std::vector<resource> res, std::vector<int> irqs);
void pdev_free(platform_device *pdev);
int bind(platform_device *pdev);
void unbind(platform_device *pdev);
bool bound(platform_device *pdev);

// Socket buffers as the stack hands them over: the data starts 'headroom'
// bytes into a 64-byte aligned buffer and has 'tailroom' bytes after it.
sk_buff *skb_new(const std::vector<u8> &data, unsigned int headroom, unsigned int tailroom);
void skb_free(sk_buff *skb);

// The networking core's side of a device.
net_device *netdev(size_t i = 0);
int dev_open(net_device *dev);
void dev_close(net_device *dev);
netdev_tx_t dev_xmit(net_device *dev, sk_buff *skb);
int dev_set_mtu(net_device *dev, int mtu);
int dev_set_mac(net_device *dev, const u8 mac[6]);
// Frames passed to netif_rx, Ethernet header included, in order.
std::vector<std::vector<u8>> rx_take();
size_t rx_pending();
void rx_refuse(bool on);

// The fixed link: its state is delivered when the PHY is polled.
void phy_set_link(phy_device *phy, bool up);
void phy_poll(phy_device *phy);

// sysfs under /sys.
bool sysfs_dir(const char *dir);
std::vector<std::string> sysfs_attrs(const char *dir);
unsigned short sysfs_mode(const char *dir, const char *attr);
std::string sysfs_read(const char *dir, const char *attr);
ssize_t sysfs_write(const char *dir, const char *attr, const std::string &text);

// Timers: advance by one jiffy and run those due.
void run_timers();

// ttys, opened by device name (ch2_tty3).
bool tty_exists(const char *devname);
tty_struct *tty_open(const char *devname, int *err);
void tty_close(tty_struct *tty);
int tty_write(tty_struct *tty, const std::string &bytes);
std::string tty_received(tty_struct *tty);

// The radix tree's node count, for the memory a route table takes.
long radix_nodes();

} // namespace hk
