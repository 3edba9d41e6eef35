#!/usr/bin/python3
"""The server's own pages in a real browser: headless Chromium opens the login page of a fresh install, which says
how to give "admin" a password, then, with logins switched off, the front page of a server running on a
generated library, browses to an album, searches with a misspelled word and follows the suggestion, opens the
item page (its cover comes through the resized-image answer) and starts playback until the audio element has
loaded data; with logins on, a page asked for shows the login, which then goes on to that page. A screenshot of
the front page is kept as a test artefact.

Usage: browser_test.py BIN_DIR ARTEFACT_DIR   (exit 77: Chromium cannot start here; the test is skipped)"""
import base64
import hashlib
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

from site_support import free_port, start_server

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77


def start_browser(profile):
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError as e:
        print("SKIPPED: python3-selenium is not installed (%s)" % e)
        sys.exit(SKIP)
    options = webdriver.ChromeOptions()
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--window-size=420,900", "--autoplay-policy=no-user-gesture-required"):
        options.add_argument(flag)
    for binary in ("/usr/bin/chromium", "/usr/bin/chromium-browser"):
        if os.path.exists(binary):
            options.binary_location = binary
            break
    driver_path = shutil.which("chromedriver") or "/usr/lib/chromium/chromedriver"
    try:
        return webdriver.Chrome(service=Service(driver_path), options=options)
    except Exception as e:  # no browser, no driver, or it cannot run here
        print("SKIPPED: Chromium cannot start here: %s" % str(e).splitlines()[0] if str(e) else e)
        sys.exit(SKIP)


def main(bin_dir, artefacts):
    work = tempfile.mkdtemp(prefix="tn-browser-")
    env = dict(os.environ)
    env["TUNARO_HOME"] = work
    http_port = free_port(socket.SOCK_STREAM)
    music = os.path.join(work, "music")
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_site.py"), music], check=True)
    subprocess.run([os.path.join(bin_dir, "tnpagesite"), "--port", str(http_port), music], check=True, env=env)
    server, http_port = start_server(bin_dir, env, work, http_port)
    driver = None
    try:
        base = "http://127.0.0.1:%d" % http_port
        for _ in range(200):  # until the listener answers
            try:
                urllib.request.urlopen(base + "/style.css").read()
                break
            except OSError:
                time.sleep(0.05)
        driver = start_browser(os.path.join(work, "profile"))
        from selenium.webdriver.common.by import By
        from selenium.common.exceptions import StaleElementReferenceException
        from selenium.webdriver.support.ui import WebDriverWait

        def wait(condition, what):
            # An element found by the condition may go with the page it belonged to while it is read.
            WebDriverWait(driver, 60, ignored_exceptions=(StaleElementReferenceException,)).until(
                lambda d: condition(), what)

        # A fresh install asks for a login, and its login page says how to give "admin" a password.
        driver.get(base + "/")
        assert driver.find_element(By.TAG_NAME, "h1").text == "Log in", driver.page_source
        note = driver.find_element(By.ID, "nopassword").text
        assert "admin" in note and "tnsrvcfg" in note and "scripts/run.sh" in note, note
        assert not driver.find_elements(By.LINK_TEXT, "Harbour Lights")
        os.makedirs(artefacts, exist_ok=True)
        driver.save_screenshot(os.path.join(artefacts, "fresh-login-page.png"))
        # The visitor's own media need the login too.
        try:
            urllib.request.urlopen(base + "/playmedia.tns?id=1").read()
            raise AssertionError("a media file was served without a login")
        except urllib.error.HTTPError as e:
            assert e.code == 404, e.code

        # Logins switched off, as the server utility does it: the library opens without one.
        db = sqlite3.connect(os.path.join(work, "data", "data.tnd"))
        db.execute("INSERT OR REPLACE INTO CONFIG (KEY, VALUE) VALUES ('SERVERLOGIN', '0')")
        db.commit()
        db.close()
        driver.get(base + "/")
        assert driver.find_element(By.TAG_NAME, "h1").text == "Artists", driver.page_source
        shot = os.path.join(artefacts, "front-page.png")
        driver.save_screenshot(shot)
        assert os.path.getsize(shot) > 1000

        driver.find_element(By.LINK_TEXT, "Harbour Lights").click()
        wait(lambda: driver.find_element(By.TAG_NAME, "h1").text == "Harbour Lights", "artist page")
        driver.find_element(By.LINK_TEXT, "All tracks").click()
        wait(lambda: driver.find_element(By.TAG_NAME, "h1").text == "All tracks", "all tracks of an artist")
        assert len(driver.find_elements(By.CSS_SELECTOR, "ol.files li")) == 4
        assert driver.title.startswith("All tracks"), driver.title
        driver.back()
        wait(lambda: driver.find_element(By.TAG_NAME, "h1").text == "Harbour Lights", "artist page again")
        driver.find_element(By.LINK_TEXT, "Northern Shore").click()
        wait(lambda: driver.find_element(By.TAG_NAME, "h1").text == "Northern Shore", "album page")
        titles = [li.text for li in driver.find_elements(By.CSS_SELECTOR, "ol.files li")]
        assert len(titles) == 3 and "Morning Tide" in titles[0] and "Evening Fog" in titles[2], titles

        box = driver.find_element(By.NAME, "q")
        box.clear()
        box.send_keys("lighthuose")
        box.submit()
        wait(lambda: "search.tns" in driver.current_url, "search page")
        suggestion = driver.find_element(By.ID, "suggestion")
        assert suggestion.text == "Lighthouse", suggestion.text
        suggestion.click()
        wait(lambda: "q=Lighthouse" in driver.current_url, "suggested search")
        driver.find_element(By.PARTIAL_LINK_TEXT, "Lighthouse Keeper").click()
        wait(lambda: driver.find_element(By.TAG_NAME, "h1").text == "Lighthouse Keeper", "item page")

        cover = driver.find_element(By.CSS_SELECTOR, "img.cover")
        wait(lambda: driver.execute_script("return arguments[0].complete && arguments[0].naturalWidth", cover),
             "cover picture")
        size = driver.execute_script("return [arguments[0].naturalWidth, arguments[0].naturalHeight]", cover)
        assert size == [240, 160], size  # 600x400 made to fit 240x240

        driver.execute_script("var a = document.getElementById('player'); a.preload = 'auto'; a.load(); "
                              "a.play().catch(function () {});")
        wait(lambda: driver.execute_script("return document.getElementById('player').readyState") >= 2,
             "audio data")
        duration = driver.execute_script("return document.getElementById('player').duration")
        assert 1.5 < duration < 3.5, duration
        # The rating, filter and folder lists name what they show.
        for view, link in (("ratings", "Not Rated"), ("filters", "PlayCount Top-20")):
            driver.get(base + "/?view=" + view)
            driver.find_element(By.LINK_TEXT, link).click()
            wait(lambda: driver.find_element(By.TAG_NAME, "h1").text == link, view + " page")
            assert driver.title.startswith(link), driver.title
        db = sqlite3.connect(os.path.join(work, "data", "data.tnd"))
        db.execute("INSERT INTO VFOLDERS (DESCRIPT) VALUES ('Road Trip')")
        db.commit()
        db.close()
        driver.get(base + "/?view=folders")
        driver.find_element(By.LINK_TEXT, "Road Trip").click()
        wait(lambda: driver.find_element(By.TAG_NAME, "h1").text == "Road Trip", "folder page")

        # A WMA item: no player the browser cannot use, the download instead.
        driver.get(base + "/?artist=Velvet%20Engine&album=Copper%20Sky")
        driver.find_element(By.PARTIAL_LINK_TEXT, "Window Seat").click()
        wait(lambda: driver.find_element(By.TAG_NAME, "h1").text == "Window Seat", "WMA item page")
        assert not driver.find_elements(By.TAG_NAME, "audio")
        assert "cannot play" in driver.find_element(By.ID, "noplay").text
        assert driver.find_element(By.LINK_TEXT, "Download").get_attribute("href").endswith("/download.tns?id=" +
                                                                                           driver.current_url.split("id=")[1])

        # A missing page fits a phone too.
        driver.get(base + "/no/such/page.htm")
        assert driver.execute_script("return document.querySelector('meta[name=viewport]') !== null")

        # The login setting on: every page first asks for a login, which a stored login then passes.
        salt = b"pages-test-salt!"
        digest = hashlib.pbkdf2_hmac("sha256", "s3cret word".encode(), salt, 1000)
        stored = "$pbkdf2-sha256$1000$%s$%s" % (base64.b64encode(salt).decode(), base64.b64encode(digest).decode())
        db = sqlite3.connect(os.path.join(work, "data", "data.tnd"))
        db.execute("INSERT OR REPLACE INTO CONFIG (KEY, VALUE) VALUES ('SERVERLOGIN', '1')")
        db.execute("INSERT INTO RUSERS (LOGIN, PASSW, NAME) VALUES ('ann', ?, 'Ann')", (stored,))
        db.commit()
        db.close()
        driver.delete_all_cookies()
        driver.get(base + "/?artist=Velvet%20Engine")
        assert driver.find_element(By.TAG_NAME, "h1").text == "Log in", driver.page_source
        assert not driver.find_elements(By.PARTIAL_LINK_TEXT, "Copper Sky")
        driver.find_element(By.NAME, "login").send_keys("Ann")
        driver.find_element(By.NAME, "password").send_keys("wrong")
        driver.find_element(By.CSS_SELECTOR, "form.login button").click()
        wait(lambda: driver.find_elements(By.CSS_SELECTOR, "p.error"), "refused login")
        driver.find_element(By.NAME, "login").send_keys("Ann")
        driver.find_element(By.NAME, "password").send_keys("s3cret word")
        driver.find_element(By.CSS_SELECTOR, "form.login button").click()
        # The login goes on to the page that asked for it.
        wait(lambda: driver.find_element(By.TAG_NAME, "h1").text == "Velvet Engine", "accepted login")
        assert driver.current_url == base + "/?artist=Velvet%20Engine", driver.current_url
        driver.find_element(By.PARTIAL_LINK_TEXT, "Copper Sky")
        driver.find_element(By.LINK_TEXT, "Artists").click()
        wait(lambda: driver.find_element(By.TAG_NAME, "h1").text == "Artists", "library after login")
        print("browser test passed; screenshot at " + shot)
    finally:
        if driver is not None:
            driver.quit()
        server.terminate()
        server.wait(timeout=60)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
