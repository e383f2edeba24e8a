#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The page in headless Chromium: the built server's terminal read from
xterm.js's buffer, played to the menu and through a practice question, a
screenshot kept beside the build.

usage: play_in_browser.py QUORVATH WEB_DIR DEMO_DIR ARTEFACT_DIR
"""
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time

ANSWER_TIMEOUT_S = 30
SERVICE_USER = "nobody"  # the doors' user when the test runs as root


def skip(why):
    print("SKIP: " + why)
    sys.exit(0)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError:
    skip("python3-selenium is not installed")

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")
if not CHROMIUM or not DRIVER:
    skip("chromium or chromium-driver is not installed")

SCREEN_JS = """
const b = window.quorvathTerminal && window.quorvathTerminal.buffer.active;
if (!b) return '';
let t = '';
for (let i = 0; i < b.length; i++) { const l = b.getLine(i); if (l) t += l.translateToString(true) + '\\n'; }
return t;
"""


def start_server(quorvath, web_dir, node_dir):
    options = [quorvath, "serve", "--listen=127.0.0.1:0", "--http=127.0.0.1:0", "--web=" + web_dir,
               "--dir=" + node_dir, "--nodes=2", "--log=" + os.path.join(node_dir, "serve.log")]
    if os.geteuid() == 0:
        user = pwd.getpwnam(SERVICE_USER)
        for root, dirs, files in os.walk(node_dir):
            for name in [root] + [os.path.join(root, f) for f in dirs + files]:
                os.lchown(name, user.pw_uid, user.pw_gid)
        options.append("--user=" + SERVICE_USER)
    server = subprocess.Popen(options, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + ANSWER_TIMEOUT_S
    while time.monotonic() < deadline:
        line = server.stderr.readline()
        if not line:
            break
        found = re.search(r"web callers on 127\.0\.0\.1:(\d+)", line)
        if found:
            return server, int(found.group(1))
    server.kill()
    sys.exit("the server did not say where it listens")


def browser(profile):
    o = webdriver.ChromeOptions()
    o.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                 "--window-size=1024,768"):
        o.add_argument(flag)
    if os.geteuid() == 0:
        o.add_argument("--no-sandbox")  # Chromium's sandbox refuses to start as root
    return webdriver.Chrome(service=Service(DRIVER), options=o)


class Page:
    def __init__(self, driver):
        self.driver = driver
        self.last = None

    def screen(self):
        return self.driver.execute_script(SCREEN_JS)

    def wait_for(self, text):
        """The text on a screen other than the one the last keys went to."""
        deadline = time.monotonic() + ANSWER_TIMEOUT_S
        while time.monotonic() < deadline:
            s = self.screen()
            if text in s and s != self.last:
                return s
            time.sleep(0.1)
        sys.exit("never saw %r; the screen:\n%s" % (text, self.screen()))

    def type(self, keys):
        self.last = self.screen()
        self.driver.find_element(By.CSS_SELECTOR, ".xterm-helper-textarea").send_keys(keys)


def main():
    quorvath, web_dir, demo_dir, artefacts = sys.argv[1:5]
    os.makedirs(artefacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="quorvath-browser-")
    os.chmod(work, 0o755)
    node_dir = os.path.join(work, "node")
    shutil.copytree(demo_dir, node_dir)
    server, port = start_server(quorvath, web_dir, node_dir)
    driver = None
    try:
        driver = browser(os.path.join(work, "profile"))
        driver.get("http://127.0.0.1:%d/" % port)
        page = Page(driver)
        steps = [
            ("Please enter first and last name (MAX 25) -> ", "ILSA BROOK" + Keys.ENTER),
            ("Press (Enter) to continue", Keys.ENTER),
            ("WELCOME To The Zelphar,", ""),
            ("Press (Enter) to continue", Keys.ENTER),
            ("Which Series of Questions", "Q" + Keys.ENTER),
            ("Your Choice ?? >>", "T" + Keys.ENTER),
            ("Make it count.", Keys.ENTER),
            ("What starship does Captain Sundholm command?", "CORVANTIS" + Keys.ENTER),
            ("CONGRATULATIONS! That's Right", Keys.ENTER),
            ("Your Choice ?? >>", ""),
        ]
        for expect, keys in steps:
            page.wait_for(expect)
            if expect.startswith("CONGRATULATIONS"):
                driver.save_screenshot(os.path.join(artefacts, "web_practice.png"))
            if keys:
                page.type(keys)
        # The page says so when the call ends, and offers another.
        page.type("Q" + Keys.ENTER)
        page.wait_for("THANK YOU")
        page.type(Keys.ENTER)
        deadline = time.monotonic() + ANSWER_TIMEOUT_S
        status = ""
        while time.monotonic() < deadline:
            status = driver.find_element(By.ID, "status").text
            if "ended" in status:
                break
            time.sleep(0.1)
        if "The call has ended." not in status or not driver.find_element(By.ID, "again").is_displayed():
            sys.exit("the page did not say the call ended: %r" % status)
        driver.save_screenshot(os.path.join(artefacts, "web_ended.png"))
        print("played to the menu and through a practice question; screenshot in " + artefacts)
    finally:
        if driver:
            driver.save_screenshot(os.path.join(artefacts, "web_last.png"))
            driver.quit()
        server.terminate()
        try:
            server.wait(timeout=ANSWER_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            server.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
