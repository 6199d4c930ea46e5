/*
 * A user-space stand-in for the few Linux 4.19 interfaces that fabeth and
 * chantty use, so their sources compile unchanged into test programs. Every
 * <linux/...> header the drivers include resolves to this file.
 *
 * It is C for the drivers and C++ for the harness; behaviour lives in
 * kstub.cpp. Names starting with hk_ are the harness's own.
 */
#ifndef KSTUB_H
#define KSTUB_H

#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Expands to KERNEL_VERSION(4, 19, 0), which is defined just below; macros expand only where they
   are used, so the order is harmless. The value is (4 << 16) + (19 << 8) + 0 = 262144 + 4864 =
   267008. */
#define LINUX_VERSION_CODE KERNEL_VERSION(4, 19, 0)
#define KERNEL_VERSION(a, b, c) (((a) << 16) + ((b) << 8) + (c))

/* ---- types and basic macros ---- */
typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
/* u64 is unsigned long long whatever uint64_t is on the host, so %llx and %llu match it.
   dma_addr_t, __le64 and resource_size_t share that type. */
typedef unsigned long long u64;
typedef int32_t s32;
/* The little- and big-endian types are plain integers, so the compiler cannot catch a missing
   byte-order conversion. */
typedef uint16_t __le16;
typedef uint32_t __le32;
typedef unsigned long long __le64;
typedef uint16_t __be16;
typedef unsigned long long dma_addr_t;
typedef unsigned int gfp_t;
typedef long ssize_t;
typedef u64 resource_size_t;

#define __iomem
#define __rcu
#ifndef __cplusplus /* libstdc++ uses these as names */
#define __init
#define __exit
#endif
#define __packed __attribute__((packed))
#define __aligned(x) __attribute__((aligned(x)))
#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

/* BIT(3) is 1UL << 3 = 8. n must be below the width of unsigned long. */
#define BIT(n) (1UL << (n))
/* Built from two shifts of ~0UL, which takes unsigned long as 64 bits. GENMASK(7, 4): ~0UL << 4
   ends in ...FFF0 and ~0UL >> 56 is 0xFF, so their AND is 0xF0. h must be at least l. */
#define GENMASK(h, l) (((~0UL) << (l)) & (~0UL >> (63 - (h))))
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
/* Correct only when y is a power of two. round_up(13, 8) is (12 | 7) + 1 = 16, and round_up(16, 8)
   is (15 | 7) + 1 = 16, so values already aligned stay put. */
#define round_up(x, y) ((((x)-1) | ((y)-1)) + 1)
#define lower_32_bits(n) ((u32)(n))
#define upper_32_bits(n) ((u32)((u64)(n) >> 32))
/* Walks back from a member's address by that member's offset to reach the enclosing object. ptr
   must really point into a 'type', or the result is meaningless. */
#define container_of(ptr, type, member) ((type *)((char *)(ptr)-offsetof(type, member)))
/* A true condition gives char[-1], which fails to compile; a false one gives char[1] and costs
   nothing at run time. */
#define BUILD_BUG_ON(c) ((void)sizeof(char[1 - 2 * !!(c)]))

/* The volatile access forces exactly one load, which the compiler may not merge, repeat or hoist
   out of a loop. WRITE_ONCE does the same for a store. */
#define READ_ONCE(x) (*(const volatile __typeof__(x) *)&(x))
#define WRITE_ONCE(x, v) (*(volatile __typeof__(x) *)&(x) = (v))

/* All six conversions are identity casts, so descriptor words are laid out in the host's own byte
   order. */
#define cpu_to_le16(x) ((u16)(x))
#define cpu_to_le32(x) ((u32)(x))
#define cpu_to_le64(x) ((u64)(x))
#define le16_to_cpu(x) ((u16)(x))
#define le32_to_cpu(x) ((u32)(x))
#define le64_to_cpu(x) ((u64)(x))

#define MAX_ERRNO 4095
/* The top 4095 values of the address space count as encoded errors. ERR_PTR(-12) casts to
   (unsigned long)-12, which is at least -4095, so IS_ERR is true; NULL and ordinary pointers are
   far below that range. */
#define IS_ERR_VALUE(x) ((unsigned long)(void *)(x) >= (unsigned long)-MAX_ERRNO)
static inline void *ERR_PTR(long error) { return (void *)error; }
static inline long PTR_ERR(const void *ptr) { return (long)ptr; }
static inline bool IS_ERR(const void *ptr) { return IS_ERR_VALUE(ptr); }
/* Gives the negative errno held in an error pointer, or 0 for any other pointer, including NULL. */
static inline int PTR_ERR_OR_ZERO(const void *ptr) { return IS_ERR(ptr) ? (int)PTR_ERR(ptr) : 0; }

/* ---- harness hooks: faults, failure injection, log ---- */
/* A misuse of an interface or of the hardware: tests require none. */
void hk_fault(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* HK_SITES comes last, so it equals the number of injectable sites, which is 15. */
enum hk_site {
	HK_KMALLOC,
	HK_SKB_ALLOC,
	HK_DMA_MAP,
	HK_DMA_COHERENT,
	HK_DMA_MASK,
	HK_IOREMAP,
	HK_IRQ,
	HK_NETDEV_ALLOC,
	HK_NETDEV_REGISTER,
	HK_FIXED_LINK,
	HK_PHY_CONNECT,
	HK_KOBJECT,
	HK_RADIX,
	HK_TTY_ALLOC,
	HK_TTY_REGISTER,
	HK_SITES
};
/* Fails the nth call (0 = the next one) at a site; -1 disarms. */
void hk_fail_at(enum hk_site site, int nth);
/* Fails every call at a site while set. */
void hk_fail_always(enum hk_site site, bool on);
/* Consulted by the stubbed calls at their site; true means that call is to report failure. */
bool hk_should_fail(enum hk_site site);
/* Sleeping calls check that no lock is held and no interrupt runs. */
void hk_might_sleep(const char *what);

/* dev may be NULL, as pr_warn_ratelimited passes. */
void hk_log(const char *level, const void *dev, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

/* ---- memory ---- */
#define GFP_KERNEL 0x1u
/* The flags are distinct bits, so __GFP_ZERO can be ORed with either GFP mode. */
#define GFP_ATOMIC 0x2u
#define __GFP_ZERO 0x100u
void *kmalloc(size_t size, gfp_t flags);
void *kzalloc(size_t size, gfp_t flags);
void kfree(const void *p);

/* ---- devices, logging ---- */
struct hk_devres;
struct device_node;

/* dma_mask is a pointer to a mask rather than the mask itself, so it must point at storage that
   outlives the device. */
struct device {
	const char *name;
	struct device_node *of_node;
	void *driver_data;
	u64 coherent_dma_mask;
	u64 *dma_mask;
	struct hk_devres *devres;
};

#define dev_err(dev, ...) hk_log("err", dev, __VA_ARGS__)
#define dev_warn(dev, ...) hk_log("warn", dev, __VA_ARGS__)
#define dev_notice(dev, ...) hk_log("notice", dev, __VA_ARGS__)
#define dev_info(dev, ...) hk_log("info", dev, __VA_ARGS__)
/* Neither ratelimited variant limits anything: every call reaches hk_log. */
#define dev_err_ratelimited(dev, ...) hk_log("err", dev, __VA_ARGS__)
#define dev_info_ratelimited(dev, ...) hk_log("info", dev, __VA_ARGS__)
/* The ## drops the trailing comma when no arguments follow the format. pr_fmt is whatever the
   including source defined before this header, else the identity below. */
#define pr_warn_ratelimited(fmt, ...) hk_log("warn", NULL, pr_fmt(fmt), ##__VA_ARGS__)
#ifndef pr_fmt
#define pr_fmt(fmt) fmt
#endif

void *devm_kzalloc(struct device *dev, size_t size, gfp_t flags);
void *devm_kcalloc(struct device *dev, size_t n, size_t size, gfp_t flags);

/* ---- locks and ordering ---- */
typedef struct {
	/* Nonzero while held. radix_tree_deref_slot_protected reads this field to check that the
	   caller holds the lock. */
	int locked;
} spinlock_t;
#define DEFINE_SPINLOCK(x) spinlock_t x = {0}
void spin_lock_init(spinlock_t *lock);
void hk_spin_lock(spinlock_t *lock);
void hk_spin_unlock(spinlock_t *lock);
/* flags is set to 0 so the caller's variable is always initialised. spin_unlock_irqrestore ignores
   it, and no interrupt state is saved. */
#define spin_lock_irqsave(lock, flags) \
	do {                           \
		(flags) = 0;           \
		hk_spin_lock(lock);    \
	} while (0)
#define spin_unlock_irqrestore(lock, flags) \
	do {                                \
		(void)(flags);              \
		hk_spin_unlock(lock);       \
	} while (0)

struct mutex {
	int locked;
};
void mutex_init(struct mutex *m);
void mutex_lock(struct mutex *m);
void mutex_unlock(struct mutex *m);

/* barrier() only stops the compiler reordering memory accesses. The four fences below all emit a
   full hardware barrier, which is at least as strong as each one's name requires. */
#define barrier() __asm__ __volatile__("" ::: "memory")
#define wmb() __sync_synchronize()
#define rmb() __sync_synchronize()
#define dma_wmb() __sync_synchronize()
#define dma_rmb() __sync_synchronize()

/* ---- register windows ---- */
#define IORESOURCE_MEM 0x200
struct resource {
	resource_size_t start;
	resource_size_t end;
	unsigned long flags;
};
/* end is inclusive: start 0x1000 and end 0x1fff give 0x1000 bytes. */
static inline resource_size_t resource_size(const struct resource *res) { return res->end - res->start + 1; }
u32 ioread32(const void __iomem *addr);
void iowrite32(u32 value, void __iomem *addr);
void __iomem *ioremap(resource_size_t phys, size_t size);
void iounmap(void __iomem *addr);
void __iomem *devm_ioremap_resource(struct device *dev, const struct resource *res);

/* ---- DMA ---- */
enum dma_data_direction { DMA_BIDIRECTIONAL, DMA_TO_DEVICE, DMA_FROM_DEVICE };
/* 64 is special-cased because shifting 1ULL by 64 is undefined. DMA_BIT_MASK(32) is (1ULL << 32) -
   1 = 0xffffffff. */
#define DMA_BIT_MASK(n) (((n) == 64) ? ~0ULL : ((1ULL << (n)) - 1))
int dma_set_coherent_mask(struct device *dev, u64 mask);
void *dmam_alloc_coherent(struct device *dev, size_t size, dma_addr_t *handle, gfp_t gfp);
dma_addr_t dma_map_single(struct device *dev, void *cpu, size_t size, enum dma_data_direction dir);
void dma_unmap_single(struct device *dev, dma_addr_t addr, size_t size, enum dma_data_direction dir);
int dma_mapping_error(struct device *dev, dma_addr_t addr);

/* ---- interrupts ---- */
typedef enum { IRQ_NONE = 0, IRQ_HANDLED = 1 } irqreturn_t;
typedef irqreturn_t (*irq_handler_t)(int, void *);
#define IRQF_SHARED 0x80
int devm_request_irq(struct device *dev, unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
		     void *cookie);
void devm_free_irq(struct device *dev, unsigned int irq, void *cookie);
void synchronize_irq(unsigned int irq);

/* ---- device tree ---- */
struct device_node {
	const char *name;
	void *hk; /* properties and children, owned by the harness */
};
int of_property_read_u32_array(const struct device_node *np, const char *name, u32 *out, size_t n);
/* Reads a single cell by asking the array reader for one element. */
static inline int of_property_read_u32(const struct device_node *np, const char *name, u32 *out)
{
	return of_property_read_u32_array(np, name, out, 1);
}
struct device_node *of_get_child_by_name(const struct device_node *np, const char *name);
void of_node_put(struct device_node *np);
int of_address_to_resource(struct device_node *np, int index, struct resource *res);

struct of_device_id {
	char compatible[128];
};

/* ---- platform devices and modules ---- */
struct platform_device {
	const char *name;
	struct device dev;
	struct resource *resource;
	u32 num_resources;
	/* Indexed by interrupt number within the device, with num_irqs entries. */
	int *irqs; /* negative: that interrupt is missing */
	u32 num_irqs;
};
struct platform_driver {
	int (*probe)(struct platform_device *);
	int (*remove)(struct platform_device *);
	struct {
		const char *name;
		const struct of_device_id *of_match_table;
		bool suppress_bind_attrs;
	} driver;
};
struct resource *platform_get_resource(struct platform_device *pdev, unsigned int type, unsigned int n);
int platform_get_irq(struct platform_device *pdev, unsigned int n);
/* Driver data lives in the embedded struct device, so drvdata accessors on pdev and on &pdev->dev
   see the same pointer. */
static inline void platform_set_drvdata(struct platform_device *pdev, void *data) { pdev->dev.driver_data = data; }
static inline void *platform_get_drvdata(const struct platform_device *pdev) { return pdev->dev.driver_data; }
int platform_driver_register(struct platform_driver *drv);
void platform_driver_unregister(struct platform_driver *drv);

/* The harness calls the module's init and exit through these. */
int hk_module_init(void);
void hk_module_exit(void);
/* Defines the global hk_module_init that the harness calls. A program can therefore link only one
   source that uses module_init, or the symbol is defined twice. */
#define module_init(fn) \
	int hk_module_init(void) { return fn(); }
#define module_exit(fn) \
	void hk_module_exit(void) { fn(); }
/* For a driver variable fabeth_driver this defines fabeth_driver_init and fabeth_driver_exit, then
   hands them to module_init and module_exit. */
#define module_platform_driver(drv)                                            \
	static int drv##_init(void) { return platform_driver_register(&drv); } \
	static void drv##_exit(void) { platform_driver_unregister(&drv); }     \
	module_init(drv##_init) module_exit(drv##_exit)
/* A module parameter is reachable by the tests as hk_param_NAME. */
#define module_param(name, type, perm) void *const hk_param_##name = &name
/* These module macros expand to nothing, so their arguments are never evaluated. */
#define MODULE_PARM_DESC(name, desc)
#define MODULE_DEVICE_TABLE(type, name)
#define MODULE_ALIAS(x)
#define MODULE_DESCRIPTION(x)
#define MODULE_LICENSE(x)
#define THIS_MODULE NULL

void get_random_bytes(void *buf, int len);

/* ---- socket buffers ---- */
#define ETH_ALEN 6
#define ETH_HLEN 14
#define NET_SKB_PAD 64
#define CHECKSUM_NONE 0
/* Caps the fragments a buffer can carry, because frags is a fixed array of this length. */
#define HK_MAX_FRAGS 4

struct net_device;
struct hk_frag {
	const void *addr;
	unsigned int size;
};
/* head <= data <= end. len covers the linear bytes from data plus data_len bytes spread over
   frags[0..nr_frags). */
struct sk_buff {
	unsigned char *head;
	unsigned char *data;
	unsigned char *end;
	unsigned int len;      /* linear part plus fragments */
	unsigned int data_len; /* fragments */
	__be16 protocol;
	u8 ip_summed;
	u8 hk_header_cloned;
	u8 hk_tstamp_wanted;
	u8 hk_tstamped;
	struct net_device *dev;
	unsigned int nr_frags;
	struct hk_frag frags[HK_MAX_FRAGS];
};
/* A buffer with len 1514 and data_len 1000 has 514 bytes in its linear part. */
static inline unsigned int skb_headlen(const struct sk_buff *skb) { return skb->len - skb->data_len; }
static inline bool skb_is_nonlinear(const struct sk_buff *skb) { return skb->data_len != 0; }
static inline bool skb_header_cloned(const struct sk_buff *skb) { return skb->hk_header_cloned; }
static inline unsigned int skb_headroom(const struct sk_buff *skb) { return (unsigned int)(skb->data - skb->head); }
/* A nonlinear buffer reports no tailroom at all. Otherwise, for a 2048-byte area with 64 bytes
   reserved and len 100, this gives 2048 - 64 - 100 = 1884. */
static inline int skb_tailroom(const struct sk_buff *skb)
{
	return skb_is_nonlinear(skb) ? 0 : (int)(skb->end - skb->data - skb->len);
}
void skb_reserve(struct sk_buff *skb, int len);
void *skb_put(struct sk_buff *skb, unsigned int len);
int skb_copy_bits(const struct sk_buff *skb, int offset, void *to, int len);
void skb_tx_timestamp(struct sk_buff *skb);
struct sk_buff *netdev_alloc_skb(struct net_device *dev, unsigned int len);
void dev_kfree_skb_any(struct sk_buff *skb);
void dev_consume_skb_any(struct sk_buff *skb);

/* ---- network devices ---- */
typedef enum { NETDEV_TX_OK = 0, NETDEV_TX_BUSY = 0x10 } netdev_tx_t;
#define NET_RX_SUCCESS 0
#define NET_RX_DROP 1
#define NETIF_F_GSO (1ULL << 16)
#define NETIF_F_GRO (1ULL << 14)
#define NET_ADDR_RANDOM 1
#define IFNAMSIZ 16

/* Holds the family followed by 14 bytes of address data. */
struct hk_sockaddr { /* the sockaddr eth_mac_addr() reads */
	unsigned short sa_family;
	char sa_data[14];
};

struct net_device_stats {
	unsigned long rx_packets, tx_packets, rx_bytes, tx_bytes;
	unsigned long rx_dropped, tx_dropped, rx_length_errors;
	unsigned long rx_fifo_errors, tx_fifo_errors;
};

struct net_device;
struct net_device_ops {
	int (*ndo_open)(struct net_device *dev);
	int (*ndo_stop)(struct net_device *dev);
	netdev_tx_t (*ndo_start_xmit)(struct sk_buff *skb, struct net_device *dev);
	int (*ndo_set_mac_address)(struct net_device *dev, void *addr);
	int (*ndo_validate_addr)(struct net_device *dev);
	int (*ndo_change_mtu)(struct net_device *dev, int new_mtu);
};

struct phy_device;
struct net_device {
	char name[IFNAMSIZ];
	u64 features;
	u64 hw_features;
	const struct net_device_ops *netdev_ops;
	unsigned short needed_headroom;
	unsigned char addr_assign_type;
	unsigned char *dev_addr;
	unsigned int mtu, min_mtu, max_mtu;
	struct net_device_stats stats;
	struct phy_device *phydev;
	struct device *parent;
	/* These harness flags record queue, carrier, run and registration state. netif_running reads
	   hk_running directly. */
	bool hk_running, hk_carrier, hk_queue_on, hk_registered;
	unsigned char hk_perm_addr[ETH_ALEN];
};

/* The private area starts at sizeof(struct net_device) rounded up to 64, so a 200-byte struct puts
   it at offset 256. Whatever allocates the device must cover that offset plus sizeof_priv. */
static inline void *netdev_priv(const struct net_device *dev)
{
	return (char *)dev + ((sizeof(struct net_device) + 63) & ~(size_t)63);
}
/* Only records the parent pointer; pdev here must already be a struct device pointer. */
#define SET_NETDEV_DEV(ndev, pdev) ((ndev)->parent = (pdev))
struct net_device *alloc_etherdev(int sizeof_priv);
void free_netdev(struct net_device *dev);
int register_netdev(struct net_device *dev);
void unregister_netdev(struct net_device *dev);
static inline bool netif_running(const struct net_device *dev) { return dev->hk_running; }
void netif_carrier_on(struct net_device *dev);
void netif_carrier_off(struct net_device *dev);
void netif_start_queue(struct net_device *dev);
void netif_stop_queue(struct net_device *dev);
int eth_mac_addr(struct net_device *dev, void *p);
int eth_validate_addr(struct net_device *dev);
__be16 eth_type_trans(struct sk_buff *skb, struct net_device *dev);
int netif_rx(struct sk_buff *skb);

/* ---- PHY and fixed link ---- */
typedef enum {
	PHY_INTERFACE_MODE_NA,
	PHY_INTERFACE_MODE_INTERNAL,
	PHY_INTERFACE_MODE_MII,
	PHY_INTERFACE_MODE_GMII,
	PHY_INTERFACE_MODE_SGMII
} phy_interface_t;
struct phy_device {
	int link;
	/* attached_dev and adjust_link link this PHY to its network device and to the callback passed
	   to of_phy_connect. */
	struct net_device *attached_dev;
	void (*adjust_link)(struct net_device *dev);
	phy_interface_t interface;
	u32 flags;
	bool hk_started;
};
bool of_phy_is_fixed_link(struct device_node *np);
int of_phy_register_fixed_link(struct device_node *np);
void of_phy_deregister_fixed_link(struct device_node *np);
struct phy_device *of_phy_connect(struct net_device *dev, struct device_node *phy_np,
				  void (*hndlr)(struct net_device *), u32 flags, phy_interface_t iface);
void phy_attached_info(struct phy_device *phydev);
void phy_start(struct phy_device *phydev);
void phy_stop(struct phy_device *phydev);
void phy_disconnect(struct phy_device *phydev);

/* ---- radix tree ---- */
struct radix_tree_root {
	gfp_t gfp_mask;
	/* Opaque storage for the tree's entries. */
	void *hk;
};
struct radix_tree_iter {
	unsigned long index;
};
#define RADIX_TREE(name, mask) struct radix_tree_root name = {mask, NULL}
void *radix_tree_lookup(const struct radix_tree_root *root, unsigned long index);
int radix_tree_insert(struct radix_tree_root *root, unsigned long index, void *item);
void *radix_tree_delete(struct radix_tree_root *root, unsigned long index);
void **hk_radix_next(const struct radix_tree_root *root, struct radix_tree_iter *iter, unsigned long from);
void radix_tree_iter_delete(struct radix_tree_root *root, struct radix_tree_iter *iter, void **slot);
/* The first step starts at start, and each later step starts one past the index of the previous
   hit. hk_radix_next must therefore leave the found index in iter->index and return NULL when
   nothing remains, or the loop repeats or never ends. */
#define radix_tree_for_each_slot(slot, root, iter, start) \
	for (slot = hk_radix_next(root, iter, start); slot; slot = hk_radix_next(root, iter, (iter)->index + 1))
/* Checks only the lock passed in, and only that it is held, not who holds it. On failure it
   reports a fault and still returns the slot's value. */
static inline void *radix_tree_deref_slot_protected(void **slot, spinlock_t *lock)
{
	if (!lock->locked)
		hk_fault("radix slot read without the tree lock");
	return *slot;
}

/* ---- kobjects and sysfs ---- */
struct attribute {
	const char *name;
	unsigned short mode;
};
struct kobject;
struct sysfs_ops {
	ssize_t (*show)(struct kobject *, struct attribute *, char *);
	ssize_t (*store)(struct kobject *, struct attribute *, const char *, size_t);
};
struct kobj_type {
	void (*release)(struct kobject *kobj);
	const struct sysfs_ops *sysfs_ops;
	struct attribute **default_attrs;
};
struct kobject {
	char *name;
	struct kobject *parent;
	struct kobj_type *ktype;
	/* Counts references. kobject_put presumably drops one and runs the ktype release at zero. */
	int refcount;
	bool hk_added;
};
struct kobj_attribute {
	struct attribute attr;
	ssize_t (*show)(struct kobject *kobj, struct kobj_attribute *attr, char *buf);
	ssize_t (*store)(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t count);
};
/* Stringises the name: __ATTR(speed, 0444, s, NULL) becomes {{"speed", 0444}, s, NULL}, which fits
   struct kobj_attribute. */
#define __ATTR(_name, _mode, _show, _store)    \
	{                                      \
		{#_name, _mode}, _show, _store \
	}
extern const struct sysfs_ops kobj_sysfs_ops;
int kobject_init_and_add(struct kobject *kobj, struct kobj_type *ktype, struct kobject *parent, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));
void kobject_put(struct kobject *kobj);

/* ---- timers ---- */
extern unsigned long jiffies;
struct timer_list {
	void (*function)(struct timer_list *);
	unsigned long expires;
	bool hk_pending;
};
void timer_setup(struct timer_list *timer, void (*fn)(struct timer_list *), unsigned int flags);
int mod_timer(struct timer_list *timer, unsigned long expires);
int del_timer_sync(struct timer_list *timer);
/* Recovers the structure that embeds the timer, taking its type from *var, so var need only be
   declared. */
#define from_timer(var, timer, field) container_of(timer, __typeof__(*var), field)

/* ---- tty layer ---- */
struct ktermios {
	unsigned int c_iflag, c_oflag, c_cflag, c_lflag;
};
extern const struct ktermios tty_std_termios;
struct tty_struct;
struct file;

/* Fixes the capacity of each port's hk_buf. */
#define HK_FLIP_SIZE 4096
struct tty_port {
	struct tty_struct *tty;
	bool hk_initialised;
	/* hk_pushed trails hk_len. Bytes at or past hk_pushed have been inserted but not yet pushed. */
	unsigned int hk_len;	/* bytes inserted */
	unsigned int hk_pushed; /* bytes pushed to the line discipline */
	unsigned int hk_wakeups;
	unsigned char hk_buf[HK_FLIP_SIZE];
};
struct tty_operations {
	int (*open)(struct tty_struct *tty, struct file *filp);
	void (*close)(struct tty_struct *tty, struct file *filp);
	int (*write)(struct tty_struct *tty, const unsigned char *buf, int count);
	int (*write_room)(struct tty_struct *tty);
};
struct tty_driver {
	const char *driver_name;
	const char *name;
	unsigned int num;
	short type, subtype;
	struct ktermios init_termios;
	unsigned long flags;
	void *driver_state;
	const struct tty_operations *ops;
	/* Holds num entries, one per line. Slot i is what tty_port_link_device fills for index i. */
	struct tty_port **ports;
	bool hk_registered;
};
struct tty_struct {
	struct tty_driver *driver;
	int index;
	struct tty_port *port;
};

#define TTY_DRIVER_REAL_RAW 0x0004
#define TTY_DRIVER_RESET_TERMIOS 0x0002
#define TTY_DRIVER_TYPE_SERIAL 0x0003
#define SERIAL_TYPE_NORMAL 1
#define TTY_NORMAL 0

struct tty_driver *tty_alloc_driver(unsigned int lines, unsigned long flags);
/* Only stores the pointer, so the operations table must outlive the driver. */
static inline void tty_set_operations(struct tty_driver *driver, const struct tty_operations *op) { driver->ops = op; }
int tty_register_driver(struct tty_driver *driver);
int tty_unregister_driver(struct tty_driver *driver);
void tty_driver_kref_put(struct tty_driver *driver);
void tty_port_init(struct tty_port *port);
void tty_port_destroy(struct tty_port *port);
void tty_port_link_device(struct tty_port *port, struct tty_driver *driver, unsigned int index);
void tty_port_tty_set(struct tty_port *port, struct tty_struct *tty);
void tty_port_tty_wakeup(struct tty_port *port);
int tty_insert_flip_char(struct tty_port *port, unsigned char ch, char flag);
void tty_flip_buffer_push(struct tty_port *port);

#ifdef __cplusplus
}
#endif

#endif /* KSTUB_H */
