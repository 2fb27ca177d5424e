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


if __name__ == "__main__":
    if webdriver is None or not os.path.exists("/usr/bin/chromedriver"):
        print("no headless browser here (scripts/deps-bench.txt lists it)")
        sys.exit(1 if os.environ.get("KKT_REQUIRE_BROWSER") else 77)
    unittest.main(argv=sys.argv[:1], verbosity=2)
