"""Checks a sky map file with astropy, an independent reader of FITS world coordinates.

Usage: map_wcs_check.py MAP I1 J1
  MAP     a map file written by zelk_qorm
  I1, J1  the column and row (1-based) of the whole equatorial map that are the first column and
          row of MAP's equatorial map (1 1 for a whole map; a window across RA 0 starting at RA
          350 has I1 3501)

The map's own layout, from which the expected positions are computed here without its header:
  equatorial map, column i and row j of the whole map: centre RA (i - 0.5) / 10, Dec (j - 600.5) / 10
  polar maps, bin (x, y) of the whole 800 x 800 map: with dx = x - 400.5, dy = y - 400.5 (bins),
      RA = atan2(dy, dx), Dec = +-(90 - hypot(dx, dy) / 10) (north +, south -)
  low-resolution maps, column i and row j: RA (i - 0.5) / 2, Dec (j - 180.5) / 2
Every bin centre that astropy places with WCS(header, key='A') (equatorial and low-resolution
maps) or WCS(header) (polar maps) must lie within 1e-9 degree of these (RA compared on the
circle). Prints one line per HDU checked and exits 1 on any failure.
"""
import sys
import warnings

import numpy as np
from astropy.io import fits
from astropy.wcs import WCS, FITSFixedWarning

TOLERANCE = 1e-9  # [deg]
failures = []


def ra_difference(a, b):
    """Difference of two RA arrays on the circle [deg]."""
    return np.abs((np.asarray(a) - np.asarray(b) + 180.0) % 360.0 - 180.0)


def check(name, ra, dec, ra_expected, dec_expected, mask=None):
    dra = ra_difference(ra, ra_expected)
    ddec = np.abs(dec - dec_expected)
    if mask is not None:
        dra, ddec = dra[mask], ddec[mask]
    worst = max(float(dra.max(initial=0.0)), float(ddec.max(initial=0.0)))
    print(f"{name}: {dra.size} bins, largest difference {worst:.3g} deg")
    if not worst <= TOLERANCE:
        failures.append(f"{name}: bins off by up to {worst} deg")


def pixel_grid(nx, ny):
    """1-based pixel numbers of every bin centre, x varying fastest."""
    y, x = np.mgrid[1 : ny + 1, 1 : nx + 1]
    return x.astype(float), y.astype(float)


def main():
    path, i1, j1 = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    warnings.simplefilter("ignore", FITSFixedWarning)  # the DATE form; the bare 'RA' axes
    with fits.open(path) as hdus:
        # Equatorial map and its counts.
        for number in (1, 4):
            h = hdus[number - 1].header
            if h["NAXIS"] != 2 or h["NAXIS1"] == 0:
                failures.append(f"HDU {number}: empty equatorial map")
                continue
            if h.get("CTYPE1") != "RA" or h.get("CTYPE2") != "DEC":
                failures.append(f"HDU {number}: primary axis types changed")
            w = WCS(h, key="A")
            if list(w.wcs.ctype) != ["RA---CAR", "DEC--CAR"]:
                failures.append(f"HDU {number}: alternate axis types {list(w.wcs.ctype)}")
            x, y = pixel_grid(h["NAXIS1"], h["NAXIS2"])
            ra, dec = w.all_pix2world(x, y, 1)
            column = (i1 - 1 + x - 1) % 3600 + 1  # of the whole map
            row = j1 + y - 1
            check(f"HDU {number} key A", ra, dec, (column - 0.5) / 10.0, (row - 600.5) / 10.0)
            # And back: a sky position inside the map gives its bin.
            px, py = w.all_world2pix(ra, dec, 1)
            back = max(float(np.abs(px - x).max()), float(np.abs(py - y).max()))
            print(f"HDU {number} key A back to pixels: largest difference {back:.3g} bins")
            if not back <= 1e-6:
                failures.append(f"HDU {number}: world to pixel off by {back} bins")
        # Polar maps and their counts.
        for number, sign in ((2, 1.0), (3, -1.0), (5, 1.0), (6, -1.0)):
            h = hdus[number - 1].header
            if h["NAXIS"] != 2 or h["NAXIS1"] == 0:
                print(f"HDU {number}: empty polar map (outside the window)")
                continue
            w = WCS(h)
            # The first column and row of the whole polar map in this one (1 for a whole map).
            ia = 401.5 - h["CRPIX1"]
            ja = 401.5 - h["CRPIX2"]
            x, y = pixel_grid(h["NAXIS1"], h["NAXIS2"])
            ra, dec = w.all_pix2world(x, y, 1)
            dx = ia + x - 1 - 400.5
            dy = ja + y - 1 - 400.5
            r = np.hypot(dx, dy)
            ra_expected = np.degrees(np.arctan2(dy, dx)) % 360.0
            dec_expected = sign * (90.0 - r / 10.0)
            # At the pole itself RA has no meaning.
            check(f"HDU {number} polar formula", ra, dec, ra_expected, dec_expected, r > 1e-6)
        # Low-resolution maps: every HDU whose description says so.
        for number in range(7, len(hdus) + 1):
            h = hdus[number - 1].header
            if not str(h.get("MAP", "")).endswith(" RA=[0,360],DEC=[-90,+90]"):
                continue
            w = WCS(h, key="A")
            x, y = pixel_grid(h["NAXIS1"], h["NAXIS2"])
            ra, dec = w.all_pix2world(x, y, 1)
            check(f"HDU {number} key A", ra, dec, (x - 0.5) / 2.0, (y - 180.5) / 2.0)
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
