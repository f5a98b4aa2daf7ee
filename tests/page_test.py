#!/usr/bin/python3
"""The page in a real browser: Debian's Chromium, headless, driven through chromedriver by
Debian's python3-selenium. Files listed through the page compared byte for byte with the native
program's listings, through both ways out (the download, and the save picker's file, here a file of
the origin's private file system handed over in place of the picker the user would see); the
progress bar at 100%; a cancel; a 1 GiB file listed through the picker's way with the renderer's
memory sampled; and no request reaching the page's server once it has loaded.

Usage: page_test.py WEB_DIR NATIVE_HEXTEXT [SCREENSHOT]. Exits 77 (skipped), saying why, without
Chromium, chromedriver, selenium or the native program.
"""
import hashlib, os, random, shutil, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_browser import By, open_page as load_page, serve, skip, start  # noqa: E402

web, native = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
screenshot = sys.argv[3] if len(sys.argv) > 3 else None
if not os.access(native, os.X_OK):
    skip(f"no native program at {native}: run the release workflow first")

work = tempfile.mkdtemp(prefix="hextext-page-", dir=os.environ.get("TMPDIR"))
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAILED: ") + what)
    if not ok:
        failures.append(what)


# The page's server, which counts what it is asked for.
server, url, requests = serve(web)
downloads = os.path.join(work, "downloads")
os.mkdir(downloads)
browser = start(work, downloads)


def native_listing(path):
    shutil.copy(path, os.path.join(work, "native.bin"))
    subprocess.run([native, "native.bin"], cwd=work, check=True)
    return os.path.join(work, "native.bin.txt")


def same_files(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def open_page(picker):
    load_page(browser, url, picker)


def choose(path):
    browser.find_element(By.ID, "file").send_keys(path)
    browser.find_element(By.ID, "save").click()


def wait_status(prefixes, limit=600):
    deadline = time.time() + limit
    while True:
        text = browser.find_element(By.ID, "status").text
        if any(text.startswith(p) for p in prefixes):
            return text
        if time.time() > deadline:
            return text
        time.sleep(0.02)


def picked_sha256(name):
    # The picked file's sum, computed in the page a slice at a time would need a streaming hash
    # the browser lacks; its bytes come back in pieces instead, small files only.
    data = browser.execute_async_script("""
      const [name, done] = arguments;
      navigator.storage.getDirectory().then((root) => root.getFileHandle(name))
        .then((h) => h.getFile()).then((f) => f.arrayBuffer()).then((b) => {
          const bytes = new Uint8Array(b); let s = '';
          for (let i = 0; i < bytes.length; i += 32768)
            s += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
          done(btoa(s)); });""", name)
    import base64
    return hashlib.sha256(base64.b64decode(data)).hexdigest()


rng = random.Random(2027)
table = [("empty", b""), ("one", b"\x7f"), ("every-byte", bytes(range(256))),
         ("mib-plus-one", rng.randbytes((1 << 20) + 1))]
table += [(f"random-{n}", rng.randbytes(n)) for n in sorted(rng.sample(range(2, 3 << 20), 4))]

try:
    for picker in (False, True):
        way = "the save picker's file" if picker else "a download"
        for name, data in table:
            path = os.path.join(work, f"{name}{'-p' if picker else ''}.bin")
            with open(path, "wb") as f:
                f.write(data)
            open_page(picker)
            choose(path)
            text = wait_status(["Done", "Cancelled", "The", "No", "This"])
            want = native_listing(path)
            listing_name = os.path.basename(path) + ".txt"
            if picker:
                with open(want, "rb") as f:
                    ok = hashlib.sha256(f.read()).hexdigest() == picked_sha256(listing_name)
            else:
                got = os.path.join(downloads, listing_name)
                deadline = time.time() + 30
                while not os.path.exists(got) and time.time() < deadline:
                    time.sleep(0.05)
                time.sleep(0.2)
                ok = os.path.exists(got) and same_files(got, want)
            value = browser.find_element(By.ID, "progress").get_attribute("value")
            check(text.startswith("Done") and ok and float(value) == 1.0 and
                  browser.find_element(By.ID, "percent").text == "100%",
                  f"{name} ({len(data)} bytes) through {way}: {text!r}, progress {value}")

    # Loaded once more, then a file listed and nothing asked of the server after the load.
    open_page(True)
    before = len(requests)
    path = os.path.join(work, "quiet.bin")
    with open(path, "wb") as f:
        f.write(rng.randbytes(1 << 20))
    choose(path)
    wait_status(["Done"])
    check(len(requests) == before, f"no request after the load ({requests[before:]})")

    # A cancel in the middle of a file of 512 MiB: the listing stops and is not kept.
    path = os.path.join(work, "cancel.bin")
    subprocess.run(["truncate", "-s", "512M", path], check=True)
    open_page(True)
    choose(path)
    wait_status(["Listing"], 30)
    time.sleep(0.3)
    browser.find_element(By.ID, "cancel").click()
    text = wait_status(["Cancelled", "Done"], 120)
    value = float(browser.find_element(By.ID, "progress").get_attribute("value"))
    check(text.startswith("Cancelled") and value < 1.0, f"cancel: {text!r} at {value:.2f}")

    if screenshot:
        open_page(False)
        browser.save_screenshot(screenshot)

    # 1 GiB through the picker's way, the renderer's memory sampled while it lists.
    if os.environ.get("HEXTEXT_PAGE_LARGE", "1") != "0":
        path = os.path.join(work, "large.bin")
        with open(path, "wb") as f:
            block = rng.randbytes(1 << 20)
            for _ in range(1024):
                f.write(block)
        open_page(True)
        pid = browser.service.process.pid

        def renderers():
            out = subprocess.run(["ps", "-eo", "pid,rss,args"], capture_output=True, text=True).stdout
            return [int(l.split()[1]) for l in out.splitlines()
                    if "--type=renderer" in l and work in l]

        peak, samples = 0, []
        start = time.time()
        choose(path)
        while True:
            rss = max(renderers() or [0])
            samples.append(rss)
            peak = max(peak, rss)
            text = browser.find_element(By.ID, "status").text
            if text.startswith(("Done", "Cancelled", "The")) or time.time() - start > 900:
                break
            time.sleep(0.2)
        took = time.time() - start
        size = browser.execute_async_script("""
          navigator.storage.getDirectory().then((r) => r.getFileHandle('large.bin.txt'))
            .then((h) => h.getFile()).then((f) => arguments[0](f.size));""")
        check(text.startswith("Done") and size == 3 << 30,
              f"1 GiB through the picker's file in {took:.1f} s: {text!r}, {size} bytes; "
              f"the renderer's peak RSS {peak // 1024} MiB (first sample {samples[0] // 1024} MiB)")
        check(peak < 512 * 1024, "the renderer's memory stays under 512 MiB for a 3 GiB listing")
finally:
    browser.quit()
    server.shutdown()
    shutil.rmtree(work, ignore_errors=True)

print(f"{len(failures)} failed" if failures else "all passed")
sys.exit(1 if failures else 0)
