#!/usr/bin/env python3
"""The layering check against small source trees, one include each."""
import contextlib
import importlib.util
import io
import os
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check-layering.py")
spec = importlib.util.spec_from_file_location("check_layering", SCRIPT)
check_layering = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_layering)

# (file, the header it includes, whether the check must refuse it)
CASES = [
    ("shell/a.cpp", "platform/linux/x.hpp", True),
    ("platform/web_view_host.hpp", "platform/linux/x.hpp", True),
    ("base/a.cpp", "platform/windows/x.hpp", True),
    ("platform/windows/a.cpp", "platform/linux/x.hpp", True),
    ("platform/linux/a.cpp", "shell/program.hpp", True),
    ("bridge/a.cpp", "cache/x.hpp", True),
    ("cache/a.cpp", "files/x.hpp", True),
    ("files/a.cpp", "cache/x.hpp", False),
    ("platform/linux/a.cpp", "platform/linux/glib/y.hpp", False),
    ("platform/linux/glib/a.cpp", "platform/linux/x.hpp", False),
    ("platform/linux/a.cpp", "platform/web_view_host.hpp", False),
    ("app/main_linux.cpp", "platform/linux/x.hpp", False),
    ("cache/a.cpp", "base/x.hpp", False),
    ("cache/a.cpp", "nlohmann/json.hpp", False),
]


class CheckLayering(unittest.TestCase):
    def test_each_include(self):
        for source, header, refused in CASES:
            with self.subTest(source=source, header=header), tempfile.TemporaryDirectory() as src:
                path = os.path.join(src, *source.split("/"))
                os.makedirs(os.path.dirname(path))
                with open(path, "w", encoding="utf-8") as f:
                    f.write(f'#include <string>\n#include "{header}"\n')
                printed = io.StringIO()
                with contextlib.redirect_stdout(printed):
                    status = check_layering.main(src)
                self.assertEqual(status, 1 if refused else 0, printed.getvalue())
                if refused:
                    self.assertIn(f"{source}:2:", printed.getvalue())


if __name__ == "__main__":
    sys.exit(unittest.main())
