"""The bench in a real browser: headless Chromium through chromedriver.

    bench_browser_test.py KKT_BENCH ARTEFACT_DIR

Sells a receipt from the command panel and finds it on the roll with its QR
code, pulls the paper and sees the next receipt refused with the printer's
code, loses the FS answer of a finishing command and reads what the register
answered and what the FS holds, and opens the receipt's archive entry.
Screenshots go to ARTEFACT_DIR; the figures (page load, print-to-roll delay)
are printed at the end."""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_harness import Bench  # noqa: E402

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as EC
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    webdriver = None

PROGRAM, ARTEFACTS = sys.argv[1], sys.argv[2]
RECEIPT = {"kind": "sale",
           "items": [{"name": "Хлеб", "price": "45.90", "quantity": "2", "vat": "10%"},
                     {"name": "Сыр", "price": "120.00", "vat": "20%"}],
           "payments": {"cash": "211.80"}}
PAPER_END = 977  # the printer's code: out of paper


class BrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTEFACTS, exist_ok=True)
        cls.bench = Bench(PROGRAM)
        cls.bench.prepare_day()
        opts = webdriver.ChromeOptions()
        opts.binary_location = "/usr/bin/chromium"
        for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                  "--window-size=1600,1300"):
            opts.add_argument(a)
        cls.profile = tempfile.mkdtemp(prefix="kkt-bench-browser-")
        opts.add_argument("--user-data-dir=" + cls.profile)
        cls.downloads = os.path.join(cls.profile, "downloads")
        opts.add_experimental_option("prefs", {"download.default_directory": cls.downloads,
                                               "download.prompt_for_download": False})
        cls.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
        cls.wait = WebDriverWait(cls.driver, 30)
        cls.driver.get(cls.bench.url)
        cls.wait.until(EC.text_to_be_present_in_element((By.ID, "st-live"), "live"))
        cls.load_ms = cls.driver.execute_script(
            "const n = performance.getEntriesByType('navigation')[0];"
            "return n.loadEventEnd - n.startTime;")

    @classmethod
    def tearDownClass(cls):
        delays = cls.driver.execute_script("return window.benchMetrics.paperDelays")
        cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)
        code, out = cls.bench.stop()
        print("page load: %.0f ms (navigation start to load end)" % cls.load_ms)
        if delays:
            print("printed -> on the roll: median %d ms, max %d ms over %d documents"
                  % (statistics.median(delays), max(delays), len(delays)))
        if code != 0 or os.path.exists(cls.bench.root):
            raise AssertionError("kkt-bench did not stop cleanly (%s): %s" % (code, out))

    def shot(self, name):
        self.driver.save_screenshot(os.path.join(ARTEFACTS, name + ".png"))

    def send_receipt(self, receipt, seconds=30):
        """The command panel: choose receipt, paste the JSON, send; the result box."""
        d = self.driver
        Select(d.find_element(By.ID, "cmd")).select_by_value("receipt")
        box = d.find_element(By.ID, "cmd-input")
        box.clear()
        d.execute_script("arguments[0].value = arguments[1]", box,
                          json.dumps(receipt, ensure_ascii=False, indent=2))
        d.find_element(By.ID, "cmd-send").click()
        WebDriverWait(d, seconds).until(lambda _: d.find_element(By.ID, "cmd-result")
                        .get_attribute("data-outcome") not in ("running", None, ""))
        result = d.find_element(By.ID, "cmd-result")
        return result.get_attribute("data-outcome"), result.get_attribute("data-code"), result

    def last_fd(self):
        return int(self.driver.find_element(By.ID, "fs-last").text)

    def roll_card(self, fd):
        """The card on the roll whose QR code names FD fd."""
        sel = "#roll figure.doc.has-qr[data-qr*='&i=%d&']" % fd
        return self.wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, sel)))

    def test_0_another_page_in_the_browser_cannot_drive_the_bench(self):
        """A page from another origin tries what needs no permission: a
        text/plain fetch, a form post and a JSON fetch (which asks first)."""
        site = tempfile.mkdtemp(prefix="kkt-bench-site-")
        bench = self.bench.url
        with open(os.path.join(site, "attack.html"), "w", encoding="utf-8") as f:
            f.write("""<!doctype html><form id=f method=post action="%sapi/command"
              enctype="text/plain"><input name='{"command":"shift close","x":"' value='"}'></form>
              <script>
              const post = (path, body, type) => fetch("%s" + path, {method: "POST", body,
                mode: type === "application/json" ? "cors" : "no-cors",
                headers: {"Content-Type": type}}).catch(() => null);
              Promise.all([
                post("api/printer", '{"state":"paper-end"}', "text/plain"),
                post("api/usb", '{"attached":false}', "application/json"),
                post("api/fs/faults", '{"effect":"lost"}', "text/plain"),
              ]).then(() => { document.title = "sent"; document.getElementById("f").submit(); });
              </script>""" % (bench, bench))
        server = subprocess.Popen([sys.executable, "-u", "-m", "http.server", "0", "--bind",
                                   "127.0.0.2", "--directory", site],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            port = int(server.stdout.readline().split("port ")[1].split()[0])
            frames = len(self.bench.call("GET", "/api/trace")[1])
            d = self.driver
            d.get("http://127.0.0.2:%d/attack.html" % port)
            WebDriverWait(d, 20).until(lambda _: "attack" not in d.current_url)  # form sent
            status, state = self.bench.call("GET", "/api/state")
            self.assertEqual((state["printer"], state["usb_attached"], state["fs"]["faults"],
                              state["fs"]["shift_open"]), ("ready", True, [], True))
            self.assertEqual(len(self.bench.call("GET", "/api/trace")[1]), frames)
        finally:
            server.kill()
            server.wait()
            shutil.rmtree(site, ignore_errors=True)
            self.driver.get(self.bench.url)
            self.wait.until(EC.text_to_be_present_in_element((By.ID, "st-live"), "live"))

    def test_1_receipt_from_the_panel_reaches_the_roll_with_its_qr_code(self):
        fd_before = self.last_fd()
        outcome, _, result = self.send_receipt(RECEIPT)
        self.assertEqual(outcome, "ok", result.text)
        fd = fd_before + 1
        self.wait.until(EC.text_to_be_present_in_element((By.ID, "fs-last"), str(fd)))
        card = self.roll_card(fd)
        qr = card.get_attribute("data-qr")
        self.assertIn("s=211.80", qr)
        # The picture on the roll carries the same QR code, readable by a scanner.
        img = card.find_element(By.CSS_SELECTOR, "img.paper")
        self.wait.until(lambda _: img.get_attribute("naturalHeight") not in (None, "0"))
        png = os.path.join(ARTEFACTS, "receipt.png")
        with urllib.request.urlopen(img.get_attribute("src")) as r, open(png, "wb") as f:
            f.write(r.read())
        read = subprocess.run(["zbarimg", "--raw", "-q", png], capture_output=True, text=True)
        self.assertEqual(read.stdout.strip(), qr)
        # Text and decoded ESC/POS one click away.
        card.find_element(By.CSS_SELECTOR, "button.show-text").click()
        extra = card.find_element(By.CSS_SELECTOR, "pre.extra")
        self.wait.until(lambda _: "ИТОГ" in extra.text)
        card.find_element(By.CSS_SELECTOR, "button.show-escpos").click()
        self.wait.until(lambda _: "qr_store" in extra.text and "status_query" in extra.text)
        # The host link shows the receipt's finish and its reply by name.
        rows = self.driver.find_elements(By.CSS_SELECTOR, "#trace tbody tr")
        names = [r.find_element(By.CSS_SELECTOR, "td.name").text for r in rows[:12]]
        self.assertIn("Complete the receipt", names)
        self.assertTrue(any(n.startswith("Ok (to 22)") for n in names), names)
        self.shot("1-receipt")

    def test_2_paper_pulled_refuses_the_next_receipt_with_the_printer_code(self):
        d = self.driver
        d.find_element(By.ID, "paper-pull").click()
        self.wait.until(EC.text_to_be_present_in_element((By.ID, "st-printer"), "paper-end"))
        outcome, code, result = self.send_receipt(RECEIPT)
        self.shot("2-paper-end")
        self.assertEqual((outcome, code), ("refused", str(PAPER_END)), result.text)
        self.assertIn("PrinterPaperEnd", result.text)
        d.find_element(By.ID, "paper-load").click()
        self.wait.until(EC.text_to_be_present_in_element((By.ID, "st-printer"), "ready"))
        # The register goes on with the paper back.
        outcome, _, result = self.send_receipt(RECEIPT)
        self.assertEqual(outcome, "ok", result.text)
        self.roll_card(self.last_fd())

    def test_3_lost_answer_of_the_finish_is_settled_with_the_fs(self):
        d = self.driver
        fd_before = self.last_fd()
        Select(d.find_element(By.ID, "fault-command")).select_by_value(str(0x16))
        Select(d.find_element(By.ID, "fault-effect")).select_by_value("lost")
        count = d.find_element(By.ID, "fault-count")
        count.clear()
        count.send_keys("1")
        d.find_element(By.ID, "fault-add").click()
        self.wait.until(EC.text_to_be_present_in_element((By.ID, "fs-faults"), "cmd=0x16"))
        # The register waits out the FS's time for the finish before it asks.
        outcome, _, result = self.send_receipt(RECEIPT, seconds=120)
        self.shot("3-lost-answer")
        # The FS signed it; the register asked the FS and answered success with
        # the signed document's number, and the FS holds no open document.
        self.assertEqual(outcome, "ok", result.text)
        self.assertIn('"fd": %d' % (fd_before + 1), result.text)
        self.wait.until(EC.text_to_be_present_in_element((By.ID, "fs-last"), str(fd_before + 1)))
        self.assertEqual(d.find_element(By.ID, "fs-open").text, "none")
        self.assertEqual(d.find_element(By.ID, "fs-faults").text, "none")
        self.assertIn("lost", d.find_element(By.ID, "fs-log").text)
        self.roll_card(fd_before + 1)

    def test_4_archive_entry_of_the_receipt_shows_its_items(self):
        d = self.driver
        fd = self.last_fd()
        entry = self.wait.until(EC.presence_of_element_located(
            (By.CSS_SELECTOR, "#archive li.entry[data-number='%d'] .entry-head" % fd)))
        self.assertIn("receipt", entry.text)
        entry.click()
        items = self.wait.until(EC.presence_of_all_elements_located(
            (By.CSS_SELECTOR, "#archive li.open tr.tlv[data-tag='1059']")))
        self.assertEqual(len(items), 2)
        names = [c.text for c in d.find_elements(
            By.CSS_SELECTOR, "#archive li.open tr.tlv[data-tag='1030'] td.value")]
        self.assertEqual(names, ["Хлеб", "Сыр"])
        total = d.find_element(By.CSS_SELECTOR,
                               "#archive li.open > table > tbody > tr[data-tag='1020'] td.value")
        self.assertEqual(total.text, "211.80")
        d.execute_script("const li = document.querySelector('#archive li.open');"
                         "li.parentElement.scrollTop = li.offsetTop - li.parentElement.offsetTop;"
                         "window.scrollTo(0, 0);")
        self.shot("4-archive")


    def run_panel(self, command, args="", document=None, seconds=30):
        """Any command from the panel; its outcome."""
        d = self.driver
        Select(d.find_element(By.ID, "cmd")).select_by_value(command)
        d.find_element(By.ID, "cmd-args").clear()
        d.find_element(By.ID, "cmd-args").send_keys(args)
        if document is not None:
            d.execute_script("arguments[0].value = arguments[1]", d.find_element(By.ID, "cmd-input"),
                             json.dumps(document, ensure_ascii=False))
        d.find_element(By.ID, "cmd-send").click()
        WebDriverWait(d, seconds).until(lambda _: d.find_element(By.ID, "cmd-result")
                                        .get_attribute("data-outcome") not in ("running", None, ""))
        return d.find_element(By.ID, "cmd-result").get_attribute("data-outcome")

    def test_5_search_finds_documents_and_one_downloads(self):
        d = self.driver
        fd = self.last_fd()
        # By type and FD: the one receipt; by a text on its paper: every receipt with it.
        Select(d.find_element(By.ID, "doc-type")).select_by_value("receipt")
        d.find_element(By.ID, "doc-fd").send_keys(str(fd))
        d.find_element(By.ID, "doc-find").click()
        rows = self.wait.until(EC.presence_of_all_elements_located(
            (By.CSS_SELECTOR, "#doc-list tr.found")))
        self.assertEqual([r.get_attribute("data-fd") for r in rows], [str(fd)])
        d.find_element(By.ID, "doc-fd").clear()
        Select(d.find_element(By.ID, "doc-type")).select_by_value("")
        d.find_element(By.ID, "doc-text").send_keys("Сыр")
        d.find_element(By.ID, "doc-find").click()
        self.wait.until(lambda _: len(d.find_elements(By.CSS_SELECTOR, "#doc-list tr.found")) >= 3)
        found = {r.get_attribute("data-fd")
                 for r in d.find_elements(By.CSS_SELECTOR, "#doc-list tr.found")}
        self.assertIn(str(fd), found)
        self.assertNotIn("", found)  # the banner and reports hold no Сыр
        d.find_element(By.ID, "doc-text").send_keys("-nowhere")
        d.find_element(By.ID, "doc-find").click()
        self.wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "#doc-list tr.none")))
        # The text of the receipt, downloaded by the browser.
        d.find_element(By.ID, "doc-text").clear()
        d.find_element(By.ID, "doc-fd").send_keys(str(fd))
        d.find_element(By.ID, "doc-find").click()
        row = self.wait.until(EC.presence_of_element_located(
            (By.CSS_SELECTOR, "#doc-list tr.found[data-fd='%d']" % fd)))
        number = row.get_attribute("data-number")
        row.find_element(By.CSS_SELECTOR, "a.dl-text").click()
        path = os.path.join(self.downloads, "document-%s.txt" % number)
        WebDriverWait(d, 20).until(lambda _: os.path.exists(path))
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("ФД %d" % fd, text)
        self.assertIn("211.80", text)
        # The other downloads of the row, each what it says: a PNG, the decoded
        # document, the bytes as received (ending with the cut, ESC i or GS V).
        for kind, looks_right in [("png", lambda b: b.startswith(b"\x89PNG")),
                                  ("json", lambda b: "ИТОГ" in json.loads(b)["text"]),
                                  ("escpos", lambda b: b"\x1bi" in b[-8:] or b"\x1dV" in b[-8:])]:
            href = row.find_element(By.CSS_SELECTOR, "a.dl-" + kind).get_attribute("href")
            with urllib.request.urlopen(href) as r:
                self.assertIn("attachment", r.headers.get("Content-Disposition", ""))
                self.assertTrue(looks_right(r.read()), kind)
        # The card on the roll is numbered by FD.
        caption = self.roll_card(fd).find_element(By.TAG_NAME, "figcaption").text
        self.assertTrue(caption.startswith("FD %d" % fd), caption)

    def test_6_power_cut_keeps_the_fs_and_the_register_goes_on(self):
        d = self.driver
        fd = self.last_fd()
        pid_before = self.kktd_pid()
        cut = d.find_element(By.ID, "power-cut")
        cut.click()
        self.wait.until(lambda _: cut.is_enabled())  # the register printed its start-up banner
        self.assertNotIn(self.kktd_pid(), (None, pid_before))
        self.wait.until(EC.text_to_be_present_in_element((By.ID, "st-register"), "running"))
        self.assertEqual(self.last_fd(), fd)  # the FS was not touched
        self.assertEqual(self.run_panel("status"), "ok")
        outcome, _, result = self.send_receipt(RECEIPT)
        self.assertEqual(outcome, "ok", result.text)
        self.wait.until(EC.text_to_be_present_in_element((By.ID, "fs-last"), str(fd + 1)))
        self.roll_card(fd + 1)
        # History survives a reload, with the FD of each document.
        d.refresh()
        self.wait.until(EC.text_to_be_present_in_element((By.ID, "st-live"), "live"))
        fds = [c.text for c in d.find_elements(By.CSS_SELECTOR, "#history td.fd")]
        self.assertEqual(fds[0], str(fd + 1))
        self.assertIn("cmd=0x16,count=1,lost",
                      [c.text for c in d.find_elements(By.CSS_SELECTOR, "#history td.faults")])
        self.shot("6-power-cut")

    def kktd_pid(self):
        """The kktd running under this bench's root, if any."""
        for p in os.listdir("/proc"):
            try:
                with open("/proc/%s/environ" % p, "rb") as f:
                    env = f.read().split(b"\0")
                with open("/proc/%s/comm" % p) as f:
                    comm = f.read().strip()
            except OSError:
                continue
            if comm == "kktd" and ("KKT_ROOT=" + self.bench.root).encode() in env:
                return int(p)
        return None

    def test_7_plain_page_shows_the_state_in_a_screenshot(self):
        fd = self.last_fd()
        with urllib.request.urlopen(self.bench.url + "plain") as r:
            page = r.read().decode()
        self.assertIn("FD %d" % fd, page)
        self.assertNotIn("<script", page)
        shot = os.path.join(ARTEFACTS, "7-plain.png")
        subprocess.run(["/usr/bin/chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
                        "--user-data-dir=" + os.path.join(self.profile, "plain"),
                        "--window-size=1600,1300", "--screenshot=" + shot,
                        self.bench.url + "plain"], capture_output=True, timeout=60, check=True)
        self.assertGreater(os.path.getsize(shot), 20000)

    def test_8_a_recorded_scenario_replays_headless(self):
        d = self.driver
        reset = d.find_element(By.ID, "register-reset")
        reset.click()
        self.wait.until(lambda _: reset.is_enabled())
        self.wait.until(EC.text_to_be_present_in_element((By.ID, "fs-last"), "none"))
        d.find_element(By.ID, "scenario-new").click()
        with open(os.path.join(HERE, "..", "..", "docs", "examples", "day",
                               "registration.json"), encoding="utf-8") as f:
            registration = json.load(f)
        self.assertEqual(self.run_panel("clock"), "ok")
        self.assertEqual(self.run_panel("serial", "00000000000000012345"), "ok")
        self.assertEqual(self.run_panel("register", document=registration), "ok")
        self.assertEqual(self.run_panel("shift open"), "ok")
        self.assertEqual(self.send_receipt(RECEIPT)[0], "ok")
        d.find_element(By.ID, "paper-pull").click()
        self.wait.until(EC.text_to_be_present_in_element((By.ID, "st-printer"), "paper-end"))
        self.assertEqual(self.send_receipt(RECEIPT)[0], "refused")
        d.find_element(By.ID, "paper-load").click()
        self.wait.until(EC.text_to_be_present_in_element((By.ID, "st-printer"), "ready"))
        def recorded(_):
            """The scenario once the last step is in (the page may show it first)."""
            with urllib.request.urlopen(self.bench.url + "api/scenario") as r:
                scenario = json.load(r)
            paths = [s["path"] for s in scenario["steps"]]
            return scenario if paths.count("/api/printer") == 2 else None
        scenario = self.wait.until(recorded)
        self.assertTrue(any("ИТОГ" in p["text"] for s in scenario["steps"] for p in s["printed"]))
        recorded = os.path.join(ARTEFACTS, "scenario.json")
        with open(recorded, "w", encoding="utf-8") as f:
            json.dump(scenario, f, ensure_ascii=False, indent=1)
        run = subprocess.run([PROGRAM, "--replay", recorded], capture_output=True, text=True,
                             timeout=240)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        # A receipt that prints otherwise than recorded fails the replay.
        for s in scenario["steps"]:
            for p in s["printed"]:
                p["text"] = p["text"].replace("Сыр", "Мёд")
        changed = os.path.join(ARTEFACTS, "scenario-changed.json")
        with open(changed, "w", encoding="utf-8") as f:
            json.dump(scenario, f, ensure_ascii=False)
        run = subprocess.run([PROGRAM, "--replay", changed], capture_output=True, text=True,
                             timeout=240)
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertIn("DIFFERS", run.stdout)


HERE = os.path.dirname(os.path.abspath(__file__))

if __name__ == "__main__":
    if webdriver is None or not os.path.exists("/usr/bin/chromedriver"):
        print("no headless browser here (scripts/deps-bench.txt lists it)")
        sys.exit(1 if os.environ.get("KKT_REQUIRE_BROWSER") else 77)
    unittest.main(argv=sys.argv[:1], verbosity=2)
