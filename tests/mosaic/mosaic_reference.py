"""Checks a mosaic written by zelk_mosaic against a reference computed here with numpy.

Usage: mosaic_reference.py COMBINE CLIP MOSAIC MAP...
       mosaic_reference.py --difference K FOLDER MAP...

The reference reads the input orbit maps with astropy and applies the rules independently:
  a map contributes to a bin when its count (HDUs 4-6) is above 0 and its value (HDUs 1-3) is
  not the missing value BAD_DATA (nor NaN or infinite); per bin, over the contributing values
  sorted ascending (as doubles): median = middle value, or (a + b) / 2 of the two middle ones;
  scatter = 1.4826 x median(|v - median|), 0 for one value; mean = sum in ascending order / n;
  clipped = mean of the v with |v - median| <= CLIP x scatter (missing when none is kept).
Every bin of every HDU must agree exactly (float32 bits), HDUs 4-12 describe the contributing
maps, bins without one hold BAD_DATA and scatter 0; the WCS cards of every HDU are the input
maps' own. With --difference, each input's difference map in FOLDER is checked the same way:
value minus the median of its K nearest maps of the camera in orbit start (ties to the earlier),
where at least half of them (and one) contribute, counts HDUs the input's own.
Prints what it checked and exits 1 on any difference.
"""
import os
import sys

import numpy as np
from astropy.io import fits

CHUNK = 400_000  # bins per step: keeps memory small for any number of maps
WCS_KEYS = ("CTYPE1", "CTYPE2", "CUNIT1", "CUNIT2", "CRPIX1", "CRPIX2", "CDELT1", "CDELT2",
            "CRVAL1", "CRVAL2", "LONPOLE", "RADESYS", "EQUINOX", "CTYPE1A", "CTYPE2A",
            "CRPIX1A", "CRPIX2A", "CDELT1A", "CDELT2A", "CRVAL1A", "CRVAL2A")
failures = []


def orbit_start(header):
    return header["TIME"]


def load(path):
    """Values (float32) and counts (int) of the three grids, concatenated in bin order."""
    with fits.open(path) as h:
        values = np.concatenate([h[i].data.astype(np.float32).ravel() for i in range(3)])
        counts = np.concatenate([h[i].data.astype(np.int64).ravel() for i in range(3, 6)])
        head = [h[i].header.copy() for i in range(6)]
    return values, counts, head


def median_sorted(s, n):
    """Median of the first n entries of each column of s (sorted ascending, inf beyond)."""
    cols = np.arange(s.shape[1])
    lo = np.clip((n - 1) // 2, 0, None)
    hi = np.clip(n // 2, 0, None)
    a = s[lo, cols]
    b = s[hi, cols]
    odd = (n % 2) == 1
    return np.where(odd, a, (a + b) / 2.0)


def reference(values, counts, bad, combine, clip):
    """values, counts: (maps, bins). Returns the four arrays of the mosaic."""
    v = values.astype(np.float64)
    ok = (counts > 0) & (values != bad) & np.isfinite(values)
    n = ok.sum(axis=0)
    s = np.sort(np.where(ok, v, np.inf), axis=0)
    have = n > 0
    med = np.where(have, median_sorted(s, n), 0.0)
    rank = np.arange(s.shape[0])[:, None]
    valid = rank < n[None, :]
    dev = np.sort(np.where(valid, np.abs(s - med[None, :]), np.inf), axis=0)
    scatter = np.where(n > 1, 1.4826 * median_sorted(dev, n), 0.0)
    if combine == "median":
        value, kept_any = med, have
    else:
        keep = valid if combine == "mean" else valid & (np.abs(s - med[None, :]) <= clip * scatter[None, :])
        total = np.zeros(s.shape[1])
        for k in range(s.shape[0]):  # in ascending order, as the rule says
            total = total + np.where(keep[k], s[k], 0.0)
        kept = keep.sum(axis=0)
        kept_any = kept > 0
        value = np.where(kept_any, total / np.maximum(kept, 1), 0.0)
    value = np.where(kept_any, value, bad).astype(np.float32)
    summed = np.where(ok, counts, 0).sum(axis=0)
    return value, n.astype(np.int16), summed.astype(np.int32), scatter.astype(np.float32)


def same_bits(a, b):
    a = np.ascontiguousarray(a, dtype=np.float32).view(np.uint32)
    b = np.ascontiguousarray(b, dtype=np.float32).view(np.uint32)
    return a == b


def compare(name, got, want, floats):
    ok = same_bits(got, want) if floats else (got == want)
    bad = int((~ok).sum())
    if bad:
        i = int(np.argmax(~ok))
        failures.append(f"{name}: {bad} bins differ, first at {i}: {got[i]!r} != {want[i]!r}")


def check_wcs(name, header, model):
    for key in WCS_KEYS:
        if (key in model) != (key in header) or (key in model and model[key] != header[key]):
            failures.append(f"{name}: {key} is {header.get(key)!r}, the orbit maps' {model.get(key)!r}")


def read_all(paths):
    maps = []
    for p in paths:
        values, counts, head = load(p)
        maps.append((p, values, counts, head))
    # The mosaic's order: orbit start, then camera, then path.
    maps.sort(key=lambda m: (orbit_start(m[3][0]), int(m[3][0]["CAMERA"]), os.path.abspath(m[0])))
    return maps


def check_mosaic(combine, clip, mosaic, paths):
    maps = read_all(paths)
    bad = np.float32(maps[0][3][0]["BAD_DATA"])
    values = np.stack([m[1] for m in maps])
    counts = np.stack([m[2] for m in maps])
    want = [np.empty(values.shape[1], t) for t in (np.float32, np.int16, np.int32, np.float32)]
    for a in range(0, values.shape[1], CHUNK):
        part = reference(values[:, a:a + CHUNK], counts[:, a:a + CHUNK], bad, combine, clip)
        for w, p in zip(want, part):
            w[a:a + CHUNK] = p
    with fits.open(mosaic) as h:
        if len(h) != 12:
            failures.append(f"{len(h)} HDUs, not 12")
        head = h[0].header
        for key, expected in (("NMAPS", len(maps)), ("COMBINE", combine),
                              ("TFIRST", orbit_start(maps[0][3][0])),
                              ("TLAST", orbit_start(maps[-1][3][0]))):
            if head.get(key) != expected:
                failures.append(f"{key} is {head.get(key)!r}, not {expected!r}")
        kinds = (("value", np.float32), ("maps", np.int16), ("counts", np.int32), ("scatter", np.float32))
        for k, (kind, dtype) in enumerate(kinds):
            got = np.concatenate([h[3 * k + g].data.ravel() for g in range(3)])
            if got.dtype.newbyteorder("=") != np.dtype(dtype):
                failures.append(f"{kind}: type {got.dtype}, not {np.dtype(dtype)}")
            compare(kind, got.astype(dtype), want[k], dtype == np.float32)
            for g in range(3):
                check_wcs(f"HDU {3 * k + g + 1}", h[3 * k + g].header, maps[0][3][g])
    print(f"{combine}: {len(maps)} maps, {values.shape[1]} bins of 12 HDUs compared; "
          f"{int((want[1] > 0).sum())} bins with a value, up to {int(want[1].max())} maps, "
          f"{int(((want[1] % 2) == 0).sum() - (want[1] == 0).sum())} with an even count")


def check_differences(k, folder, paths):
    maps = read_all(paths)
    bad = np.float32(maps[0][3][0]["BAD_DATA"])
    checked = 0
    for m, (path, values, counts, head) in enumerate(maps):
        start = head[0]["TIME"]
        camera = int(head[0]["CAMERA"])

        def seconds(t):
            day = int(t[0:4]) * 1000 + int(t[5:8])
            return day, int(t[9:11]) * 3600 + int(t[11:13]) * 60 + int(t[13:15]) + float(t[15:])

        # Neighbours: same camera, nearest in orbit start, ties to the earlier (maps in order).
        others = [i for i in range(len(maps)) if i != m and int(maps[i][3][0]["CAMERA"]) == camera]
        def distance(i):
            # All test maps lie within one year: day-of-year arithmetic is enough here.
            d0, s0 = seconds(start)
            d1, s1 = seconds(maps[i][3][0]["TIME"])
            return abs((d1 - d0) * 86400.0 + (s1 - s0))
        near = sorted(others, key=lambda i: (round(distance(i) * 1000), i))[:k]
        ok_self = (counts > 0) & (values != bad) & np.isfinite(values)
        want = np.full(values.shape, bad, np.float32)
        if near:
            nv = np.stack([maps[i][1] for i in near])
            nc = np.stack([maps[i][2] for i in near])
            for a in range(0, values.shape[0], CHUNK):
                v = nv[:, a:a + CHUNK]
                ok = (nc[:, a:a + CHUNK] > 0) & (v != bad) & np.isfinite(v)
                n = ok.sum(axis=0)
                s = np.sort(np.where(ok, v.astype(np.float64), np.inf), axis=0)
                med = median_sorted(s, n)
                use = ok_self[a:a + CHUNK] & (n > 0) & (2 * n >= len(near))
                d = (values[a:a + CHUNK].astype(np.float64) - med).astype(np.float32)
                want[a:a + CHUNK] = np.where(use, d, bad)
        name = None
        for f in os.listdir(folder):
            if f.startswith(f"c{camera}diff_") and f.endswith(".fts.gz"):
                with fits.open(os.path.join(folder, f)) as h:
                    if h[0].header["TIME"] == start:
                        name = f
        if name is None:
            failures.append(f"no difference map of {path}")
            continue
        with fits.open(os.path.join(folder, name)) as h:
            got = np.concatenate([h[g].data.ravel() for g in range(3)])
            compare(f"{name} values", got.astype(np.float32), want, True)
            gotc = np.concatenate([h[3 + g].data.ravel() for g in range(3)]).astype(np.int64)
            compare(f"{name} counts", gotc, counts, False)
            if h[0].header["NEIGHBRS"] != len(near):
                failures.append(f"{name}: NEIGHBRS {h[0].header['NEIGHBRS']}, not {len(near)}")
            for g in range(6):
                check_wcs(f"{name} HDU {g + 1}", h[g].header, head[g])
        checked += 1
    print(f"difference maps: {checked} of {len(maps)} checked, K {k}")


def main():
    if sys.argv[1] == "--difference":
        check_differences(int(sys.argv[2]), sys.argv[3], sys.argv[4:])
    else:
        check_mosaic(sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4:])
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
