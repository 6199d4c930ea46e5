// The hub's status page: web_status.json (display cells) and status.json
// (identity) from this directory, read every second. Everything from the
// documents goes into the page as text, never as markup.
'use strict';

// fabricmon rewrites the documents about every 1.3 s: older than this, or
// unchanged for as long, they are stale.
const STALE_AFTER_S = 5;
const PERIOD_MS = 1000;

let lastText = null;
let lastChange = Date.now();

function el(tag, text, cls) {
	const e = document.createElement(tag);
	if (text !== undefined && text !== null)
		e.textContent = String(text);
	if (cls)
		e.className = cls;
	return e;
}

function textOf(cell) {
	if (cell && typeof cell === 'object' && typeof cell.text === 'string')
		return cell.text;
	return '';
}

// A cell of the display document as a table cell or value, with the key it
// came from so that it can be found again.
function cellEl(tag, web, key, cls) {
	const cell = web[key];
	let text = textOf(cell), c = cls || '';
	if (cell && typeof cell === 'object' && 'link' in cell) {
		text = cell.link ? 'up' : 'down';
		c += cell.link ? ' up' : ' down';
	}
	const e = el(tag, text === '' ? '–' : text, c.trim());
	e.dataset.key = key;
	return e;
}

function count(text) {
	const n = parseInt(text, 10);
	return Number.isFinite(n) ? n : 0;
}

function table(id, head, rows) {
	const t = document.getElementById(id);
	t.replaceChildren();
	const tr = el('tr');
	head.forEach((h) => tr.append(el('th', h)));
	t.append(tr);
	rows.forEach((r) => t.append(r));
}

function row(cells) {
	const tr = el('tr');
	cells.forEach((c) => tr.append(c));
	return tr;
}

// An error counter other than 0 is worth a look.
function errorCell(web, key) {
	return cellEl('td', web, key, count(textOf(web[key])) > 0 ? 'warn' : '');
}

function pairs(id, list) {
	const dl = document.getElementById(id);
	dl.replaceChildren();
	list.forEach(([label, value]) => {
		dl.append(el('dt', label));
		dl.append(value instanceof Node ? value : el('dd', value));
	});
}

function renderPorts(web) {
	const rows = [];
	for (let i = 0; `xg${i}_link` in web; i++) {
		rows.push(row([el('td', `XG${i}`), cellEl('td', web, `xg${i}_link`), cellEl('td', web, `xg${i}_mfg`),
			cellEl('td', web, `xg${i}_info`), cellEl('td', web, `xg${i}_rx_pkt_rate`),
			cellEl('td', web, `xg${i}_tx_pkt_rate`), cellEl('td', web, `xg${i}_rx_packets`),
			cellEl('td', web, `xg${i}_tx_packets`), errorCell(web, `xg${i}_crc_errors`),
			errorCell(web, `xg${i}_rx_errors`), errorCell(web, `xg${i}_overflows`),
			cellEl('td', web, `xg${i}_evt_count`), cellEl('td', web, `xg${i}_clock_rate`)]));
	}
	table('ports', ['port', 'link', 'module', 'diagnostics', 'rx rate', 'tx rate', 'rx', 'tx', 'crc err',
		'rx err', 'overflows', 'events', 'clock'], rows);
}

function renderChains(web) {
	const rows = [];
	for (let c = 0; `aurora${c}_link` in web; c++) {
		const lanes = [2 * c, 2 * c + 1].map((s) => {
			const d = el('td');
			d.append(cellEl('span', web, `ch${s}_link`), el('span', ' '), cellEl('span', web, `ch${s}_mfg`),
				el('span', ' '), cellEl('span', web, `ch${s}_info`));
			return d;
		});
		const gt = textOf(web[`ch${c}_gt_locked`]);
		rows.push(row([el('td', `CH${c}`), cellEl('td', web, `aurora${c}_link`),
			cellEl('td', web, `ch${c}_gt_locked`, gt === 'Lock' ? 'up' : 'down'), ...lanes,
			cellEl('td', web, `ch${c}_rx_pkt_rate`), cellEl('td', web, `ch${c}_tx_pkt_rate`),
			cellEl('td', web, `ch${c}_rx_packets`), cellEl('td', web, `ch${c}_tx_packets`),
			errorCell(web, `ch${c}_rx_err_count`), errorCell(web, `ch${c}_rx_crc_err_count`),
			errorCell(web, `ch${c}_rx_soft_err_count`), errorCell(web, `ch${c}_rx_hard_err_count`),
			errorCell(web, `ch${c}_rx_overflows`), cellEl('td', web, `ch${c}_evt_count`),
			cellEl('td', web, `ch${c}_clock_rate`)]));
	}
	table('chains', ['chain', 'link', 'GT', 'slot A', 'slot B', 'rx rate', 'tx rate', 'rx', 'tx', 'errors',
		'crc', 'soft', 'hard', 'overflows', 'events', 'clock'], rows);
}

function renderPower(web) {
	const rails = Object.keys(web).filter((k) => k.endsWith('_volts') && `${k.slice(0, -6)}_mamps` in web)
		.map((k) => k.slice(0, -6));
	table('rails', ['rail', 'volts', 'current', 'power'], rails.map((r) => row([el('td', r),
		cellEl('td', web, `${r}_volts`), cellEl('td', web, `${r}_mamps`), cellEl('td', web, `${r}_watts`)])));
	const hs = ['MAIN', 'CH1', 'CH2', 'CH3', 'CH4', 'CH5', 'CH6'].filter((n) => `${n}_status` in web);
	table('hotswap', ['hot-swap', 'state', 'volts', 'current', 'power', 'peak'], hs.map((n) => {
		const st = web[`${n}_status`] && web[`${n}_status`].stat;
		return row([el('td', n), cellEl('td', web, `${n}_fault`, st === 0 ? 'up' : 'fault'),
			cellEl('td', web, `${n}_volts`), cellEl('td', web, `${n}_amps`), cellEl('td', web, `${n}_watts`),
			cellEl('td', web, `${n}_maxw`)]);
	}));
}

function renderFaults(web) {
	const box = document.getElementById('faults');
	box.replaceChildren();
	const keys = Object.keys(web).filter((k) => k.endsWith('_fail_cnt')).sort();
	if (!keys.length)
		box.append(el('span', 'no counts from the watchdog', 'none'));
	keys.forEach((k) => {
		const n = count(textOf(web[k]));
		const s = el('span', `${k.replace(/_fail_cnt$/, '')}: ${textOf(web[k])}`, n > 0 ? 'count fault' : 'count');
		s.dataset.key = k;
		box.append(s);
	});
}

function renderBoard(web) {
	const lock = web.clkLock && web.clkLock.lock;
	const dd = (key, cls) => cellEl('dd', web, key, cls);
	const lockEl = el('dd', lock ? 'locked' : 'NOT LOCKED', lock ? 'up' : 'fault');
	lockEl.dataset.key = 'clkLock';
	pairs('board', [
		['PS die', dd('ps_temp')], ['PL die', dd('pl_temp')], ['board', dd('hub_temperature')],
		['humidity', dd('hub_humidity')], ['clock lock', lockEl], ['system clock', dd('sys_clock_rate')],
		['XG reference', dd('xg_ref_clock_rate')], ['chain reference', dd('ch_ref_clock_rate')],
		['clay reference', dd('clay_ref_clock_rate')], ['power', dd('hub_power')],
		['supply', dd('power_mode')], ['CPLD state', dd('cpld_state')], ['CPLD count', dd('cpld_count')],
	]);
}

function renderIdentity(web, status) {
	const cfg = status && status.config && typeof status.config === 'object' ? status.config : {};
	const field = (k) => (typeof cfg[k] === 'string' ? cfg[k] : '–');
	const idEl = (k) => {
		const e = el('dd', field(k));
		e.dataset.key = `config.${k}`;
		return e;
	};
	pairs('identity', [
		['serial', idEl('serial')], ['model', idEl('model')], ['revision', idEl('revision')],
		['label', idEl('label')], ['hardware', cellEl('dd', web, 'hub_hw_rev')],
		['FPGA', cellEl('dd', web, 'fpga_version')], ['CPLD', cellEl('dd', web, 'cpld_version')],
	]);
	const label = typeof cfg.label === 'string' && cfg.label ? cfg.label : 'Zerin hub';
	document.getElementById('title').textContent = label;
	document.title = label;
}

function showState(stale, text) {
	const s = document.getElementById('state');
	s.textContent = text;
	s.className = stale ? 'state stale' : 'state live';
	document.body.classList.toggle('stale', stale);
}

// A document, and its age by the server's clock when it says both.
async function fetchDoc(name) {
	const r = await fetch(name, { cache: 'no-store' });
	if (!r.ok)
		throw new Error(`${name}: HTTP ${r.status}`);
	const text = await r.text();
	let doc;
	try {
		doc = JSON.parse(text);
	} catch (e) {
		throw new Error(`${name}: ${text ? 'not JSON' : 'empty'}`);
	}
	if (!doc || typeof doc !== 'object' || Array.isArray(doc))
		throw new Error(`${name}: not a status document`);
	const date = Date.parse(r.headers.get('Date')), mod = Date.parse(r.headers.get('Last-Modified'));
	return { doc, text, age: Number.isNaN(date) || Number.isNaN(mod) ? null : (date - mod) / 1000 };
}

async function refresh() {
	let web;
	try {
		web = await fetchDoc('web_status.json');
	} catch (e) {
		showState(true, `stale: ${e.message}`);
		return;
	}
	let status = null;
	try {
		status = (await fetchDoc('status.json')).doc;
	} catch (e) {
		status = null; // the identity only; the rest comes from the display document
	}
	if (web.text !== lastText) {
		lastText = web.text;
		lastChange = Date.now();
	}
	const unchanged = (Date.now() - lastChange) / 1000;
	const age = web.age !== null ? web.age : 0;
	try {
		renderIdentity(web.doc, status);
		renderFaults(web.doc);
		renderPorts(web.doc);
		renderChains(web.doc);
		renderPower(web.doc);
		renderBoard(web.doc);
	} catch (e) {
		showState(true, `stale: web_status.json: ${e.message}`);
		return;
	}
	if (age > STALE_AFTER_S || unchanged > 2 * STALE_AFTER_S)
		showState(true, `stale: not updated for ${Math.round(Math.max(age, unchanged))} s`);
	else
		showState(false, 'live');
}

async function loop() {
	await refresh();
	setTimeout(loop, PERIOD_MS);
}
loop();
