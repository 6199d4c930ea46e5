#!/usr/bin/env python3
"""The status page in headless Chromium, driven over its DevTools pipe.

Serves the page and the documents that fabricmon -l wrote (the status_docs
fixture) from a loopback HTTP server, then checks that the page shows the
documents' values, that the fault count stands out, that it fits a phone,
and that an old, broken or missing document is shown as stale. Leaves a
screenshot in the artefact directory.

Usage: page_test.py WEB_DIR FIXTURE_DIR ARTEFACT_DIR
"""
import base64
import functools
import http.server
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

web_dir, fixture, artefacts = sys.argv[1:4]


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Browser:
    """Chromium with --remote-debugging-pipe: JSON messages ended by NUL on
    descriptors 3 (to it) and 4 (from it)."""

    def __init__(self, profile):
        exe = shutil.which("chromium") or fail("chromium is missing (scripts/bootstrap.sh installs it)")
        to_r, self.to_w = os.pipe()
        self.from_r, from_w = os.pipe()
        os.set_inheritable(to_r, True)
        os.set_inheritable(from_w, True)
        args = [exe, "--headless", "--remote-debugging-pipe", "--user-data-dir=" + profile, "--no-first-run",
                "--disable-gpu", "--disable-extensions", "--disable-background-networking", "--disable-sync",
                "--hide-scrollbars", "--mute-audio"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        args.append("about:blank")

        def fds():
            # Out of the way first: either end may sit on 3 or 4 already.
            r, w = os.dup(to_r), os.dup(from_w)
            os.dup2(r, 3)
            os.dup2(w, 4)

        # Descriptors 3 and 4 are kept open across the exec; the rest close.
        self.proc = subprocess.Popen(args, preexec_fn=fds, pass_fds=(3, 4), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_r)
        os.close(from_w)
        self.buf = b""
        self.next_id = 0
        self.session = None
        targets = self.call("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", targetId=page["targetId"], flatten=True)["sessionId"]
        self.call("Page.enable")

    def call(self, method, timeout=15, **params):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params}
        if self.session and not method.startswith("Target."):
            msg["sessionId"] = self.session
        os.write(self.to_w, json.dumps(msg).encode() + b"\0")
        end = time.time() + timeout
        while time.time() < end:
            while b"\0" in self.buf:
                raw, self.buf = self.buf.split(b"\0", 1)
                reply = json.loads(raw)
                if reply.get("id") == self.next_id:
                    if "error" in reply:
                        fail(f"{method}: {reply['error']}")
                    return reply.get("result", {})
            r, _, _ = select.select([self.from_r], [], [], max(0.0, end - time.time()))
            if r:
                chunk = os.read(self.from_r, 1 << 20)
                if not chunk:
                    fail(f"chromium ended during {method}")
                self.buf += chunk
        fail(f"no answer to {method} in {timeout} s")

    def eval(self, expr):
        r = self.call("Runtime.evaluate", expression=expr, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in r:
            fail(f"{expr}: {r['exceptionDetails']}")
        return r["result"].get("value")

    def wait(self, expr, what, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            # The page may still be loading: no element yet is "not yet".
            if self.eval(f"(() => {{ try {{ return {expr}; }} catch (e) {{ return false; }} }})()"):
                return
            time.sleep(0.1)
        state = self.eval("document.getElementById('state').textContent")
        fail(f"{what} (page state: {state})")

    def close(self):
        self.proc.kill()
        self.proc.wait()
        os.close(self.to_w)
        os.close(self.from_r)


def main():
    tmp = tempfile.mkdtemp()
    served = os.path.join(tmp, "www")
    os.makedirs(served)
    for f in ("index.html", "zerin.js", "zerin.css"):
        shutil.copy(os.path.join(web_dir, f), served)
    for f in ("status.json", "web_status.json"):
        shutil.copy(os.path.join(fixture, f), served)
    web = json.load(open(os.path.join(fixture, "web_status.json")))
    status = json.load(open(os.path.join(fixture, "status.json")))

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=served))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/"
    browser = None
    try:
        browser = Browser(os.path.join(tmp, "profile"))
        browser.call("Emulation.setDeviceMetricsOverride", width=1280, height=900, deviceScaleFactor=1, mobile=False)
        browser.call("Page.navigate", url=url)
        browser.wait("document.getElementById('state').className === 'state live'", "the page never went live")

        # Every display cell on the page holds the document's text.
        shown = browser.eval("Object.fromEntries([...document.querySelectorAll('[data-key]')]"
                             ".map(e => [e.dataset.key, e.textContent]))")
        bad = []
        for key, cell in web.items():
            if key in shown and "text" in cell:
                want = cell["text"] or "–"
                got = shown[key] if not key.endswith("_fail_cnt") else shown[key].split(": ", 1)[1]
                if got != want:
                    bad.append(f"{key}: page {got!r}, document {want!r}")
            if key in shown and "link" in cell and shown[key] != ("up" if cell["link"] else "down"):
                bad.append(f"{key}: page {shown[key]!r}, document {cell}")
        for key in ("xg0_mfg", "xg0_info", "xg0_rx_pkt_rate", "xg1_mfg", "ch0_mfg", "ch0_info", "aurora0_link",
                    "ch0_gt_locked", "SOM_12P0_volts", "MAIN_fault", "MAIN_watts", "ps_temp", "hub_power",
                    "fpga_version", "cpld_version", "pwr_ctrl_ch_1_fail_cnt", "clkLock"):
            if key not in shown:
                bad.append(f"{key} is not on the page")
        for k in ("serial", "model", "revision", "label"):
            if shown.get("config." + k) != status["config"][k]:
                bad.append(f"config.{k}: page {shown.get('config.' + k)!r}, document {status['config'][k]!r}")
        if browser.eval("document.title") != status["config"]["label"]:
            bad.append("the title is not the hub's label")
        if bad:
            fail("\n".join(bad))

        # The counted fault stands out; a healthy value does not.
        look = browser.eval("""(() => {
            const f = document.querySelector('[data-key=pwr_ctrl_ch_1_fail_cnt]');
            const ok = document.querySelector('[data-key=xg0_mfg]');
            return {fault: f.className, bg: getComputedStyle(f).backgroundColor,
                    ok: ok.className, okbg: getComputedStyle(ok).backgroundColor};
        })()""")
        if "fault" not in look["fault"] or look["bg"] != "rgb(198, 40, 40)":
            fail(f"the fault count does not stand out: {look}")
        if "fault" in look["ok"] or look["okbg"] == look["bg"]:
            fail(f"a healthy value looks like a fault: {look}")

        # A phone: nothing wider than the screen but the tables' own scroll areas.
        browser.call("Emulation.setDeviceMetricsOverride", width=390, height=844, deviceScaleFactor=2, mobile=True)
        browser.wait("document.documentElement.scrollWidth <= 390", "the page is wider than a phone", 5)
        height = browser.eval("document.documentElement.scrollHeight")
        browser.call("Emulation.setDeviceMetricsOverride", width=390, height=min(height, 4000), deviceScaleFactor=2,
                     mobile=True)
        time.sleep(0.3)
        shot = browser.call("Page.captureScreenshot", format="png")["data"]
        os.makedirs(artefacts, exist_ok=True)
        path = os.path.join(artefacts, "status-page.png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot))
        print("screenshot:", path)
        browser.call("Emulation.setDeviceMetricsOverride", width=1280, height=900, deviceScaleFactor=1, mobile=False)

        # Stale: a document that stopped changing, a broken one, none at all.
        doc = os.path.join(served, "web_status.json")
        old = time.time() - 60
        os.utime(doc, (old, old))
        browser.wait("document.getElementById('state').className === 'state stale' && "
                     "document.getElementById('state').textContent.startsWith('stale: not updated for')",
                     "an old document is not shown as stale")
        text = open(os.path.join(fixture, "web_status.json")).read()
        with open(doc, "w") as f:
            f.write(text[: len(text) // 2])  # half written
        browser.wait("document.getElementById('state').textContent === 'stale: web_status.json: not JSON'",
                     "a half-written document is not shown")
        if browser.eval("document.body.classList.contains('stale')") is not True:
            fail("the page does not grey out the old values")
        os.remove(doc)
        browser.wait("document.getElementById('state').textContent === 'stale: web_status.json: HTTP 404'",
                     "a missing document is not shown")
        shutil.copy(os.path.join(fixture, "web_status.json"), doc)
        os.utime(doc)
        browser.wait("document.getElementById('state').className === 'state live'", "the page does not recover")
        print("page: ok")
    finally:
        if browser:
            browser.close()
        server.shutdown()
        server.server_close()
        shutil.rmtree(tmp, ignore_errors=True)


main()
