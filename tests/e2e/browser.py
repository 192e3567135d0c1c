"""The browser of the test profile: the program opens web pages through the
desktop's default handler, which is this. It notes every address it was
given, one per line, in the file named by E2E_BROWSER_LOG, and on the
account console's sign-in page it presses "Confirm sign-in", as the person
signing in would."""

import os
import re
import sys
import urllib.parse
import urllib.request


def main():
    url = sys.argv[1]
    with open(os.environ["E2E_BROWSER_LOG"], "a") as log:
        log.write(url + "\n")
    if urllib.parse.urlsplit(url).path != "/app-login":
        return 0
    with urllib.request.urlopen(url, timeout=10) as page:
        form = page.read().decode("utf-8")
    action = re.search(r"<form method='post' action='([^']+)'", form).group(1)
    fields = dict(re.findall(r"<input type='hidden' name='([^']+)' value='([^']*)'>", form))
    urllib.request.urlopen(urllib.parse.urljoin(url, action),
                           urllib.parse.urlencode(fields).encode(), timeout=10).close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
