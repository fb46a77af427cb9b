#!/usr/bin/python3
"""The explorer in a real browser: headless Chromium opens the page, no script error occurs, the
constant's slider moves and a new image arrives, and the downloaded parameter file, rendered by
zantir, gives the pixels of the downloaded PNG and of the image the page shows. The scene
survives a reload, back returns to the one before, undo and redo go over changes, an example
and an opened file are shown, downloads are named after the scene with a counter, a refused
one says why in the page; a scripted drag prints its figures (never asserted), and screenshots
of a narrow and a wide window are kept in SHOTS (default build/explore-screenshots).

Usage: browser_test.py ZANTIR_BINARY [SCENE.par] [--screenshot PNG] [--shots DIR]
"""
import base64
import io
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.request
import zipfile

from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select


def wait_for(what, condition, cap=120.0):
    """Polls the condition until it holds; fails after `cap` seconds (a loaded machine is slow)."""
    deadline = time.monotonic() + cap
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def start_explorer(binary, scene, budget):
    process = subprocess.Popen([binary, "explore", scene, "--port", "0", "--max-rays", str(budget)],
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
    """Severe entries of the console, less the refusals the test asks for (the budget, a wrong
    file), which the browser logs as failed loads."""
    expected = re.compile(r"(/render\.png\?.*(width=3840|1111111111)[^ ]*|/open\.json|/frame\.png\?[^ ]*|"
                          r"/bounds\.json\?[^ ]*) - Failed to load resource: "
                          r"the server responded with a status of 400")
    return [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE" and
            not (entry.get("source") == "network" and expected.search(entry["message"]))]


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


def wait_done(view, generation):
    wait_for("a full image after generation %d" % generation,
             lambda: int(view.get_attribute("data-generation") or 0) > generation and
             view.get_attribute("data-done") == "1")


def generation_of(view):
    return int(view.get_attribute("data-generation") or 0)


def check_history(driver, view, slider, before, after):
    """A reload keeps the scene, back returns to the one before, undo and redo go over changes."""
    driver.refresh()
    view = driver.find_element(By.ID, "view")
    wait_for("the image after a reload", lambda: view.get_attribute("data-done") == "1")
    slider = driver.find_element(By.CSS_SELECTOR, "#controls input[type=range]")
    assert slider.get_attribute("value") == after, "a reload lost the scene"
    driver.back()
    wait_for("back to the first scene", lambda: driver.find_element(
        By.CSS_SELECTOR, "#controls input[type=range]").get_attribute("value") == before)
    driver.forward()
    wait_for("forward again", lambda: driver.find_element(
        By.CSS_SELECTOR, "#controls input[type=range]").get_attribute("value") == after)
    body = driver.find_element(By.TAG_NAME, "body")
    number = driver.find_element(By.CSS_SELECTOR, "#controls input[type=number]")
    yaw = driver.find_element(By.CSS_SELECTOR, "[data-keyword=YAW_ANGLE] input[type=number]")
    yaw_before = yaw.get_attribute("value")
    body.send_keys(Keys.ARROW_RIGHT)
    wait_for("the arrow key to turn", lambda: yaw.get_attribute("value") != yaw_before)
    turned = yaw.get_attribute("value")
    assert float(turned) == float(yaw_before) + 5, (yaw_before, turned)
    ActionChains(driver).key_down(Keys.CONTROL).send_keys("z").key_up(Keys.CONTROL).perform()
    wait_for("undo", lambda: driver.find_element(
        By.CSS_SELECTOR, "[data-keyword=YAW_ANGLE] input[type=number]").get_attribute("value")
        == yaw_before)
    ActionChains(driver).key_down(Keys.CONTROL).key_down(Keys.SHIFT).send_keys("z") \
        .key_up(Keys.SHIFT).key_up(Keys.CONTROL).perform()
    wait_for("redo", lambda: driver.find_element(
        By.CSS_SELECTOR, "[data-keyword=YAW_ANGLE] input[type=number]").get_attribute("value")
        == turned)
    wait_for("the image after redo", lambda: view.get_attribute("data-done") == "1")
    # Values read back exactly from their short text.
    for field in driver.find_elements(By.CSS_SELECTOR, "#controls input[type=number]"):
        text = field.get_attribute("value")
        assert len(text) <= 12 and repr(float(text)) in (text, text + ".0") or \
            float(repr(float(text))) == float(text), "value shown as %r" % text
    assert number.is_displayed()
    return view


def check_refusal(driver, view):
    """A download over the ray budget is refused with the reason in the page."""
    Select(driver.find_element(By.ID, "dlsize")).select_by_visible_text(
        [o.text for o in Select(driver.find_element(By.ID, "dlsize")).options
         if o.text.startswith("3840")][0])
    driver.find_element(By.ID, "dlpng").click()
    wait_for("the refusal", lambda: "budget" in driver.find_element(By.ID, "error").text)
    print("refused download: " + driver.find_element(By.ID, "error").text)
    Select(driver.find_element(By.ID, "dlsize")).select_by_value("view")


def check_scenes(driver, view, work):
    """An example and an opened parameter file are shown; a wrong file's message is shown."""
    generation = generation_of(view)
    Select(driver.find_element(By.ID, "examples")).select_by_value("zoom.par")
    wait_done(view, generation)
    assert driver.find_element(By.ID, "error").text == "", driver.find_element(By.ID, "error").text
    assert "base=defaults" in driver.current_url
    picker = driver.find_element(By.ID, "file")
    driver.execute_script("arguments[0].hidden = false", picker)
    good = os.path.join(work, "mine.par")
    with open(good, "w") as f:
        f.write("OUTPUT_TGAFILE x.tga\nXWIDTH_PIXELS 320\nYWIDTH_PIXELS 240\n"
                "CENTER_POSITION 0 0 0\nXWIDTH_REAL 3\nYWIDTH_REAL 2.25\n"
                "QUAT_CONSTANT -0.125 0.75 0 0\nBACKGROUND_TOP 0.1 0.1 0.3\nEND\n")
    generation = generation_of(view)
    picker.send_keys(good)
    wait_done(view, generation)
    real = driver.find_element(By.CSS_SELECTOR, "[data-keyword=QUAT_CONSTANT] input[type=number]")
    assert real.get_attribute("value") == "-0.125", real.get_attribute("value")
    bad = os.path.join(work, "bad.par")
    with open(bad, "w") as f:
        f.write("MAX_ITERATIONS 9\nBOGUS 1\nEND\n")
    picker.send_keys(bad)
    wait_for("the reader's message", lambda: "not a keyword" in
             driver.find_element(By.ID, "error").text)
    driver.execute_script("arguments[0].hidden = true", picker)
    driver.find_element(By.ID, "reset").click()


def check_keyframes(driver, view, downloads, work, binary, address):
    """Two keyframes, the preview played, the animation downloaded and rendered by zantir animate
    to the frames the explorer renders through the same path."""
    wait_for("the image", lambda: view.get_attribute("data-done") == "1")
    driver.find_element(By.ID, "addkey").click()
    wait_for("the first keyframe", lambda: len(driver.find_elements(By.CSS_SELECTOR, ".keythumb")) == 1)
    generation = generation_of(view)
    driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ARROW_LEFT)
    wait_done(view, generation)
    driver.find_element(By.ID, "addkey").click()
    wait_for("the second keyframe", lambda: len(driver.find_elements(By.CSS_SELECTOR, ".keythumb")) == 2)
    count = driver.find_element(By.ID, "keycount")
    count.clear()
    count.send_keys("4")
    driver.find_element(By.ID, "playkeys").click()
    wait_for("the preview's 4 frames", lambda: view.get_attribute("data-preview-frames") == "4")
    wait_for("the scene after the preview", lambda: view.get_attribute("data-done") == "1")
    name, data = download(driver, "dlanim", downloads, ".zip")
    print("downloaded " + name)
    folder = os.path.join(work, "animation")
    with zipfile.ZipFile(io.BytesIO(data)) as bundle:
        bundle.extractall(folder)
        keys = sorted(n for n in bundle.namelist() if n.endswith(".par"))
    assert keys == ["key01.par", "key02.par"], keys
    with open(os.path.join(folder, "animate.sh")) as f:
        assert "zantir animate key01.par key02.par --frames 4" in f.read()
    run = subprocess.run([binary, "animate"] + keys + ["--frames", "4"], cwd=folder,
                         capture_output=True)
    assert run.returncode == 0, run.stdout.decode() + run.stderr.decode()
    frames = sorted(n for n in os.listdir(folder) if n.endswith(".tga"))
    assert len(frames) == 4, frames
    body = b"".join(open(os.path.join(folder, k), "rb").read() for k in keys)
    cli = Image.open(os.path.join(folder, frames[1])).convert("RGB")
    request = urllib.request.Request(
        address + "frame.png?frame=1&frames=4&width=%d&height=%d" % cli.size, data=body)
    with urllib.request.urlopen(request, timeout=120) as answer:
        shown = Image.open(io.BytesIO(answer.read())).convert("RGB")
    assert list(shown.getdata()) == list(cli.getdata()), "the preview's frame differs from animate's"


def state_of(driver, name):
    return driver.execute_script("return state[arguments[0]].slice()", name)


def set_number(driver, selector, value):
    field = driver.find_element(By.CSS_SELECTOR, selector)
    field.clear()
    field.send_keys(str(value) + Keys.ENTER)


def check_frame(driver, view):
    """Auto-frame sets the window round the shape, keeping its shape, from a view zoomed in far
    off the shape; framing again keeps it; a slice beyond the set says so."""
    body = driver.find_element(By.TAG_NAME, "body")
    for _ in range(6):
        body.send_keys("+")
    set_number(driver, "[data-keyword=CENTER_POSITION] input[type=number]", 1.5)
    wait_for("the zoomed view", lambda: float(state_of(driver, "XWIDTH_REAL")[0]) < 1 and
             state_of(driver, "CENTER_POSITION")[0] == "1.5")
    aspect = float(state_of(driver, "XWIDTH_REAL")[0]) / float(state_of(driver, "YWIDTH_REAL")[0])
    windows = []
    for press in range(2):
        generation = generation_of(view)
        driver.find_element(By.ID, "frame").click()
        wait_for("the framed view", lambda: view.get_attribute("data-framed") == str(press + 1))
        wait_done(view, generation)
        windows.append([float(v) for v in state_of(driver, "CENTER_POSITION")[:2] +
                        state_of(driver, "XWIDTH_REAL") + state_of(driver, "YWIDTH_REAL")])
    cx, cy, w, h = windows[0]
    print("auto-frame: centre %g %g, window %g x %g" % (cx, cy, w, h))
    assert abs(cx) < 0.1 and abs(cy) < 0.1 and 2.5 < w < 4, windows[0]
    assert abs(w / h - aspect) < 1e-9, (w / h, aspect)
    assert all(abs(a - b) < 0.03 * w for a, b in zip(*windows)), windows
    set_number(driver, "[data-keyword=SLICE_OFFSET] input[type=number]", 3)
    driver.find_element(By.ID, "frame").click()
    wait_for("the empty view's message", lambda: "no ray of this view meets the set" in
             driver.find_element(By.ID, "error").text)
    set_number(driver, "[data-keyword=SLICE_OFFSET] input[type=number]", 0)
    wait_for("the image", lambda: view.get_attribute("data-done") == "1")


def check_slice(driver, view):
    """The slice's direction: angles write the normal's four numbers, short and exact; the
    numbers move the angles; a click in the disc's centre is the k axis."""
    angle = "[data-keyword=SLICE_NORMAL] input[type=number][data-angle=%s]"
    for key, value, normal in [("tilt", 90, ["1", "0", "0", "0"]),
                               ("turn", 90, ["0", "1", "0", "0"]),
                               ("lift", -90, ["0", "0", "-1", "0"])]:
        generation = generation_of(view)
        set_number(driver, angle % key, value)
        wait_for("the normal of %s %d" % (key, value),
                 lambda: state_of(driver, "SLICE_NORMAL") == normal)
        wait_done(view, generation)
    set_number(driver, angle % "lift", 0)
    set_number(driver, angle % "tilt", 45)
    wait_for("the tilted normal", lambda: state_of(driver, "SLICE_NORMAL")[3] != "0")
    normal = state_of(driver, "SLICE_NORMAL")
    assert normal[0] == "0" and normal[2] == "0", normal
    for text in normal:
        assert len(text) <= 15 and repr(float(text)) in (text, text + ".0"), normal
    assert abs(float(normal[1]) - 0.5 ** 0.5) < 1e-11 and normal[1] == normal[3], normal
    fields = driver.find_elements(By.CSS_SELECTOR, "[data-keyword=SLICE_NORMAL] .row > "
                                  "input[type=number]:not([data-angle])")
    for field, value in zip(fields, ["0", "0", "2", "0"]):
        field.clear()
        field.send_keys(value + Keys.ENTER)
    wait_for("the angles of the typed normal", lambda: driver.find_element(
        By.CSS_SELECTOR, angle % "lift").get_attribute("value") == "90" and driver.find_element(
        By.CSS_SELECTOR, angle % "tilt").get_attribute("value") == "90")
    generation = generation_of(view)
    ActionChains(driver).move_to_element(driver.find_element(By.CSS_SELECTOR, ".disc")) \
        .click().perform()
    wait_for("the k axis", lambda: state_of(driver, "SLICE_NORMAL") == ["0", "0", "0", "1"])
    wait_done(view, generation)


def check_refinement(driver, view, address):
    """Once the page rests the image is rendered again with more rays a pixel, up to what the
    budget allows, each pass the server's own image; a change starts over from the coarse."""
    sizes = Select(driver.find_element(By.ID, "size"))
    generation = generation_of(view)
    wanted = [o.text for o in sizes.options if o.text.startswith("640")][0]
    if sizes.first_selected_option.text != wanted:
        sizes.select_by_visible_text(wanted)
        wait_done(view, generation)
    driver.find_element(By.ID, "refine").click()
    wait_for("antialias 2", lambda: view.get_attribute("data-antialias") in ("2", "3", "4"))
    wait_for("antialias 4", lambda: view.get_attribute("data-antialias") == "4", cap=240)
    shown = Image.open(io.BytesIO(shown_image(driver))).convert("RGB")
    q = driver.execute_script("return query(view, {ANTIALIAS: ['4']})")
    with urllib.request.urlopen(address + "render.png?" + q, timeout=240) as answer:
        direct = Image.open(io.BytesIO(answer.read())).convert("RGB")
    assert list(shown.getdata()) == list(direct.getdata()), "the refined image is not the render"
    generation = generation_of(view)
    driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ARROW_LEFT)
    wait_for("the change", lambda: generation_of(view) > generation and
             view.get_attribute("data-antialias") in ("", None))
    wait_for("refinement of the new scene", lambda: view.get_attribute("data-antialias") == "2")
    driver.find_element(By.ID, "refine").click()
    wait_for("the image", lambda: view.get_attribute("data-done") == "1")


def check_lists(driver, view):
    """The recent scenes jump back; a saved scene comes back, survives a reload, and a storage
    that refuses says so in the page."""
    entries = wait_for("two recent scenes", lambda: len(driver.find_elements(
        By.CSS_SELECTOR, "#recent .entry")) >= 2 and driver.find_elements(By.CSS_SELECTOR,
                                                                          "#recent .entry"))
    older = driver.execute_script("return recent[1].key")
    generation = generation_of(view)
    entries[1].click()
    wait_done(view, generation)
    assert driver.execute_script("return sceneKey()") == older
    yaw = state_of(driver, "YAW_ANGLE")
    name = driver.find_element(By.ID, "presetname")
    name.send_keys("my view")
    driver.find_element(By.ID, "savepreset").click()
    wait_for("the saved scene", lambda: [e.text for e in driver.find_elements(
        By.CSS_SELECTOR, "#presets .entry span")] == ["my view"])
    generation = generation_of(view)
    driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ARROW_RIGHT)
    wait_done(view, generation)
    driver.refresh()
    view = driver.find_element(By.ID, "view")
    wait_for("the image after a reload", lambda: view.get_attribute("data-done") == "1")
    assert state_of(driver, "YAW_ANGLE") != yaw
    generation = generation_of(view)
    driver.find_element(By.CSS_SELECTOR, "#presets .entry").click()
    wait_done(view, generation)
    assert state_of(driver, "YAW_ANGLE") == yaw
    driver.execute_script("Storage.prototype.setItem = function () {"
                          " throw new DOMException('full', 'QuotaExceededError'); };")
    driver.find_element(By.ID, "presetname").send_keys("second")
    driver.find_element(By.ID, "savepreset").click()
    wait_for("the storage's refusal", lambda: "storage did not keep" in
             driver.find_element(By.ID, "error").text)
    assert len(driver.find_elements(By.CSS_SELECTOR, "#presets .entry")) == 2
    generation = generation_of(view)
    driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ARROW_RIGHT)
    wait_done(view, generation)
    driver.refresh()
    view = driver.find_element(By.ID, "view")
    wait_for("the image after a reload", lambda: view.get_attribute("data-done") == "1")
    assert [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#presets .entry span")] \
        == ["my view"]
    return view


def remove_keyframes(driver):
    while driver.find_elements(By.CSS_SELECTOR, ".keythumb button[title=remove]"):
        driver.find_element(By.CSS_SELECTOR, ".keythumb button[title=remove]").click()


def check_hostile(driver, address, work):
    """An address of an older form, junk in it, one too long for the server, a file that is no
    parameter file and keyframes of scenes of different sizes: messages, never a broken page."""
    driver.get(address + "#QUAT_CONSTANT=0.125,0.5,0,0")
    view = driver.find_element(By.ID, "view")
    wait_for("the old address's scene", lambda: view.get_attribute("data-done") == "1")
    assert state_of(driver, "QUAT_CONSTANT") == ["0.125", "0.5", "0", "0"]
    driver.get(address + "#%%zz&&==&QUAT_CONSTANT=1&NOSUCH=3&base=other&YAW_ANGLE=12")
    view = driver.find_element(By.ID, "view")
    wait_for("the junk address's scene", lambda: view.get_attribute("data-done") == "1")
    assert state_of(driver, "YAW_ANGLE") == ["12"] and len(state_of(driver, "QUAT_CONSTANT")) == 4
    driver.get(address + "#base=start&QUAT_CONSTANT=" + "1" * 6000 + ",0,0,0")
    wait_for("the long address's refusal", lambda: "longer than" in
             driver.find_element(By.ID, "error").text)
    driver.find_element(By.ID, "reset").click()
    view = driver.find_element(By.ID, "view")
    wait_for("the image after reset", lambda: view.get_attribute("data-done") == "1")
    picker = driver.find_element(By.ID, "file")
    driver.execute_script("arguments[0].hidden = false", picker)
    junk = os.path.join(work, "junk.par")
    with open(junk, "wb") as f:
        f.write(bytes(range(256)) * 40)
    picker.send_keys(junk)
    wait_for("the junk file's message", lambda: "junk.par:" in
             driver.find_element(By.ID, "error").text)
    remove_keyframes(driver)
    wait_for("no keyframes", lambda: not driver.find_elements(By.CSS_SELECTOR, ".keythumb"))
    small = os.path.join(work, "small.par")
    with open(small, "w") as f:
        f.write("OUTPUT_TGAFILE small.tga\nXWIDTH_PIXELS 160\nYWIDTH_PIXELS 120\nCENTER_POSITION 0 0 0\nXWIDTH_REAL 3\n"
                "YWIDTH_REAL 2.25\nQUAT_CONSTANT -0.125 0.75 0 0\nBACKGROUND_TOP 0.1 0.1 0.3\n"
                "END\n")
    generation = generation_of(view)
    picker.send_keys(small)
    wait_done(view, generation)
    driver.execute_script("arguments[0].hidden = true", picker)
    driver.find_element(By.ID, "addkey").click()
    wait_for("a keyframe", lambda: len(driver.find_elements(By.CSS_SELECTOR, ".keythumb")) == 1)
    generation = generation_of(view)
    driver.find_element(By.ID, "reset").click()
    wait_done(view, generation)
    driver.find_element(By.ID, "addkey").click()
    wait_for("the keys' mismatch", lambda: "share one image size" in
             driver.find_element(By.ID, "error").text)
    print("keys of two sizes: " + driver.find_element(By.ID, "error").text)
    assert len(driver.find_elements(By.CSS_SELECTOR, ".keythumb")) == 1
    remove_keyframes(driver)
    driver.execute_script("localStorage.setItem('zantir-explore-keys', '[1, null, {\"key\": 3}]');"
                          "localStorage.setItem('zantir-explore-presets', '{\"a\": 1}');"
                          "localStorage.setItem('zantir-explore-recent', 'not json');")
    driver.refresh()
    view = driver.find_element(By.ID, "view")
    wait_for("the image after junk in the storage", lambda: view.get_attribute("data-done") == "1")
    assert not driver.find_elements(By.CSS_SELECTOR, ".keythumb, #presets .entry")
    # A browser whose storage is turned off refuses even to hand it out.
    blocked = driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": (
        "Object.defineProperty(window, 'localStorage', {get() {"
        " throw new DOMException('denied', 'SecurityError'); }});")})
    driver.refresh()
    view = driver.find_element(By.ID, "view")
    wait_for("the image without storage", lambda: view.get_attribute("data-done") == "1")
    generation = generation_of(view)
    driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ARROW_RIGHT)
    wait_done(view, generation)
    driver.find_element(By.ID, "savepreset").click()
    wait_for("the storage's refusal", lambda: "storage did not keep" in
             driver.find_element(By.ID, "error").text)
    assert len(driver.find_elements(By.CSS_SELECTOR, "#presets .entry")) == 1
    driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", blocked)
    return view


def drag_figures(driver, view):
    """Updates a second during a drag of 60 moves a second, and the time to the sharp image
    after release, at two sizes: figures only."""
    for label in ["640 x 480", "1280 x 960"]:
        choice = [o for o in Select(driver.find_element(By.ID, "size")).options
                  if o.text.startswith(label)]
        if not choice:
            continue
        generation = generation_of(view)
        sizes = Select(driver.find_element(By.ID, "size"))
        if sizes.first_selected_option.text != choice[0].text:
            sizes.select_by_visible_text(choice[0].text)
            wait_done(view, generation)
        wait_for("the image", lambda: view.get_attribute("data-done") == "1")
        frames = int(view.get_attribute("data-frames"))
        chain = ActionChains(driver, duration=0).move_to_element(view).click_and_hold()
        for i in range(120):
            chain.move_by_offset(2 if i % 40 < 20 else -2, 1 if i % 20 < 10 else -1)
            chain.pause(1 / 60)
        begun = time.monotonic()
        chain.perform()
        dragged = time.monotonic() - begun
        shown = int(view.get_attribute("data-frames")) - frames
        generation = generation_of(view)
        released = time.monotonic()
        ActionChains(driver, duration=0).release().perform()
        wait_for("the sharp image", lambda: view.get_attribute("data-done") == "1" and
                 view.get_attribute("data-step") == "1")
        sharp = time.monotonic() - released
        print("drag at %s: %d updates in %.2f s (%.1f a second); sharp image %.2f s after "
              "release" % (label, shown, dragged, shown / dragged, sharp))


def window_shots(driver, view, shots):
    """The layout from 800 pixels wide to 4K, as screenshots."""
    Select(driver.find_element(By.ID, "size")).select_by_value("fit")
    for width, height in [(800, 900), (1400, 900), (3840, 2160)]:
        driver.set_window_size(width, height)
        time.sleep(0.3)  # the resize event; the image is awaited below
        wait_for("the fitted image", lambda: view.get_attribute("data-done") == "1")
        path = os.path.join(shots, "explorer-%dx%d.png" % (width, height))
        driver.save_screenshot(path)
        overflow = driver.execute_script(
            "return document.documentElement.scrollWidth - window.innerWidth")
        print("screenshot %s (horizontal overflow %d px)" % (path, overflow))
        assert overflow <= 0, "the page is wider than a %d-pixel window" % width
    driver.set_window_size(1280, 800)


def main():
    args = sys.argv[1:]
    screenshot = None
    if "--screenshot" in args:
        at = args.index("--screenshot")
        screenshot = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    here = os.path.dirname(os.path.abspath(__file__))
    shots = os.path.join(here, "..", "..", "build", "explore-screenshots")
    if "--shots" in args:
        at = args.index("--shots")
        shots = args[at + 1]
        del args[at:at + 2]
    shots = os.path.abspath(shots)
    os.makedirs(shots, exist_ok=True)
    binary = os.path.abspath(args[0])
    scene = args[1] if len(args) > 1 else os.path.join(here, "..", "..", "examples", "julia.par")
    with tempfile.TemporaryDirectory() as work:
        profile = os.path.join(work, "profile")
        downloads = os.path.join(work, "downloads")
        os.makedirs(downloads)
        # Enough rays for every view the test shows, too few for a 3840-pixel download.
        process, address = start_explorer(binary, os.path.abspath(scene), 1280 * 960 * 4)
        driver = None
        try:
            driver = browser(profile, downloads)
            driver.set_script_timeout(60)
            driver.get(address)
            view = driver.find_element(By.ID, "view")
            wait_for("the first full image", lambda: view.get_attribute("data-done") == "1")
            # The comparisons below are of the sharp image; refinement is tried on its own.
            driver.find_element(By.ID, "refine").click()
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
            assert re.fullmatch(r"julia-c[-+0-9.e]+(i|j|k|[-+0-9.e])*-001\.par", par_name), par_name
            assert png_name == par_name.replace("-001.par", "-002.png"), png_name
            after = slider.get_attribute("value")
            view = check_history(driver, view, slider, before, after)
            check_refusal(driver, view)
            check_scenes(driver, view, work)
            check_keyframes(driver, view, downloads, work, binary, address)
            check_frame(driver, view)
            check_slice(driver, view)
            check_refinement(driver, view, address)
            view = check_lists(driver, view)
            view = check_hostile(driver, address, work)
            drag_figures(driver, view)
            window_shots(driver, view, shots)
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
