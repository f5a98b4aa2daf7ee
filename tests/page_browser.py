"""The page served from loopback and opened in Debian's Chromium, headless, through Debian's
python3-selenium and chromedriver: what tests/page_test.py and bench/page.py both drive, with the
same flags, so that the bench measures the browser the tests pass in."""
import http.server, os, shutil, threading, time


def skip(why):
    print(f"skipped: {why}")
    raise SystemExit(77)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError:
    skip("python3-selenium is missing (tools/install-deps.sh wasm)")


def serve(web):
    """The page's server on a port of its own, which records every path it is asked for.
    Returns (server, the page's address, the list of paths)."""
    requests = []

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=web, **kwargs)

        def log_message(self, fmt, *args):
            requests.append(self.path)

        extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                          ".wasm": "application/wasm", ".js": "text/javascript"}

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_port}/index.html", requests


def start(work, downloads):
    """Chromium with its profile in work and downloads saved, unasked, in downloads."""
    chromium = shutil.which("chromium")
    driver_path = shutil.which("chromedriver")
    if not chromium or not driver_path:
        skip("Debian's chromium and chromium-driver are missing (tools/install-deps.sh wasm)")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-quic",
                 f"--user-data-dir={work}/profile", "--window-size=900,700"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        # Chromium will not start as root with its sandbox; the page's users are not root.
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    browser = webdriver.Chrome(service=Service(driver_path), options=options)
    browser.set_script_timeout(600)
    return browser


def open_page(browser, url, picker):
    """The page loaded and ready. With picker, the save picker answers with a file of the origin's
    own file system, written through the same FileSystemWritableFileStream a picked file is
    (headless has no picker's dialog); without, the browser lacks the File System Access API, as
    Firefox and Safari do."""
    browser.get(url)
    if picker:
        browser.execute_script("""
          window.showSaveFilePicker = async ({ suggestedName }) => {
            const root = await navigator.storage.getDirectory();
            return root.getFileHandle(suggestedName, { create: true });
          };
          document.getElementById('how').textContent = 'picker';""")
    else:
        browser.execute_script("window.showSaveFilePicker = undefined;")
    deadline = time.time() + 30
    while "Ready" not in browser.find_element(By.ID, "status").text:
        if time.time() > deadline:
            raise SystemExit("the page never became ready: " + browser.find_element(By.ID, "status").text)
        time.sleep(0.05)
