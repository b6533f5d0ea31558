// The barycentric correction of a radial velocity and the barycentric
// Julian date of an observation, on ERFA (tembrix barycorr).
#pragma once

#include <string>

// An observation: when, where from, towards what.
struct Observation {
  double utc1 = 0, utc2 = 0;  // UTC of mid-exposure, a two-part Julian date (utc1 + utc2, eraDtf2d's form)
  double ra = 0, dec = 0;     // the target's ICRS (J2000) direction, radians
  double site[3] = {0, 0, 0}; // the observatory, geocentric ITRS, metres
  double dut1 = 0;            // UT1 - UTC, seconds
  double xp = 0, yp = 0;      // polar motion, radians
};

struct Barycentric {
  double velocity = 0;    // the correction to add to a measured radial velocity, m/s
  double bjd1 = 0, bjd2 = 0;  // BJD_TDB of mid-exposure = bjd1 + bjd2, days
};

// Why an observation cannot be reduced (a date outside the ephemeris).
struct BarycentricError {
  std::string what;
};

/*
 * barycentric_correction: the velocity correction and the barycentric
 * Julian date of an observation.
 *
 * Given:    o, an observation between 1960 (UTC is defined from then) and
 *           2100 (the end of ERFA's Earth ephemeris, epv00).
 * Returned: the correction zb c in the optical convention (add it to a
 *           measured velocity; strictly rv_bary = rv + zb c + rv zb),
 *           and BJD_TDB, the TDB of mid-exposure plus the light time from
 *           the observatory to the solar-system barycentre along the
 *           target's direction.  Throws BarycentricError for a date
 *           outside that range.
 *
 * Notes:
 *  1. Time scales: UTC -> TAI -> TT (eraUtctai, eraTaitt); TDB = TT +
 *     eraDtdb at the site; UT1 = UTC + dut1 for the Earth rotation angle.
 *  2. The Earth's barycentric position and velocity from eraEpv00 at TDB.
 *     The site's GCRS position is the ITRS one rotated by polar motion
 *     (eraPom00, eraSp00), the Earth rotation angle (eraEra00) and the
 *     celestial-to-intermediate matrix (eraC2i06a); its velocity is the
 *     Earth's rotation, 1.00273781191135448 turns a day about the
 *     celestial intermediate pole, crossed with that position.
 *  3. zb = gamma (1 + beta . n) / (1 + phi / c^2) - 1, with beta the
 *     observer's barycentric velocity over c, gamma = 1 / sqrt(1 - beta^2),
 *     n the target's unit vector and phi the gravitational potential at
 *     the observer: -GM/r of the Sun, Jupiter (eraPlan94) and the Moon
 *     (eraMoon98) at the Earth's centre, and of the Earth at the site
 *     (Wright & Eastman 2014, eq. 28, without the Shapiro delay and the
 *     target's own motion: the frame carries no proper motion or
 *     distance).  The masses are the IAU 2015 nominal values, the Moon's
 *     7.34767309e22 kg with G of CODATA 2018.
 *  4. The light time is n . r / c, r the observer's barycentric position:
 *     the Roemer delay only; the Shapiro delay, at most about a tenth of
 *     a millisecond, is left out.
 */
Barycentric barycentric_correction(const Observation& o);
