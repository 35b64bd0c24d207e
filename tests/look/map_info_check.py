"""Checks `zelk_tool info --json` of a map file against astropy and numpy.

Usage: map_info_check.py MAP.fts.gz INFO.json

The map is read with astropy; for each sky map (HDUs 1-3, counts in HDUs 4-6) a bin holds a
value when its count is above 0 and its value is finite, not BAD_DATA and not the float
missing-value marker. The covered fraction, numpy.median and numpy.percentile (its default,
linear) at 1 and 99 of those values as float64, and the largest count, are compared with the
record: whole numbers exactly, the others to 1e-12 relative (the same sums in the same order
give the same doubles; the tolerance only allows for a last-bit difference of rounding).
Exit status 0 when all agree, 1 with the differences listed otherwise.
"""
import json
import math
import sys

import numpy as np
from astropy.io import fits

MARKER = np.frombuffer(bytes.fromhex("feffffff"), dtype=">f4")[0]


def close(a, b):
    if a is None or b is None:
        return a is None and b is None
    return math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-300)


def main():
    path, record_path = sys.argv[1], sys.argv[2]
    with open(record_path) as f:
        record = json.load(f)
    faults = []

    def same(what, expected, got, exact=True):
        ok = expected == got if exact else close(expected, got)
        if not ok:
            faults.append(f"{what}: astropy/numpy {expected!r}, zelk_tool {got!r}")

    with fits.open(path) as hdus:
        h = hdus[0].header
        same("camera", h.get("CAMERA"), record["camera"])
        same("mode", h.get("MODE"), record["mode"])
        same("orbit", h.get("ORBIT"), record["orbit"])
        same("orbit_start", h.get("TIME") if "ORBIT" in h else None, record["orbit_start"])
        same("first_frame", h.get("STIME"), record["first_frame"])
        same("last_frame", h.get("ETIME"), record["last_frame"])
        same("frames_used", h.get("IFRAMES"), record["frames_used"])
        same("frames_listed", h.get("NFRAMES"), record["frames_listed"])
        names = ["equatorial", "north", "south"]
        same("maps", names, [m["name"] for m in record["maps"]])
        for k, m in enumerate(record["maps"]):
            sky, counts = hdus[k].data, hdus[k + 3].data
            if sky is None or sky.size == 0:
                bins, values, largest = 0, np.array([]), 0
            else:
                bad = hdus[k].header.get("BAD_DATA")
                sky32 = sky.astype(np.float32)
                ok = (counts > 0) & np.isfinite(sky32) & (sky32 != MARKER)
                if bad is not None:
                    ok &= sky32 != np.float32(bad)
                bins = sky.size
                values = sky32[ok].astype(np.float64)
                largest = int(counts.max())
            n = m["name"]
            same(n + " bins", bins, m["bins"])
            same(n + " bins_with_value", int(values.size), m["bins_with_value"])
            same(n + " covered", values.size / bins if bins else 0.0, m["covered"], False)
            stats = (None, None, None) if values.size == 0 else (
                float(np.median(values)), float(np.percentile(values, 1)),
                float(np.percentile(values, 99)))
            for label, expected in zip(("median", "p1", "p99"), stats):
                same(n + " " + label, expected, m[label], False)
            same(n + " max_count", largest, m["max_count"])
    for fault in faults:
        print(fault)
    print(f"{len(record['maps'])} maps compared, {len(faults)} differences")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
