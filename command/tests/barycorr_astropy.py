"""tembrix barycorr against astropy: for a table of sites, dates and
directions, the correction printed by the command must lie within 3 cm/s
of astropy's SkyCoord.radial_velocity_correction(kind='barycentric') and
the BJD_TDB within 1 ms of astropy's TDB of mid-exposure plus
Time.light_travel_time(kind='barycentric'), for the same header cards.

Run as: barycorr_astropy.py TEMBRIX.  Offline: astropy downloads nothing;
its Earth orientation table is replaced by a constant one (UT1 - UTC and
polar motion 0, as the command assumes without --dut1 and --polar, or the
values given to it).  Exits 77 (a skip for ctest) without astropy."""

import os
import subprocess
import sys
import tempfile
import warnings

try:
    import numpy as np
    from astropy import units as u
    from astropy.coordinates import EarthLocation, SkyCoord
    from astropy.io import fits
    from astropy.table import QTable
    from astropy.time import Time, TimeDelta
    from astropy.utils import iers
except ImportError as e:
    print(f"barycorr_astropy: skipped: no astropy for this Python 3 ({e}); "
          "install python3-astropy (tools/bootstrap.sh does)")
    sys.exit(77)

iers.conf.auto_download = False
warnings.simplefilter("ignore")  # ERFA's "dubious year" after its leap-second table, stale-table notes

VELOCITY_TOLERANCE = 0.03  # m/s
TIME_TOLERANCE = 1e-3      # s

# name: (latitude, east longitude in degrees, height in m, site cards as
# OBSGEO-X/Y/Z or SITELAT/SITELONG/SITEELEV)
SITES = {
    "La Silla": (-29.2567, -70.7346, 2400.0, "geodetic"),
    "Mauna Kea": (19.8207, -155.4681, 4205.0, "geocentric"),
    "Paranal": (-24.6272, -70.4042, 2635.0, "geodetic"),
    "equator": (0.0, 36.8, 1700.0, "geocentric"),
    "high north": (78.2232, 15.6470, 520.0, "geodetic"),
}

# site, DATE-OBS, EXPTIME, RA card, DEC card (degrees as numbers, or
# sexagesimal texts with RA in hours), UT1 - UTC (s), polar motion x, y (")
CASES = [
    ("La Silla", "2000-01-01T00:00:00", 0.0, 0.0, 0.0, 0, 0, 0),
    ("La Silla", "2003-07-14T03:12:45.5", 1800.0, "19:50:47.0", "+08:52:06", 0, 0, 0),
    ("La Silla", "2012-06-30T23:59:30", 120.0, 83.633, 22.0145, 0, 0, 0),  # across a leap second
    ("La Silla", "2019-11-02T06:30:00", 600.0, 270.0, 66.56, 0, 0, 0),  # ecliptic north pole
    ("Mauna Kea", "2004-02-29T12:00:00", 3600.0, 90.0, -66.56, 0, 0, 0),  # ecliptic south pole
    ("Mauna Kea", "2010-09-23T09:15:00", 900.0, "00:00:00.0", "-00:30:00", 0, 0, 0),
    ("Mauna Kea", "2024-03-20T14:00:00", 300.0, 180.0, 0.0, 0, 0, 0),
    ("Mauna Kea", "2030-12-31T10:00:00", 1200.0, 359.999, 45.0, 0, 0, 0),
    ("Paranal", "2001-05-05T05:05:05", 60.0, "14:39:36.5", "-60:50:02", 0, 0, 0),
    ("Paranal", "2008-12-21T02:00:00", 2400.0, 101.287, -16.716, 0, 0, 0),
    ("Paranal", "2016-08-01T00:00:00", 0.0, 266.417, -29.008, 0, 0, 0),
    ("Paranal", "2027-04-10T23:30:00", 5400.0, "05 35 17.3", "-05 23 28", 0, 0, 0),
    ("equator", "2005-03-21T12:00:00", 30.0, 0.0, 23.44, 0, 0, 0),
    ("equator", "2014-09-23T18:00:00", 1500.0, 200.0, -89.5, 0, 0, 0),
    ("equator", "2021-06-21T21:00:00", 45.0, 310.358, 45.280, 0, 0, 0),
    ("high north", "2002-12-01T20:00:00", 3000.0, 37.955, 89.264, 0, 0, 0),  # the pole star
    ("high north", "2018-01-15T08:00:00", 700.0, "23:59:59.9", "+01:00:00", 0, 0, 0),
    ("high north", "2029-10-10T10:10:10.1", 10.0, 150.0, -45.0, 0, 0, 0),
    # Earth orientation given on the command line; the targets low in the
    # east and west, where UT1 - UTC moves the correction most.
    ("Mauna Kea", "2015-05-05T10:00:00", 600.0, 225.0, 10.0, -0.9, 0.2, 0.45),
    ("equator", "2022-11-11T03:00:00", 600.0, "21:00:00", "+00:00:00", 0.9, -0.1, 0.3),
]
# How far the command's change of the correction by --dut1 and --polar may
# lie from astropy's: two printed values of 1 mm/s each.
EOP_TOLERANCE = 0.002  # m/s


def constant_orientation_table(dut1, xp, yp):
    mjd = np.arange(50000.0, 64000.0, 10.0)
    return iers.IERS_B(QTable({"MJD": mjd * u.d, "UT1_UTC": np.full(mjd.size, dut1) * u.s,
                               "PM_x": np.full(mjd.size, xp) * u.arcsec, "PM_y": np.full(mjd.size, yp) * u.arcsec}))


def site_cards(lat, lon, height, form):
    if form == "geodetic":
        return [("SITELAT", lat), ("SITELONG", lon), ("SITEELEV", height)]
    loc = EarthLocation.from_geodetic(lon * u.deg, lat * u.deg, height * u.m)
    return [("OBSGEO-X", loc.x.to_value(u.m)), ("OBSGEO-Y", loc.y.to_value(u.m)), ("OBSGEO-Z", loc.z.to_value(u.m))]


def location_of(cards):
    c = dict(cards)
    if "OBSGEO-X" in c:
        return EarthLocation.from_geocentric(c["OBSGEO-X"], c["OBSGEO-Y"], c["OBSGEO-Z"], unit=u.m)
    return EarthLocation.from_geodetic(c["SITELONG"] * u.deg, c["SITELAT"] * u.deg, c["SITEELEV"] * u.m)


def direction(ra, dec):
    if isinstance(ra, str):
        return SkyCoord(ra, dec, unit=(u.hourangle, u.deg), frame="icrs")
    return SkyCoord(ra * u.deg, dec * u.deg, frame="icrs")


def astropy_values(date, exptime, sky, loc):
    """The correction (m/s) and BJD_TDB as (jd1, jd2)."""
    mid = Time(date, scale="utc") + TimeDelta(exptime / 2, format="sec")
    velocity = sky.radial_velocity_correction(kind="barycentric", obstime=mid, location=loc).to_value(u.m / u.s)
    mid_here = Time(date, scale="utc", location=loc) + TimeDelta(exptime / 2, format="sec")
    bjd = mid_here.tdb + mid_here.light_travel_time(sky, kind="barycentric")
    return velocity, bjd.jd1, bjd.jd2


def command_values(tembrix, folder, k, date, exptime, ra, dec, cards, dut1, xp, yp):
    header = fits.Header()
    header["DATE-OBS"] = date
    header["EXPTIME"] = exptime
    header["RA"] = ra
    header["DEC"] = dec
    for key, value in cards:
        header[key] = value
    path = os.path.join(folder, f"case{k}.fits")
    fits.PrimaryHDU(np.zeros((2, 3), np.float32), header).writeto(path, overwrite=True)
    argv = [tembrix, "barycorr", path]
    if dut1 or xp or yp:
        argv += ["--dut1", repr(dut1), "--polar", f"{xp!r},{yp!r}"]
    r = subprocess.run(argv, capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError(f"case {k}: {' '.join(argv)} exited with {r.returncode}: {r.stderr}")
    words = r.stdout.split()
    if len(words) != 4 or words[0] != "BARYCORR" or words[2] != "BJD_TDB" or r.stdout.count("\n") != 1:
        raise AssertionError(f"case {k}: not one line BARYCORR <km/s> BJD_TDB <days>: {r.stdout!r}")
    day, fraction = words[3].split(".")
    return float(words[1]) * 1000.0, float(day), float("0." + fraction)


def check_orientation_effect(tembrix, folder, k, date, exptime, ra, dec, cards, want_v, got_v, failures):
    """What UT1 - UTC and polar motion change, alone: below the tolerance
    of the correction itself, so checked on its own."""
    with iers.earth_orientation_table.set(constant_orientation_table(0.0, 0.0, 0.0)):
        want_0 = astropy_values(date, exptime, direction(ra, dec), location_of(cards))[0]
    got_0 = command_values(tembrix, folder, k, date, exptime, ra, dec, cards, 0, 0, 0)[0]
    line = (f"{k:2d} Earth orientation changes the correction by {(want_v - want_0) * 100:+.3f} cm/s, "
            f"the command's by {(got_v - got_0) * 100:+.3f} cm/s")
    print(line)
    if abs((got_v - got_0) - (want_v - want_0)) > EOP_TOLERANCE:
        failures.append(line)


def main():
    tembrix = sys.argv[1]
    worst_v = worst_t = 0.0
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for k, (site, date, exptime, ra, dec, dut1, xp, yp) in enumerate(CASES):
            lat, lon, height, form = SITES[site]
            cards = site_cards(lat, lon, height, form)
            with iers.earth_orientation_table.set(constant_orientation_table(dut1, xp, yp)):
                want_v, jd1, jd2 = astropy_values(date, exptime, direction(ra, dec), location_of(cards))
            got_v, day, fraction = command_values(tembrix, folder, k, date, exptime, ra, dec, cards, dut1, xp, yp)
            if dut1 or xp or yp:
                check_orientation_effect(tembrix, folder, k, date, exptime, ra, dec, cards, want_v, got_v,
                                         failures)
            dv = got_v - want_v
            dt = ((jd1 - day) + (jd2 - fraction)) * 86400.0
            worst_v, worst_t = max(worst_v, abs(dv)), max(worst_t, abs(dt))
            line = (f"{k:2d} {site:10s} {date:22s} RA {ra!s:>11s} DEC {dec!s:>10s}: "
                    f"{want_v:11.3f} m/s, off {dv * 100:+.3f} cm/s; BJD off {dt * 1000:+.4f} ms")
            print(line)
            if abs(dv) > VELOCITY_TOLERANCE or abs(dt) > TIME_TOLERANCE:
                failures.append(line)
    print(f"largest differences from astropy: {worst_v * 100:.3f} cm/s, {worst_t * 1000:.4f} ms "
          f"(allowed {VELOCITY_TOLERANCE * 100:.0f} cm/s, {TIME_TOLERANCE * 1000:.0f} ms)")
    if failures:
        print("beyond the tolerance:\n" + "\n".join(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
