// SPDX-License-Identifier: GPL-2.0
/*
 * The frame header towards the fabric, the table of routes learned from
 * received headers, and /sys/fabeth with the last gateway seen.
 */

#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/kernel.h>
#include <linux/kobject.h>
#include <linux/module.h>
#include <linux/radix-tree.h>
#include <linux/skbuff.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/sysfs.h>

#include "vtrl_compat.h"
#include "fabeth.h"

/*
 * The table learns from whatever arrives from the fabric, host side included,
 * so forged source addresses must not be able to grow it without end.
 */
static unsigned int max_routes = 4096;
// Writable at run time; vtrl_new_route reads it on each insert, so lowering it below the current
// count only stops new entries.
module_param(max_routes, uint, 0644);
MODULE_PARM_DESC(max_routes,
		 "Most source addresses the route table learns (default 4096)");

// GFP_ATOMIC because inserts happen under a spinlock on the receive interrupt path. Shared by all
// devices and counted in vtrl_route_count.
static RADIX_TREE(vtrl_routes, GFP_ATOMIC);
static DEFINE_SPINLOCK(vtrl_route_lock);
static unsigned int vtrl_route_count;

/* The key as a MAC is usually written: first octet most significant. */
static u64 fabeth_key_to_u64(u64 key)
{
	u64 v = 0;
	int i;

	// The low byte is taken as the first octet. A key whose low six bytes are, lowest first, 11 22
	// 33 44 55 66 gives 0x112233445566; higher bytes are ignored.
	for (i = 0; i < ETH_ALEN; i++, key >>= 8)
		v = v << 8 | (key & 0xff);
	return v;
}

/* One 8-byte access, so a reader never sees half an update. */
static void vtrl_route_copy(struct vtrl_routes *dst,
			    const struct vtrl_routes *src)
{
	WRITE_ONCE(*(u64 *)dst, READ_ONCE(*(const u64 *)src));
}

/* Called with vtrl_route_lock held. */
static struct vtrl_routes *vtrl_new_route(u64 key)
{
	struct vtrl_routes *route;

	// -ENOSPC stays apart from -ENOMEM so only a full table is reported. The caller missed on
	// lookup under the same lock, so the insert cannot meet a duplicate.
	if (vtrl_route_count >= READ_ONCE(max_routes))
		return ERR_PTR(-ENOSPC);
	route = kzalloc(sizeof(*route), GFP_ATOMIC);
	if (!route)
		return ERR_PTR(-ENOMEM);
	if (radix_tree_insert(&vtrl_routes, key, route)) {
		kfree(route);
		return ERR_PTR(-ENOMEM);
	}
	vtrl_route_count++;
	return route;
}

void vtrl_stash_route(const u64 *key, const struct vtrl_routes *entry)
{
	struct vtrl_routes *route;
	unsigned long flags;

	// A null or zero key is not learned.
	if (!key || !*key)
		return;

	spin_lock_irqsave(&vtrl_route_lock, flags);
	route = radix_tree_lookup(&vtrl_routes, *key);
	// An existing entry is overwritten, so each source keeps the path from its latest header.
	if (!route)
		route = vtrl_new_route(*key);
	if (!IS_ERR(route))
		vtrl_route_copy(route, entry);
	spin_unlock_irqrestore(&vtrl_route_lock, flags);

	if (PTR_ERR_OR_ZERO(route) == -ENOSPC)
		pr_warn_ratelimited(
			"route table full (%u entries), %.12llx not learned\n",
			READ_ONCE(max_routes), fabeth_key_to_u64(*key));
}

// The pointer stays valid after unlocking because only vtrl_free_routes frees published entries;
// readers copy the fields with vtrl_route_copy since a writer may update them meanwhile.
struct vtrl_routes *vtrl_lookup_route(const u64 *key)
{
	struct vtrl_routes *route;
	unsigned long flags;

	spin_lock_irqsave(&vtrl_route_lock, flags);
	route = radix_tree_lookup(&vtrl_routes, *key);
	spin_unlock_irqrestore(&vtrl_route_lock, flags);
	return route;
}

/* At module unload, when no device is left to learn or look up. */
void vtrl_free_routes(void)
{
	struct radix_tree_iter iter;
	unsigned long flags;
	void __rcu **slot;

	spin_lock_irqsave(&vtrl_route_lock, flags);
	radix_tree_for_each_slot(slot, &vtrl_routes, &iter, 0) {
		kfree(radix_tree_deref_slot_protected(slot, &vtrl_route_lock));
		radix_tree_iter_delete(&vtrl_routes, &iter, slot);
	}
	vtrl_route_count = 0;
	spin_unlock_irqrestore(&vtrl_route_lock, flags);
}

static void fabeth_put24(u8 *p, u32 v)
{
	// Little-endian 24-bit field: 0x123456 is stored as 56 34 12, and fabeth_get24 reads it back.
	p[0] = v;
	p[1] = v >> 8;
	p[2] = v >> 16;
}

static u32 fabeth_get24(const u8 *p)
{
	return p[0] | p[1] << 8 | p[2] << 16;
}

/* Fills the 18 bytes in front of skb->data, which the caller reserved. */
void fabeth_build_header(struct fabeth_priv *priv, struct sk_buff *skb)
{
	struct fabeth_hdr *hdr = (void *)(skb->data - FABETH_HDR_LEN);
	u64 dst = fabeth_mac_key(skb->data);
	struct vtrl_routes *found, route;
	// These defaults address every node; they go out for group destinations and for unknown ones
	// outside this device's OUI.
	u32 dst_addr = 0xffffff;
	u8 src_ep = 0xff, dst_ep = 0xff;

	memset(hdr, 0, sizeof(*hdr));
	fabeth_put24(hdr->src_addr, fabeth_key_tag(priv->mac_key));
	hdr->length = cpu_to_le16(skb->len);

	/* group addresses go to every node, without a lookup */
	if (!(dst & 1)) {
		found = vtrl_lookup_route(&dst);
		if (found) {
			vtrl_route_copy(&route, found);
			src_ep = route.local_tag;
			dst_addr = route.gateway_addr;
			dst_ep = route.gateway_tag;
		} else if (fabeth_key_oui(dst) ==
			   fabeth_key_oui(priv->mac_key)) {
			dev_info_ratelimited(
				&priv->pdev->dev,
				"MM2S vtrl_lookup_route unknown %.12llx -> ?\n",
				fabeth_key_to_u64(dst));
			// An unknown destination with this device's OUI goes straight to the address its key
			// carries, endpoint 0.
			dst_addr = fabeth_key_tag(dst);
			dst_ep = 0;
		}
	}

	hdr->src_ep = src_ep;
	fabeth_put24(hdr->dst_addr, dst_addr);
	hdr->dst_ep = dst_ep;
}

// Learns a route for the frame's source MAC: the sender's fabric address and tags, so frames to it
// go back the way it came.
void fabeth_learn(struct fabeth_priv *priv, const struct fabeth_hdr *hdr,
		  const u8 *frame)
{
	u64 src = fabeth_mac_key(frame + ETH_ALEN);
	u32 src_addr = fabeth_get24(hdr->src_addr);
	struct vtrl_routes route = {
		.local_tag = hdr->local_tag,
		.gateway_tag = hdr->gateway_tag,
		.gateway_addr = src_addr,
	};

	vtrl_stash_route(&src, &route);

	/* only a frame relayed by a gateway tells about the gateway */
	if (src_addr == fabeth_key_tag(src))
		return;
	// A sender whose address differs from the tag in its own key came through a gateway; its
	// values become what the sysfs node shows.
	WRITE_ONCE(priv->last_local_tag, hdr->local_tag);
	WRITE_ONCE(priv->last_gateway_addr, src_addr);
	WRITE_ONCE(priv->last_gateway_tag, hdr->gateway_tag);
	WRITE_ONCE(priv->last_gateway_ep, hdr->src_ep);
}

struct fabeth_kobj {
	struct kobject kobj;
	struct fabeth_priv *priv;
};

static struct fabeth_priv *to_fabeth(struct kobject *kobj)
{
	return container_of(kobj, struct fabeth_kobj, kobj)->priv;
}

// Prints eight hex digits, e.g. 0x00001234.
static ssize_t fabeth_attr_show(const u32 *value, char *buf)
{
	return sprintf(buf, "0x%.8x\n", READ_ONCE(*value));
}

static ssize_t fabeth_attr_store(u32 *value, const char *buf, size_t count)
{
	int v;

	if (sscanf(buf, "%d", &v) != 1)
		return -EINVAL;
	WRITE_ONCE(*value, v);
	return count;
}

// Generates show and store callbacks and the kobj_attribute for one u32 field of fabeth_priv,
// named after the field and reached through the kobject's container.
#define FABETH_ATTR(_name)                                                     \
	static ssize_t _name##_show(struct kobject *kobj,                      \
				    struct kobj_attribute *attr, char *buf)    \
	{                                                                      \
		return fabeth_attr_show(&to_fabeth(kobj)->_name, buf);         \
	}                                                                      \
	static ssize_t _name##_store(struct kobject *kobj,                     \
				     struct kobj_attribute *attr,              \
				     const char *buf, size_t count)            \
	{                                                                      \
		return fabeth_attr_store(&to_fabeth(kobj)->_name, buf, count); \
	}                                                                      \
	static struct kobj_attribute _name##_attr =                            \
		__ATTR(_name, 0444, _name##_show, _name##_store)

FABETH_ATTR(last_local_tag);
FABETH_ATTR(last_gateway_addr);
FABETH_ATTR(last_gateway_tag);
FABETH_ATTR(last_gateway_ep);

static struct attribute *fabeth_attrs[] = {
	&last_local_tag_attr.attr,
	&last_gateway_addr_attr.attr,
	&last_gateway_tag_attr.attr,
	&last_gateway_ep_attr.attr,
	NULL,
};
COMPAT_ATTRIBUTE_GROUPS(fabeth);

// Runs when the last reference goes, from fabeth_unload_sysfs or a failed add, and frees the
// wrapper with its kobject.
static void fabeth_kobj_release(struct kobject *kobj)
{
	kfree(container_of(kobj, struct fabeth_kobj, kobj));
}

static struct kobj_type fabeth_ktype = {
	.release = fabeth_kobj_release,
	.sysfs_ops = &kobj_sysfs_ops,
	COMPAT_KTYPE_ATTRS(fabeth),
};

/* Best effort: without the node the interface works all the same. */
void fabeth_load_sysfs(struct fabeth_priv *priv)
{
	struct fabeth_kobj *fk;

	fk = kzalloc(sizeof(*fk), GFP_KERNEL);
	if (!fk)
		return;
	fk->priv = priv;
	// No parent, so the node appears at the top of sysfs; a second device finds the name taken,
	// fails here and runs without a node.
	if (kobject_init_and_add(&fk->kobj, &fabeth_ktype, NULL, "%s",
				 "fabeth")) {
		kobject_put(&fk->kobj);
		return;
	}
	priv->kobj = &fk->kobj;
}

void fabeth_unload_sysfs(struct fabeth_priv *priv)
{
	if (!priv->kobj)
		return;
	// priv->kobj is set only on success, so a device without a node returns above.
	kobject_put(priv->kobj);
	priv->kobj = NULL;
}
