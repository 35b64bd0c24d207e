#!/usr/bin/python3
"""Reference states of the SGP4 propagator for the ephemeris tests.

Prints, for several near-Earth element sets, the position [km] and velocity [km/s] from an
independent SGP4 implementation (Debian's python3-sgp4) with the WGS-72 constants of the
original report ("wgs72old"), at times from -3 to +3 days around each epoch.

Output format (read by tests/ephem/sgp4_test.cpp):
  # comment
  TLE1 <first line, 69 columns>
  TLE2 <second line, 69 columns>
  <minutes since epoch> <x> <y> <z> <vx> <vy> <vz>
Usage: tools/sgp4_reference.py > tests/data/sgp4_reference.txt
"""

from sgp4.earth_gravity import wgs72old
from sgp4.io import twoline2rv, compute_checksum
from sgp4.propagation import sgp4


def field_exp(value):
    """A value as the TLE's 8-column ' sMMMMM-E' form: mantissa with implied point, exponent."""
    if value == 0.0:
        return ' 00000-0'
    sign = '-' if value < 0 else ' '
    v = abs(value)
    exp = 0
    while v >= 1.0:
        v /= 10.0
        exp += 1
    while v < 0.1:
        v *= 10.0
        exp -= 1
    mant = int(round(v * 100000))
    if mant >= 100000:
        mant //= 10
        exp += 1
    return '%s%05d%s%d' % (sign, mant, '-' if exp < 0 else '+', abs(exp))


def with_checksum(line):
    assert len(line) == 68, (len(line), line)
    return line + str(compute_checksum(line))


def make_tle(satnum, epoch, ndot2, nddot6, bstar, incl, node, ecc, argp, mean_anom, n):
    """Two TLE lines with correct column layout and checksums."""
    ndot = ('%.8f' % ndot2).replace('0.', '.', 1)
    if not ndot.startswith('-'):
        ndot = ' ' + ndot
    line1 = '1 %05dU 03001A   %014.8f %s %s %s 0  999' % (
        satnum, epoch, ndot, field_exp(nddot6), field_exp(bstar))
    line2 = '2 %05d %8.4f %8.4f %07d %8.4f %8.4f %11.8f%5d' % (
        satnum, incl, node, int(round(ecc * 1e7)), argp, mean_anom, n, 1234)
    return with_checksum(line1), with_checksum(line2)


# (comment, element set): near-Earth orbits covering the model's branches.
ELEMENT_SETS = [
    ('sun-synchronous, about 840 km',
     make_tle(61574, 3001.50000000, 0.00000012, 0.0, 1.2345e-5,
              98.7205, 123.4567, 0.0011234, 87.6543, 272.5432, 14.20512345)),
    ('sun-synchronous, about 840 km, late epoch',
     make_tle(61574, 3345.12345678, -0.00000021, 0.0, 3.1e-6,
              98.7301, 97.1000, 0.0009876, 301.2345, 58.8765, 14.20498765)),
    ('low inclination station-like orbit, strong drag',
     make_tle(90001, 3100.25000000, 0.00012345, 0.0, 1.5e-4,
              51.6416, 247.4627, 0.0006703, 130.5360, 325.0288, 15.72125391)),
    ('eccentric orbit, e = 0.1',
     make_tle(90002, 3200.75000000, 0.00000100, 0.0, 2.0e-5,
              63.4000, 10.0000, 0.1000000, 270.0000, 45.0000, 12.00000000)),
    ('perigee near 200 km: truncated drag terms',
     make_tle(90003, 3050.00000000, 0.00020000, 0.0, 5.0e-5,
              28.5000, 300.0000, 0.0030000, 45.0000, 180.0000, 16.20000000)),
    ('perigee below 156 km: altered atmosphere parameters',
     make_tle(90004, 3050.00000000, 0.00050000, 0.0, 2.0e-5,
              82.0000, 200.0000, 0.0080000, 120.0000, 10.0000, 16.40000000)),
    ('retrograde, moderate eccentricity, second derivative given',
     make_tle(90005, 3280.00000000, 0.00001000, 1.2e-9, 8.0e-5,
              110.0000, 150.0000, 0.0250000, 10.0000, 350.0000, 13.50000000)),
    ('near-circular, e = 0.00005',
     make_tle(90006, 3150.50000000, 0.00000050, 0.0, 1.0e-5,
              98.6000, 45.0000, 0.0000500, 90.0000, 270.0000, 14.30000000)),
    ('circular, e = 0',
     make_tle(90007, 3150.50000000, 0.00000050, 0.0, 1.0e-5,
              98.6000, 45.0000, 0.0000000, 0.0000, 270.0000, 14.30000000)),
]

TIMES = [m * 360.0 for m in range(-12, 13)] + [-1.5, 17.25, 1000.125]


def main():
    print('# SGP4 reference states: python3-sgp4, gravity model wgs72old, AFSPC mode')
    print('# minutes since epoch, position [km], velocity [km/s]')
    for comment, (line1, line2) in ELEMENT_SETS:
        sat = twoline2rv(line1, line2, wgs72old, opsmode='a')
        print('# ' + comment)
        print('TLE1 ' + line1)
        print('TLE2 ' + line2)
        for t in sorted(TIMES):
            r, v = sgp4(sat, t)
            if sat.error != 0:
                raise SystemExit('propagation error %d for %s at %g' % (sat.error, comment, t))
            print('%10.3f %16.8f %16.8f %16.8f %14.10f %14.10f %14.10f' % ((t,) + tuple(r) + tuple(v)))


if __name__ == '__main__':
    main()
