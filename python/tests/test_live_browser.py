"""The live view in a real browser (headless chromium through chromedriver): runs started and
stopped from the page, the chromatogram complete and its apex where the compound elutes, a
click on the apex showing that file's spectrum, a refused start shown by name. The
screenshot goes to ZVK_ARTIFACTS (ctest: the build folder), else the test's temporary folder."""
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import ROOT, tool

pytest.importorskip("aiohttp", reason="the live view needs aiohttp (Debian: python3-aiohttp)")
webdriver = pytest.importorskip("selenium.webdriver", reason="python3-selenium is not installed")
from selenium.webdriver.chrome.service import Service  # noqa: E402

# 21 files a second (4 scans of 12 ms): the page keeps up with a fast run.
PERIOD_MS, SCANS, RUN_SCANS = 12, 4, 300
RETENTION_S = 2.0   # acetone, whose strongest band is its carbonyl at 1731 cm-1
FILES = RUN_SCANS // SCANS
WAIT_S = 20


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    folder = tmp_path_factory.mktemp("live")
    data = folder / "data"
    data.mkdir()
    subprocess.run([tool("ZVK_GCIR_GENERATE", "tools", "gcir_generate"), "--background", data / "background.spc",
                    "--run", data / "gcrun.spc", "--points", "1024", "--scan-period", str(PERIOD_MS),
                    "--background-scans", "32", "--run-scans", str(RUN_SCANS),
                    "--compound", f"acetone:{RETENTION_S}:0.15:0.5"], check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    process = subprocess.Popen([sys.executable, "-m", "zvkinstrument", "live", "--simulator", data,
                                "--folder", folder / "out", "--port", "0"], env=env, cwd=folder,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = process.stdout.readline()
    match = re.search(r"live view: (http://\S+)", line)
    if not match:
        process.kill()
        pytest.fail(f"the server did not start: {line}{process.stdout.read()}")
    yield match.group(1), folder / "out" / "run"
    process.terminate()
    assert process.wait(timeout=20) == 0


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    chromium, driver = shutil.which("chromium"), shutil.which("chromedriver")
    if not chromium or not driver:
        pytest.skip("chromium and chromium-driver are not installed (scripts/install-deps.sh installs them)")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--no-proxy-server", "--window-size=1280,1400",
                 f"--user-data-dir={tmp_path_factory.mktemp('chromium')}"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    try:
        browser = webdriver.Chrome(service=Service(driver), options=options)
    except Exception as e:  # selenium raises its own kinds, and OSError when the browser cannot run
        pytest.skip(f"headless chromium could not start: {type(e).__name__}: {str(e).splitlines()[0]}")
    browser.set_script_timeout(WAIT_S)
    yield browser
    browser.quit()


def wait_for(what, condition):
    end = time.monotonic() + WAIT_S
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    pytest.fail(f"waited {WAIT_S} s for {what}")


def artifact_folder(tmp_path):
    folder = Path(os.environ.get("ZVK_ARTIFACTS") or tmp_path)
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def test_a_run_driven_from_the_page(server, browser, tmp_path):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By

    url, run_folder = server
    browser.get(url)
    text = lambda id: browser.find_element(By.ID, id).text  # noqa: E731
    points = lambda: browser.execute_script("return liveView.chromatogram.data[0].length")  # noqa: E731
    wait_for("the status", lambda: text("status") == "Ready")

    def start(button, files):
        field = browser.find_element(By.ID, "files")
        field.clear()
        field.send_keys(str(files))
        browser.find_element(By.ID, button).click()

    # Refused by the driver: a background needs two files or more.
    start("background", 1)
    wait_for("the refusal", lambda: text("message") == "Background refused: error 3 (TOO_FEW_FILES)")

    start("background", 4)
    wait_for("the background's end", lambda: text("message") == "Background done: 4 files")
    start("collection", FILES)
    wait_for("the collection's end", lambda: text("message") == f"Collection done: {FILES} files")
    wait_for("every file in the chromatogram", lambda: points() == FILES)
    assert text("status") == "Ready" and text("file-count") == str(FILES)

    # The apex where the generator put the compound: the file holding the retention time.
    minutes, gs = browser.execute_script("return [Array.from(liveView.chromatogram.data[0]), "
                                         "Array.from(liveView.chromatogram.data[1])]")
    apex = max(range(len(gs)), key=gs.__getitem__)
    file_s = SCANS * PERIOD_MS / 1000
    assert abs(apex * file_s - RETENTION_S) <= 2 * file_s, (apex, minutes[apex])
    # The time axis is the files' time stamps: as the data's when the simulator keeps its pace.
    assert minutes[apex] * 60 == pytest.approx(apex * file_s, rel=0.25)
    rows = browser.find_elements(By.CSS_SELECTOR, "#peaks tbody tr")
    assert len(rows) == 1 and rows[0].find_elements(By.TAG_NAME, "td")[2].text == str(apex)

    # A click on the apex: that file's spectrum, read back from the run's files.
    over = browser.find_element(By.CSS_SELECTOR, "#chromatogram .u-over")
    x, y, width, height = browser.execute_script(
        "const u = liveView.chromatogram, i = arguments[0];"
        "return [u.valToPos(u.data[0][i], 'x'), u.valToPos(u.data[1][i], 'y'), u.over.clientWidth, u.over.clientHeight]",
        apex)
    ActionChains(browser).move_to_element_with_offset(over, x - width / 2, y - height / 2).click().perform()
    selected = wait_for("the clicked spectrum", lambda: re.match(r"File (\d+) at .* strongest bands (\d+)",
                                                                  text("selected")))
    assert abs(int(selected.group(1)) - apex) <= 1
    assert abs(int(selected.group(2)) - 1731) < 10, text("selected")
    shot = artifact_folder(tmp_path) / "live-view.png"
    browser.save_screenshot(str(shot))
    assert shot.stat().st_size > 10000

    # The run's files and a conversion, downloaded through the page's own links.
    links = [a.get_attribute("href") for a in browser.find_elements(By.CSS_SELECTOR, "#downloads a")]
    names = {re.search(r"/files/([^?]+)", link).group(1) for link in links}
    assert {"BasisSet.spc", "irref.spc", "irdata.spc", "irdata_ifg.spc", "irdata.cgm", "raw.cgm"} <= names
    def download(name):
        return browser.execute_async_script(
            "fetch(arguments[0]).then(r => r.text().then(t => arguments[1]([t, r.headers.get('Content-Disposition')])))",
            next(link for link in links if f"/{name}" in link))

    spectra, disposition = download("irdata.spc?as=jcamp")
    assert disposition == 'attachment; filename="irdata.jdx"' and f"##BLOCKS={FILES}" in spectra
    chromatogram, disposition = download("irdata.cgm?as=jcamp")
    assert disposition == 'attachment; filename="irdata_cgm.jdx"' and "##DATA TYPE=CHROMATOGRAM" in chromatogram

    # A page opened afterwards gets the whole run.
    browser.refresh()
    wait_for("the run after a reload", lambda: points() == FILES)
    assert browser.execute_script("return liveView.view.files") == list(range(FILES))
    assert len(browser.find_elements(By.CSS_SELECTOR, "#peaks tbody tr")) == 1

    # The second tab: the reference single beam and the latest interferogram.
    browser.find_element(By.CSS_SELECTOR, "#tabs button[data-tab=beam-tab]").click()
    assert browser.execute_script("return [liveView.singlebeam.data[1].length, liveView.interferogram.data[1].length]"
                                  ) == [browser.execute_script("return liveView.absorbance.data[0].length"), 1020]

    # A run until stopped, stopped from the page; a start during it and a second stop are refused.
    start("collection", 0)
    wait_for("files of the open-ended run", lambda: points() >= 3)
    start("background", 4)
    wait_for("the refused start", lambda: text("message").startswith("Background refused: error 10 (START_FAILED)"))
    browser.find_element(By.ID, "stop").click()
    wait_for("the stop", lambda: text("message").startswith("Collection stopped after"))
    wait_for("the status after the stop", lambda: text("status") == "Ready")
    browser.find_element(By.ID, "stop").click()
    wait_for("the refused stop", lambda: text("message") == "Stop refused: error 2 (NOT_RUNNING)")

    # No script error, nothing the page's content policy blocked.
    errors = [entry["message"] for entry in browser.get_log("browser")
              if "Uncaught" in entry["message"] or "Refused to" in entry["message"]]
    assert not errors
