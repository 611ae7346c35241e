#!/usr/bin/env python3
"""Tests of scripts/plot-scan-overhead: the two curves drawn from the data
(one point per body size; none where the scan added nothing), both files
written, and bad data refused with the line that is wrong."""

import os
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PLOT = os.path.join(ROOT, "scripts", "plot-scan-overhead")
SVG = "{http://www.w3.org/2000/svg}"
XLINK_HREF = "{http://www.w3.org/1999/xlink}href"
kRunTimeoutS = 30


def run(data_text, directory):
    data = os.path.join(directory, "data.txt")
    with open(data, "w", encoding="ascii") as f:
        f.write(data_text)
    out = os.path.join(directory, "out", "scan-overhead")
    result = subprocess.run([PLOT, data, out], capture_output=True, text=True,
                            timeout=kRunTimeoutS)
    return result, out


def curve_points(svg_path):
    """Title -> number of point markers of each plotted curve."""
    points = {}
    for g in ET.parse(svg_path).getroot().iter(SVG + "g"):
        plot_id = g.get("id", "")
        if not plot_id.startswith("gnuplot_plot_"):
            continue
        title = g.find(SVG + "title").text
        markers = [u for u in g.iter(SVG + "use")
                   if u.get(XLINK_HREF, "").startswith("#gpPt")]
        # The boxed key draws each curve's sample once more, after the plot.
        points.setdefault(title, len(markers))
    return points


class PlotScanOverheadTest(unittest.TestCase):
    def test_draws_both_curves_from_the_data(self):
        rows = ["# body_bytes wrapped_us unwrapped_us"]
        for k in range(0, 17, 2):  # 1 KiB to 64 MiB
            size = 1024 * 4 ** (k // 2)
            rows.append("%d %.1f %.1f" % (size, 1000 + size / 100, 500 + size / 400))
        rows.append("2048 700 700")  # the scan added nothing: no point on its curve
        with tempfile.TemporaryDirectory() as d:
            result, out = run("\n".join(rows) + "\n", d)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout.splitlines(), [out + ".svg", out + ".png"])
            self.assertIn("1 body size(s) where the scan added no measurable time",
                          result.stderr)
            self.assertEqual(curve_points(out + ".svg"), {
                "time added by the scan": 9,
                "the same request, unwrapped": 10,
            })
            with open(out + ".png", "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_refuses_bad_data_naming_the_line(self):
        cases = [
            ("1024 10 5\n2048 abc 5\n", "bad line 2"),
            ("1024 10\n", "bad line 1"),
            ("1024 10 5 7\n", "bad line 1"),
            ("0 10 5\n", "bad line 1"),
            ("1024 -10 5\n", "bad line 1"),
            ("# only a comment\n\n", "no data lines"),
        ]
        for text, message in cases:
            with self.subTest(data=text), tempfile.TemporaryDirectory() as d:
                result, out = run(text, d)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(out + ".svg"))
                self.assertFalse(os.path.exists(out + ".png"))


if __name__ == "__main__":
    unittest.main()
