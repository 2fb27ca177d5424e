"""Figures of the bench page in headless Chromium, run by hand (not a test):

    /usr/bin/python3 bench/bench_page.py BUILD/bin/kkt-bench [RECEIPTS] [LOADS]

The page's load time (navigation start to the end of the load event, from the
browser's performance API) over LOADS fresh loads, and the delay from the end
of a printed document in the printer emulator to its picture loaded on the
roll, over RECEIPTS receipts sold through the API while the page is open."""
import os
import statistics
import sys
import tempfile
import shutil

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "bench"))
from bench_harness import Bench  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

program = sys.argv[1]
receipts = int(sys.argv[2]) if len(sys.argv) > 2 else 30
loads = int(sys.argv[3]) if len(sys.argv) > 3 else 10
RECEIPT = {"kind": "sale", "items": [{"name": "Хлеб", "price": "45.90", "vat": "10%"}]}


def summary(name, values):
    values = sorted(values)
    print("%-28s median %6.1f ms, min %6.1f, p90 %6.1f, max %6.1f (n=%d)" % (
        name, statistics.median(values), values[0], values[int(0.9 * (len(values) - 1))],
        values[-1], len(values)))


bench = Bench(program)
profile = tempfile.mkdtemp(prefix="kkt-bench-page-")
driver = None
try:
    bench.prepare_day()
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=1600,1300", "--user-data-dir=" + profile):
        opts.add_argument(a)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
    wait = WebDriverWait(driver, 30)
    times = []
    for _ in range(loads):
        driver.get(bench.url)
        wait.until(lambda d: d.execute_script(
            "const n = performance.getEntriesByType('navigation')[0];"
            "return n && n.loadEventEnd > 0 && document.getElementById('st-live').textContent === 'live'"))
        times.append(driver.execute_script(
            "const n = performance.getEntriesByType('navigation')[0];"
            "return n.loadEventEnd - n.startTime;"))
    print("first load %.1f ms" % times[0])
    summary("page load", times)
    for i in range(receipts):
        status, r = bench.call("POST", "/api/receipt", RECEIPT)
        assert status == 200 and r["outcome"] == "ok", r
        wait.until(lambda d: len(d.execute_script("return window.benchMetrics.paperDelays")) > i)
    summary("printed -> on the roll", driver.execute_script("return window.benchMetrics.paperDelays"))
finally:
    if driver:
        driver.quit()
    shutil.rmtree(profile, ignore_errors=True)
    bench.stop()
