#!/usr/bin/env python3
"""Writes small FITS seeds for the fuzz targets whose product files are large: OUT/<target>/.

python3 fuzz/small_seeds.py OUT. Each seed holds the smallest images the reader accepts (or the
star mask at the small sizes its fuzz target asks for), so that an input is read quickly and the
fuzzer spends its time on headers and shapes rather than on megabytes of pixels.
"""
import gzip
import os
import struct
import sys

PART_MARKER = b"\n=ZELK-FUZZ-PART=\n"


def card(key, value=None):
    if value is None:
        text = key.ljust(80)
    else:
        if isinstance(value, bool):
            v = ("T" if value else "F").rjust(20)
        elif isinstance(value, str):
            v = ("'" + value.ljust(8) + "'").ljust(20)
        else:
            v = str(value).rjust(20)
        text = (key.ljust(8) + "= " + v).ljust(80)
    return text.encode("ascii")


def hdu(bitpix, axes, values, keys=(), primary=True):
    cards = [card("SIMPLE", True) if primary else card("XTENSION", "IMAGE")]
    cards += [card("BITPIX", bitpix), card("NAXIS", len(axes))]
    cards += [card("NAXIS%d" % (i + 1), n) for i, n in enumerate(axes)]
    if primary:
        cards.append(card("EXTEND", True))
    else:
        cards += [card("PCOUNT", 0), card("GCOUNT", 1)]
    cards += [card(k, v) for k, v in keys]
    cards.append(card("END"))
    head = b"".join(cards)
    head += b" " * (-len(head) % 2880)
    fmt = {8: "B", 16: "h", 32: "i", -32: "f"}[bitpix]
    data = struct.pack(">%d%s" % (len(values), fmt), *values)
    data += b"\0" * (-len(data) % 2880)
    return head + data


def write(out, target, name, data):
    os.makedirs(os.path.join(out, target), exist_ok=True)
    with open(os.path.join(out, target, name), "wb") as f:
        f.write(data)


def main():
    out = sys.argv[1]
    # Star mask at the fuzz target's sizes: 36 x 12 equatorial, 8 x 8 polar.
    mask = (hdu(16, [36, 12], [(i * 7) % 3 for i in range(432)])
            + hdu(16, [8, 8], [i % 2 for i in range(64)], primary=False)
            + hdu(8, [8, 8], [(i // 8) % 2 for i in range(64)], primary=False))
    write(out, "starmask", "small.fts", mask)
    write(out, "starmask", "small.fts.gz", gzip.compress(mask, mtime=0))

    # Calibration pattern of mode 2 for both mask states: HDUs 1 and 4 hold the keywords and no
    # image, HDUs 3 and 6 the 318 x 64 images (mode 0 and 1 images absent: a read of them stops).
    keys = [("NAME", "c2cal_2003_100_000000"), ("FRAME1", "c2m2_2003_099_235000"),
            ("FRAME2", "c2m2_2003_099_235100"), ("T_BEG", "2003_099_235000"),
            ("T_END", "2003_100_001000"), ("DARK_VAL", 1.5), ("CCD_TEMP", True),
            ("N_CRAYS", 12), ("ZELK_CAL", 2.0)]
    image = [(i * 13) % 251 for i in range(318 * 64)]
    state = (hdu(8, [], [], keys, primary=True) + hdu(8, [], [], primary=False)
             + hdu(8, [318, 64], image, primary=False))
    second = (hdu(8, [], [], keys, primary=False) + hdu(8, [], [], primary=False)
              + hdu(8, [318, 64], image[::-1], primary=False))
    write(out, "calibration", "mode2.fts", state + second)

    # Flat field of camera 2: 1280 x 263 bytes (the fewest rows it needs), gaps of 0 between 1s.
    flat = [0 if (i % 17 == 0 or (i // 1280) % 9 == 0) else 1 for i in range(1280 * 263)]
    write(out, "flat_field", "c2_small.fts", hdu(8, [1280, 263], flat))

    # Glare map (any size within its buffer) and factor table with its index keywords.
    glare = hdu(-32, [12, 4], [0.5 * i for i in range(48)])
    table = hdu(-32, [9, 18], [1.0 + 0.01 * i for i in range(162)],
                [("CRPIX1", 5.0), ("CRPIX2", 9.0), ("CDELT1", 2.0), ("CDELT2", -1.0)])
    write(out, "glare", "small.fts", glare + PART_MARKER + table)

    # Sky map files as zelk_tool reads them, with small grids: HDUs 1-3 the equatorial and polar
    # maps (floats, sky coordinates, missing-data value), 4-6 their counts (bytes), low-resolution
    # maps (titles ending in the sky range) and the bad-pixel map last.
    def sky_keys(crpix1, crpix2, cdelt1, cdelt2):
        return [("CRPIX1", crpix1), ("CRPIX2", crpix2), ("CDELT1", cdelt1), ("CDELT2", cdelt2)]

    def sky_map(low_res, orbit=True, bad=None):
        run = [("IMG_TYPE", "skymap_sky"), ("CAMERA", 2), ("MODE", 1), ("NFRAMES", 140),
               ("IFRAMES", 120), ("STIME", "2003_100_123500"), ("ETIME", "2003_100_141500")]
        if orbit:
            run += [("ORBIT", 1030), ("TIME", "2003_100_123456.789")]
        eq = [100.0 + 0.5 * i for i in range(12 * 6)]
        if bad is not None:
            eq[7] = bad
        data = hdu(-32, [12, 6], eq, run + sky_keys(0.5, 3.5, 30.0, 30.0) + [("BAD_DATA", 0.0)])
        for cdelt1 in (10.0, -10.0):
            data += hdu(-32, [5, 5], [150.0 + i for i in range(25)],
                        sky_keys(3.0, 3.0, cdelt1, 10.0) + [("BAD_DATA", 0.0)], primary=False)
        data += hdu(8, [12, 6], [i % 5 for i in range(72)], sky_keys(0.5, 3.5, 30.0, 30.0),
                    primary=False)
        for cdelt1 in (10.0, -10.0):
            data += hdu(8, [5, 5], [9] * 25, sky_keys(3.0, 3.0, cdelt1, 10.0), primary=False)
        titles = ["Dirty sky brightness", "Sky noise", "Star count"]
        for k in range(low_res):
            keys = [("MAP", titles[k % 3] + " RA=[0,360],DEC=[-90,+90]")]
            if k == 0:
                keys.append(("BUNIT", "ADU"))
            data += hdu(-32, [6, 3], [float(i % 7) for i in range(18)],
                        keys + sky_keys(0.5, 2.0, 60.0, 60.0) + [("BAD_DATA", 0.0)],
                        primary=False)
        data += hdu(32, [8, 4], [12 if i == 7 else 0 for i in range(32)],
                    [("MAP", "Bad pixel map")], primary=False)
        return data

    write(out, "map_planes", "orbit_map.fts", sky_map(2))
    write(out, "map_planes", "time_map.fts", sky_map(0, orbit=False, bad=float("nan")))
    write(out, "map_planes", "orbit_map.fts.gz", gzip.compress(sky_map(1), mtime=0))
    # A sky window that leaves the polar maps empty (no axes).
    empty_poles = (hdu(-32, [4, 2], [1.0] * 8, [("IMG_TYPE", "skymap_sky")]
                       + sky_keys(0.5, 1.5, 30.0, 30.0))
                   + hdu(-32, [], [], primary=False) + hdu(-32, [], [], primary=False)
                   + hdu(8, [4, 2], [1] * 8, sky_keys(0.5, 1.5, 30.0, 30.0), primary=False)
                   + hdu(8, [], [], primary=False) + hdu(8, [], [], primary=False)
                   + hdu(16, [2, 2], [0, 1, 0, 0], [("MAP", "Bad pixel map")], primary=False))
    write(out, "map_planes", "window_map.fts", empty_poles)

    # Orbit maps as zelk_mosaic reads them, on the small grids its fuzz target asks for (36 x 12
    # equatorial with CRPIX 0.5, 6.5; 8 x 8 polar about 4.5, 4.5; 0.1 degree bins): HDUs 1-3
    # the sky maps (floats: values, the missing value, NaN), 4-6 their counts (bytes).
    def orbit_map(equatorial_nx=36, time="2004_201_000000.000", tail=False):
        run = [("IMG_TYPE", "skymap_sky"), ("CAMERA", 2), ("MODE", 2), ("ONEORBIT", True),
               ("ORBIT", 2001), ("BAD_DATA", 0.0)]
        if time is not None:
            run.append(("TIME", time))
        equatorial = [("CRPIX1", 0.5), ("CRPIX2", 6.5), ("CDELT1", 0.1), ("CDELT2", 0.1)]
        polar = [[("CTYPE1", "RA---ARC"), ("CRPIX1", 4.5), ("CRPIX2", 4.5), ("CDELT1", d),
                  ("CDELT2", 0.1)] for d in (0.1, -0.1)]
        n = equatorial_nx * 12
        sky = [float((i * 7) % 5) if i % 11 else 0.0 for i in range(n)]
        sky[3] = float("nan")
        data = hdu(-32, [equatorial_nx, 12], sky, run + equatorial)
        for keys in polar:
            data += hdu(-32, [8, 8], [1.5 + i % 3 for i in range(64)], keys + [("BAD_DATA", 0.0)],
                        primary=False)
        data += hdu(8, [equatorial_nx, 12], [i % 4 for i in range(n)], equatorial, primary=False)
        for keys in polar:
            data += hdu(8, [8, 8], [i % 2 for i in range(64)], keys, primary=False)
        if tail:  # a low-resolution map and the bad-pixel map, which the mosaic does not read
            data += hdu(-32, [6, 3], [float(i) for i in range(18)],
                        [("MAP", "Sky noise RA=[0,360],DEC=[-90,+90]")], primary=False)
            data += hdu(32, [8, 4], [0] * 32, [("MAP", "Bad pixel map")], primary=False)
        return data

    whole = orbit_map(tail=True)
    write(out, "mosaic_map", "orbit_map.fts", orbit_map())
    write(out, "mosaic_map", "orbit_map.fts.gz", gzip.compress(whole, mtime=0))
    half = len(whole) // 2
    write(out, "mosaic_map", "two_members.fts.gz",
          gzip.compress(whole[:half], mtime=0) + gzip.compress(whole[half:], mtime=0))
    write(out, "mosaic_map", "cut_in_counts.fts.gz", gzip.compress(whole[:2880 * 9], mtime=0))
    write(out, "mosaic_map", "window_map.fts", orbit_map(equatorial_nx=18))
    write(out, "mosaic_map", "time_range_map.fts", orbit_map(time=None))


if __name__ == "__main__":
    main()
