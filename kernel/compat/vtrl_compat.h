/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The modules are written against the Linux 4.19 driver interfaces. Every
 * place where a later kernel changed one of those interfaces is bridged here,
 * so the driver sources stay in the 4.19 form.
 */
#ifndef VTRL_COMPAT_H
#define VTRL_COMPAT_H

#include <linux/version.h>

/*
 * kobj_type: 5.2 added attribute groups, 5.18 removed the plain attribute
 * list. Both come from the same NAME_attrs array.
 */
#if LINUX_VERSION_CODE < KERNEL_VERSION(5, 2, 0)
#define COMPAT_ATTRIBUTE_GROUPS(_name)
#define COMPAT_KTYPE_ATTRS(_name) .default_attrs = _name##_attrs
#else
#define COMPAT_ATTRIBUTE_GROUPS(_name) ATTRIBUTE_GROUPS(_name)
#define COMPAT_KTYPE_ATTRS(_name)      .default_groups = _name##_groups
#endif

/* tty_operations.write_room returns unsigned int since 5.14. */
#if LINUX_VERSION_CODE < KERNEL_VERSION(5, 14, 0)
#define compat_write_room_t int
#else
#define compat_write_room_t unsigned int
#endif

/*
 * Up to 5.14 a driver may point dev_addr at its own storage, which the stack
 * (eth_mac_addr) then updates in place. From 5.15 the core owns the address:
 * it is handed over with eth_hw_addr_set() and copied back before use.
 */
#if LINUX_VERSION_CODE < KERNEL_VERSION(5, 15, 0)
#define compat_bind_dev_addr(_ndev, _addr) ((_ndev)->dev_addr = (_addr))
#define compat_sync_dev_addr(_ndev, _addr) \
	do {                               \
	} while (0)
#else
#define compat_bind_dev_addr(_ndev, _addr) eth_hw_addr_set(_ndev, _addr)
#define compat_sync_dev_addr(_ndev, _addr) \
	ether_addr_copy(_addr, (_ndev)->dev_addr)
#endif

#endif /* VTRL_COMPAT_H */
