#!/usr/bin/env python3
"""The layer check over small app/ trees written for each case: what it lets
through, and which include or circle it names when it fails."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")


def check(files):
    """Runs the check over a tree of {path below app/: text}; (exit code, output)."""
    with tempfile.TemporaryDirectory() as app:
        for path, text in files.items():
            full = os.path.join(app, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as handle:
                handle.write(text)
        run = subprocess.run([sys.executable, SCRIPT, app], capture_output=True, text=True,
                             check=False)
        return run.returncode, run.stdout


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            # (what, files, exit code, lines the output must hold)
            ("downward and same-layer includes pass",
             {"ui/features/home/home_screen.cpp": '#include "ui/navigation/page.hpp"\n'
                                                  '#include "core/state/app_state.hpp"\n'
                                                  '#include "ui/features/home/home_model.hpp"\n',
              "core/state/app_state.cpp": '#include "core/services/vpn_service.hpp"\n'
                                          '#include <glib.h>\n'},
             0, ["layers: 0 problem(s)"]),
            ("an include from a lower folder to a higher one fails, named by file and line",
             {"core/features/update/update_texts.cpp":
                  '// texts\n#include "core/controllers/update_controller.hpp"\n'},
             1, ["core/features/update/update_texts.cpp:2: includes "
                 "core/controllers/update_controller.hpp, which is above it "
                 "(core/features < core/controllers)"]),
            ("two features that include each other are a circle",
             {"core/features/keys/a.cpp": '#include "core/features/profiles/b.hpp"\n',
              "core/features/profiles/b.cpp": '#include "core/features/keys/a.hpp"\n'},
             1, ["circle between core/features/keys, core/features/profiles: "
                 "core/features/keys/a.cpp:1 (core/features/keys -> core/features/profiles); "
                 "core/features/profiles/b.cpp:1 (core/features/profiles -> core/features/keys)"]),
            ("a file in a folder the order does not know is named",
             {"core/gadgets/x.cpp": "int x;\n"},
             1, ["core/gadgets/x.cpp: in no layer; add its folder to LAYERS"]),
        ]
        for what, files, code, lines in cases:
            with self.subTest(what):
                got_code, output = check(files)
                self.assertEqual(got_code, code, output)
                for line in lines:
                    self.assertIn(line, output.splitlines())


if __name__ == "__main__":
    unittest.main()
