#!/usr/bin/python3
"""The explorer in a real browser: headless Chromium opens the page, no script error occurs, the
constant's slider moves and a new image arrives, and the downloaded parameter file, rendered by
zantir, gives the pixels of the downloaded PNG and of the image the page shows.

Usage: browser_test.py ZANTIR_BINARY [SCENE.par] [--screenshot PNG]
"""
import base64
import os
import re
import subprocess
import sys
import tempfile
import time

from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By


def wait_for(what, condition, cap=120.0):
    """Polls the condition until it holds; fails after `cap` seconds (a loaded machine is slow)."""
    deadline = time.monotonic() + cap
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def start_explorer(binary, scene):
    process = subprocess.Popen([binary, "explore", scene, "--port", "0"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    match = re.search(r"http://[^ ]+/", line)
    if not match:
        process.kill()
        raise AssertionError("no address in: " + line + process.stderr.read())
    return process, match.group(0)


def browser(profile, downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile, "--window-size=1280,800"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.execute_cdp_cmd("Page.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": downloads})
    return driver


def script_errors(driver):
    return [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]


def shown_image(driver):
    """The bytes of the image the page shows, read back through the page."""
    data = driver.execute_async_script("""
        const done = arguments[0];
        fetch(document.getElementById('view').src).then((r) => r.blob()).then((b) => {
          const reader = new FileReader();
          reader.onload = () => done(reader.result.split(',')[1]);
          reader.readAsDataURL(b);
        });""")
    return base64.b64decode(data)


def download(driver, link_id, directory, suffix):
    """Clicks the link and returns the name and bytes of the file that arrives."""
    before = set(os.listdir(directory))
    driver.find_element(By.ID, link_id).click()

    def arrived():
        names = [n for n in set(os.listdir(directory)) - before
                 if n.endswith(suffix) and os.path.getsize(os.path.join(directory, n)) > 0]
        return names[0] if names else None
    wait_for("a downloaded " + suffix, arrived)
    name = arrived()
    with open(os.path.join(directory, name), "rb") as f:
        return name, f.read()


def main():
    args = sys.argv[1:]
    screenshot = None
    if "--screenshot" in args:
        at = args.index("--screenshot")
        screenshot = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    binary = os.path.abspath(args[0])
    here = os.path.dirname(os.path.abspath(__file__))
    scene = args[1] if len(args) > 1 else os.path.join(here, "..", "..", "examples", "julia.par")
    with tempfile.TemporaryDirectory() as work:
        profile = os.path.join(work, "profile")
        downloads = os.path.join(work, "downloads")
        os.makedirs(downloads)
        process, address = start_explorer(binary, os.path.abspath(scene))
        driver = None
        try:
            driver = browser(profile, downloads)
            driver.set_script_timeout(60)
            driver.get(address)
            view = driver.find_element(By.ID, "view")
            wait_for("the first full image", lambda: view.get_attribute("data-done") == "1")
            first = shown_image(driver)
            generation = int(view.get_attribute("data-generation"))

            # The first slider of the constant: its real part.
            slider = driver.find_element(By.CSS_SELECTOR, "#controls input[type=range]")
            before = slider.get_attribute("value")
            ActionChains(driver).click_and_hold(slider).move_by_offset(25, 0).release().perform()
            wait_for("the slider to move", lambda: slider.get_attribute("value") != before)
            wait_for("the new full image",
                     lambda: int(view.get_attribute("data-generation")) > generation and
                     view.get_attribute("data-done") == "1")
            shown = shown_image(driver)
            print("after the slider moved: the first coarse image on screen after %s ms, the "
                  "full view after %s ms" % (view.get_attribute("data-first-ms"),
                                             view.get_attribute("data-full-ms")))
            if screenshot:
                driver.save_screenshot(screenshot)
            assert shown != first, "the image did not change with the constant"

            par_name, par = download(driver, "dlpar", downloads, ".par")
            png_name, png = download(driver, "dlpng", downloads, ".png")
            print("downloaded %s and %s" % (par_name, png_name))
            errors = script_errors(driver)
            assert not errors, "script errors: %s" % errors
        finally:
            if driver is not None:
                driver.quit()
            process.terminate()
            process.wait(timeout=30)
        assert process.returncode == 0, "explorer exit status %d" % process.returncode

        text = par.decode()
        assert ("QUAT_CONSTANT %s " % before) not in text, "the parameter file kept the old constant"
        lines = [l for l in text.splitlines() if not l.startswith(("OUTPUT_TGAFILE", "OUTPUT_PNGFILE"))]
        lines.insert(0, "OUTPUT_PNGFILE " + os.path.join(work, "cli.png"))
        lines.insert(0, "OUTPUT_TGAFILE " + os.path.join(work, "cli.tga"))
        with open(os.path.join(work, "cli.par"), "w") as f:
            f.write("\n".join(lines) + "\n")
        run = subprocess.run([binary, os.path.join(work, "cli.par")], capture_output=True)
        assert run.returncode == 0, run.stdout.decode() + run.stderr.decode()

        cli = Image.open(os.path.join(work, "cli.tga")).convert("RGB")
        for name, data in [("downloaded PNG", png), ("shown image", shown)]:
            path = os.path.join(work, "check.png")
            with open(path, "wb") as f:
                f.write(data)
            image = Image.open(path).convert("RGB")
            assert image.size == cli.size, "%s is %s, the render %s" % (name, image.size, cli.size)
            assert list(image.getdata()) == list(cli.getdata()), name + " differs from the render"
        # A 16-bit PNG of the command line has the TGA's pixels at more bits; the page keeps 8.
        if "OUTPUT_PNGBITS 16" not in text:
            with open(os.path.join(work, "cli.png"), "rb") as f:
                assert f.read() == png, "the PNG bytes differ from the PNG zantir writes"
    print("browser test passed: %dx%d" % cli.size)


if __name__ == "__main__":
    main()
