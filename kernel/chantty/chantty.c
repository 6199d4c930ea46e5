// SPDX-License-Identifier: GPL-2.0
/*
 * chantty: a serial console for every node on every chain. The fabric
 * multiplexes up to 8 chains of 16 nodes through one 32-bit data register;
 * each chain is a tty driver "ch<chain>_tty" with one line per node.
 */

#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/spinlock.h>
#include <linux/timer.h>
#include <linux/tty.h>
#include <linux/tty_driver.h>
#include <linux/tty_flip.h>

#include "vtrl_compat.h"

#define CHANTTY_MAX_CHAINS 8
#define CHANTTY_LINES	   16
#define CHANTTY_ROOM	   32
#define CHANTTY_IRQ_READS  512

#define CON_RX_VALID BIT(31)
#define CON_TX_READY BIT(30)

struct chantty_port {
	struct tty_port port;
	unsigned int open_count;
	bool tx_waiting;
};

struct chantty {
	struct platform_device *pdev;
	void __iomem *regs;
	u32 control_ofs;
	u32 num_chains;
	struct tty_driver *drivers[CHANTTY_MAX_CHAINS];
	char names[CHANTTY_MAX_CHAINS][32];
	/* per chain: a tty_port ends in a flexible buffer, so no 2-D array */
	struct chantty_port *ports[CHANTTY_MAX_CHAINS];
	spinlock_t lock;
	int irq;
	u32 registered;
	/* wakes writers that found the fabric busy */
	struct timer_list tx_timer;
};

static struct chantty_port *chantty_port_of(struct tty_struct *tty, u32 *chain)
{
	struct chantty *ct = tty->driver->driver_state;
	u32 i;

	for (i = 0; i < ct->num_chains; i++) {
		if (ct->drivers[i] == tty->driver) {
			*chain = i;
			return &ct->ports[i][tty->index];
		}
	}
	return NULL;
}

/* Called with the lock held. */
static void chantty_receive(struct chantty *ct, u32 val)
{
	u32 chain = (val >> 16) & 0xff;
	u32 node = (val >> 8) & 0xff;
	struct chantty_port *cp;

	if (chain >= ct->num_chains || node >= CHANTTY_LINES)
		return;
	cp = &ct->ports[chain][node];
	if (!cp->open_count)
		return;
	tty_insert_flip_char(&cp->port, val & 0xff, TTY_NORMAL);
	tty_flip_buffer_push(&cp->port);
}

/* Every read takes one byte from the fabric. Called with the lock held. */
static u32 chantty_read(struct chantty *ct)
{
	u32 val = ioread32(ct->regs + ct->control_ofs);

	rmb();
	if (val & CON_RX_VALID)
		chantty_receive(ct, val);
	return val;
}

static irqreturn_t chantty_irq(int irq, void *cookie)
{
	struct chantty *ct = cookie;
	unsigned long flags;
	int reads = 0;

	spin_lock_irqsave(&ct->lock, flags);
	while (reads++ < CHANTTY_IRQ_READS && (chantty_read(ct) & CON_RX_VALID))
		;
	spin_unlock_irqrestore(&ct->lock, flags);
	return IRQ_HANDLED;
}

static int chantty_open(struct tty_struct *tty, struct file *filp)
{
	struct chantty *ct = tty->driver->driver_state;
	struct chantty_port *cp;
	unsigned long flags;
	u32 chain;

	cp = chantty_port_of(tty, &chain);
	if (!cp)
		return -ENODEV;
	spin_lock_irqsave(&ct->lock, flags);
	cp->open_count++;
	spin_unlock_irqrestore(&ct->lock, flags);
	tty_port_tty_set(&cp->port, tty);
	return 0;
}

static void chantty_close(struct tty_struct *tty, struct file *filp)
{
	struct chantty *ct = tty->driver->driver_state;
	struct chantty_port *cp;
	unsigned long flags;
	bool last;
	u32 chain;

	cp = chantty_port_of(tty, &chain);
	if (!cp)
		return;
	/* a hangup closes once more than the files opened */
	spin_lock_irqsave(&ct->lock, flags);
	if (cp->open_count)
		cp->open_count--;
	last = !cp->open_count;
	spin_unlock_irqrestore(&ct->lock, flags);
	if (last)
		tty_port_tty_set(&cp->port, NULL);
}

/*
 * Bit 30 is the fabric's transmit-ready flag; bit 31 only says that the read
 * carried a received byte. Writing on bit 31 alone could overrun a full
 * transmit side and lose the byte, while waiting for bit 30 costs at most a
 * retry, so a byte goes out only when bit 30 is set.
 */
static int chantty_write(struct tty_struct *tty, const unsigned char *buf,
			 int count)
{
	struct chantty *ct = tty->driver->driver_state;
	struct chantty_port *cp;
	unsigned long flags;
	u32 chain;
	int sent;

	cp = chantty_port_of(tty, &chain);
	if (!cp)
		return count;

	spin_lock_irqsave(&ct->lock, flags);
	for (sent = 0; sent < count; sent++) {
		if (!(chantty_read(ct) & CON_TX_READY))
			break;
		wmb();
		iowrite32(chain << 16 | tty->index << 8 | buf[sent],
			  ct->regs + ct->control_ofs);
	}
	/* the line discipline waits for a wakeup before it offers the rest */
	if (sent < count && !cp->tx_waiting) {
		cp->tx_waiting = true;
		mod_timer(&ct->tx_timer, jiffies + 1);
	}
	spin_unlock_irqrestore(&ct->lock, flags);
	return sent;
}

static compat_write_room_t chantty_write_room(struct tty_struct *tty)
{
	return CHANTTY_ROOM;
}

static const struct tty_operations chantty_serial_ops = {
	.open = chantty_open,
	.close = chantty_close,
	.write = chantty_write,
	.write_room = chantty_write_room,
};

static void chantty_tx_retry(struct timer_list *t)
{
	struct chantty *ct = from_timer(ct, t, tx_timer);
	struct chantty_port *cp;
	unsigned long flags;
	bool waiting;
	u32 chain, line;

	for (chain = 0; chain < ct->num_chains; chain++) {
		for (line = 0; line < CHANTTY_LINES; line++) {
			cp = &ct->ports[chain][line];
			spin_lock_irqsave(&ct->lock, flags);
			waiting = cp->tx_waiting;
			cp->tx_waiting = false;
			spin_unlock_irqrestore(&ct->lock, flags);
			/* outside the lock: the wakeup may write again */
			if (waiting)
				tty_port_tty_wakeup(&cp->port);
		}
	}
}

static int chantty_add_chain(struct chantty *ct, u32 chain)
{
	struct tty_driver *drv;
	u32 line;
	int ret;

	ct->ports[chain] = devm_kcalloc(&ct->pdev->dev, CHANTTY_LINES,
					sizeof(*ct->ports[chain]), GFP_KERNEL);
	if (!ct->ports[chain])
		return -ENOMEM;
	snprintf(ct->names[chain], sizeof(ct->names[chain]), "ch%u_tty", chain);
	drv = tty_alloc_driver(CHANTTY_LINES,
			       TTY_DRIVER_RESET_TERMIOS | TTY_DRIVER_REAL_RAW);
	if (IS_ERR(drv))
		return PTR_ERR(drv);

	drv->driver_name = "chantty";
	drv->name = ct->names[chain];
	drv->type = TTY_DRIVER_TYPE_SERIAL;
	drv->subtype = SERIAL_TYPE_NORMAL;
	drv->init_termios = tty_std_termios;
	drv->driver_state = ct;
	tty_set_operations(drv, &chantty_serial_ops);
	for (line = 0; line < CHANTTY_LINES; line++) {
		tty_port_init(&ct->ports[chain][line].port);
		tty_port_link_device(&ct->ports[chain][line].port, drv, line);
	}
	ct->drivers[chain] = drv;

	ret = tty_register_driver(drv);
	if (ret) {
		dev_err(&ct->pdev->dev, "Failed to register tty driver\n");
		return ret;
	}
	ct->registered |= BIT(chain);
	return 0;
}

static void chantty_remove_chains(struct chantty *ct)
{
	u32 chain, line;

	for (chain = 0; chain < CHANTTY_MAX_CHAINS; chain++) {
		if (!ct->drivers[chain])
			continue;
		if (ct->registered & BIT(chain))
			tty_unregister_driver(ct->drivers[chain]);
		for (line = 0; line < CHANTTY_LINES; line++)
			tty_port_destroy(&ct->ports[chain][line].port);
		tty_driver_kref_put(ct->drivers[chain]);
		ct->drivers[chain] = NULL;
	}
	ct->registered = 0;
}

static int chantty_map(struct chantty *ct, struct resource *res)
{
	struct device *dev = &ct->pdev->dev;

	ct->regs = devm_ioremap_resource(dev, res);
	if (IS_ERR(ct->regs)) {
		dev_err(dev, "Failed to map the register space!\n");
		return PTR_ERR(ct->regs);
	}
	if (of_property_read_u32(dev->of_node, "control_ofs",
				 &ct->control_ofs) ||
	    ct->control_ofs % 4 || ct->control_ofs >= resource_size(res) ||
	    resource_size(res) - ct->control_ofs < 4) {
		dev_err(dev, "Failed to extract control addr offset!\n");
		return -EINVAL;
	}
	return 0;
}

static int chantty_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct resource *res;
	struct chantty *ct;
	u32 num_chains, i;
	int irq, ret;

	dev_notice(dev, "Initialize virtual TTY...\n");
	res = platform_get_resource(pdev, IORESOURCE_MEM, 0);
	if (!res) {
		dev_err(dev, "Error extracting register space\n");
		return -EINVAL;
	}
	irq = platform_get_irq(pdev, 0);
	if (irq < 0) {
		dev_err(dev, "Error extracting interrupts\n");
		return irq;
	}
	if (of_property_read_u32(dev->of_node, "num_chains", &num_chains) ||
	    num_chains > CHANTTY_MAX_CHAINS) {
		dev_err(dev, "Error extracting number of chains\n");
		return -EINVAL;
	}

	ct = devm_kzalloc(dev, sizeof(*ct), GFP_KERNEL);
	if (!ct)
		return -ENOMEM;
	ct->pdev = pdev;
	ct->num_chains = num_chains;
	/* ready before the first tty can be opened */
	spin_lock_init(&ct->lock);
	timer_setup(&ct->tx_timer, chantty_tx_retry, 0);
	platform_set_drvdata(pdev, ct);
	ret = chantty_map(ct, res);
	if (ret)
		return ret;

	for (i = 0; i < num_chains; i++) {
		ret = chantty_add_chain(ct, i);
		if (ret)
			goto err_remove_chains;
	}

	dev_info(dev, "IRQ = %d\n", irq);
	ret = irq ? devm_request_irq(dev, irq, chantty_irq, IRQF_SHARED,
				     "chantty", ct) :
		    -ENXIO;
	if (ret) {
		dev_err(dev, "Failed to map IRQ\n");
		goto err_remove_chains;
	}
	ct->irq = irq;
	return 0;

err_remove_chains:
	chantty_remove_chains(ct);
	return ret;
}

static int chantty_remove(struct platform_device *pdev)
{
	struct chantty *ct = platform_get_drvdata(pdev);

	dev_notice(&pdev->dev, "Cleanup virtual TTY...\n");
	/* before the ports go: the handler writes into them */
	devm_free_irq(&pdev->dev, ct->irq, ct);
	del_timer_sync(&ct->tx_timer);
	chantty_remove_chains(ct);
	return 0;
}

static const struct of_device_id chantty_dt_ids[] = {
	{ .compatible = "vtrl,virt-tty" },
	{ /* sentinel */ }
};
MODULE_DEVICE_TABLE(of, chantty_dt_ids);

static struct platform_driver chantty_driver = {
	.probe = chantty_probe,
	.remove = chantty_remove,
	.driver = {
		.name = "chantty",
		.of_match_table = chantty_dt_ids,
		/* open ttys keep the module, not the device: no manual unbind */
		.suppress_bind_attrs = true,
	},
};
module_platform_driver(chantty_driver);

MODULE_ALIAS("platform:chantty");
MODULE_DESCRIPTION("Serial consoles of the chain nodes");
MODULE_LICENSE("GPL");
