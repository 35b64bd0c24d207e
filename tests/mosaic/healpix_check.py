"""Checks the HEALPix map zelk_mosaic wrote beside a mosaic, with healpy.

Usage: healpix_check.py MOSAIC HEALPIX NSIDE

The rule, applied here to the mosaic's own sky maps (HDUs 1-3, read with astropy): each HEALPix
pixel (RING order, equatorial coordinates) holds the mean of the values of the bins that hold a
value and whose centres fall in it, taking the equatorial map's bins with |Dec| < 55 degrees and
the polar maps' bins with |Dec| >= 55; UNSEEN where there are none. Bin centres:
  equatorial column i, row j (1-based): RA (i - 0.5) / 10, Dec (j - 600.5) / 10
  polar bin (x, y): dx = x - 400.5, dy = y - 400.5, RA = atan2(dy, dx), Dec = +-(90 - hypot / 10)
The pixel of a centre is healpy's ang2pix; sums are taken in bin order (numpy's bincount), so
the means agree to the bit. Checked: NSIDE, ORDERING, COORDSYS, every pixel, and the value
healpy gives at a grid of sky positions (RA every 7.5 degrees, Dec every 5 degrees).
"""
import sys

import healpy as hp
import numpy as np
from astropy.io import fits

failures = []


def centres():
    j, i = np.mgrid[1:1201, 1:3601]
    ra_e = ((i - 0.5) / 10.0).ravel()
    dec_e = ((j - 600.5) / 10.0).ravel()
    y, x = np.mgrid[1:801, 1:801]
    dx = (x - 400.5).ravel()
    dy = (y - 400.5).ravel()
    ra_p = np.degrees(np.arctan2(dy, dx))
    ra_p = np.where(ra_p < 0.0, ra_p + 360.0, ra_p)
    d = 90.0 - np.hypot(dx, dy) / 10.0
    ra = np.concatenate([ra_e, ra_p, ra_p])
    dec = np.concatenate([dec_e, d, -d])
    polar = np.concatenate([np.zeros(ra_e.size, bool), np.ones(2 * ra_p.size, bool)])
    return ra, dec, polar


def main():
    mosaic, path, nside = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with fits.open(mosaic) as h:
        values = np.concatenate([h[g].data.astype(np.float32).ravel() for g in range(3)])
        bad = np.float32(h[0].header["BAD_DATA"])
    pixels, header = hp.read_map(path, h=True, dtype=np.float32)
    header = dict(header)
    for key, want in (("NSIDE", nside), ("ORDERING", "RING"), ("COORDSYS", "C")):
        if header.get(key) != want:
            failures.append(f"{key} is {header.get(key)!r}, not {want!r}")
    if pixels.size != hp.nside2npix(nside):
        failures.append(f"{pixels.size} pixels, not {hp.nside2npix(nside)}")

    ra, dec, polar = centres()
    take = (values != bad) & np.isfinite(values) & (polar == (np.abs(dec) >= 55.0))
    theta = (90.0 - dec[take]) * (np.pi / 180.0)
    phi = ra[take] * (np.pi / 180.0)
    pix = hp.ang2pix(nside, theta, phi)
    npix = hp.nside2npix(nside)
    total = np.bincount(pix, weights=values[take].astype(np.float64), minlength=npix)
    count = np.bincount(pix, minlength=npix)
    want = np.where(count > 0, total / np.maximum(count, 1), hp.UNSEEN).astype(np.float32)
    differ = want.view(np.uint32) != pixels.astype(np.float32).view(np.uint32)
    if differ.any():
        p = int(np.argmax(differ))
        failures.append(f"{int(differ.sum())} pixels differ, first {p}: {pixels[p]} != {want[p]}")

    gra, gdec = np.meshgrid(np.arange(0.0, 360.0, 7.5), np.arange(-85.0, 86.0, 5.0))
    at = hp.ang2pix(nside, gra.ravel(), gdec.ravel(), lonlat=True)
    grid_got = pixels[at]
    grid_want = want[at]
    if not np.array_equal(grid_got.view(np.uint32), grid_want.view(np.uint32)):
        failures.append("values at the grid of sky positions differ")
    print(f"NSIDE {nside}: {int((count > 0).sum())} of {npix} pixels seen, "
          f"{int((grid_want != hp.UNSEEN).sum())} of {grid_want.size} grid positions with a value")
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
