// barycentric_correction: the velocity correction and the barycentric
// Julian date of an observation, on ERFA.
#include "command/barycentric.h"

#include <erfa.h>
#include <erfam.h>

#include <cmath>

namespace {

// The Earth's rotation rate, 1.00273781191135448 turns per day of 86400 s.
const double kEarthRotation = ERFA_D2PI * 1.00273781191135448 / ERFA_DAYSEC;
const double kMetresPerAuDay = ERFA_DAU / ERFA_DAYSEC;

// Gravitational parameters GM, m^3 s^-2: IAU 2015 nominal values; the
// Moon's from its mass and G of CODATA 2018.
const double kGmSun = 1.3271244e20;
const double kGmJupiter = 1.2668653e17;
const double kGmEarth = 3.986004e14;
const double kGmMoon = 6.6743e-11 * 7.34767309e22;

struct Times {
  double tt1, tt2, tdb1, tdb2, ut11, ut12;
};

// The fraction of the day of a two-part Julian date, from midnight.
double day_fraction(double d1, double d2) {
  double a = d1 - 0.5, f = (a - std::floor(a)) + (d2 - std::floor(d2));
  return f - std::floor(f);
}

Times times_of(const Observation& o) {
  Times t;
  double tai1, tai2;
  if (eraUtctai(o.utc1, o.utc2, &tai1, &tai2) < 0 || eraUtcut1(o.utc1, o.utc2, o.dut1, &t.ut11, &t.ut12) < 0)
    throw BarycentricError{"before 1960, when UTC begins"};
  eraTaitt(tai1, tai2, &t.tt1, &t.tt2);
  // TDB - TT at the site: its longitude and its distances from the axis
  // and the equator in km; the UT of the diurnal term need not be UT1.
  const double elong = std::atan2(o.site[1], o.site[0]);
  const double u = std::hypot(o.site[0], o.site[1]) / 1000.0, v = o.site[2] / 1000.0;
  const double dtdb = eraDtdb(t.tt1, t.tt2, day_fraction(o.utc1, o.utc2), elong, u, v);
  eraTttdb(t.tt1, t.tt2, dtdb, &t.tdb1, &t.tdb2);
  return t;
}

// The site's GCRS position (m) and velocity (m/s).
void site_in_gcrs(const Observation& o, const Times& t, double position[3], double velocity[3]) {
  double rc2i[3][3], rpom[3][3], rc2t[3][3];
  eraC2i06a(t.tt1, t.tt2, rc2i);
  eraPom00(o.xp, o.yp, eraSp00(t.tt1, t.tt2), rpom);
  eraC2tcio(rc2i, eraEra00(t.ut11, t.ut12), rpom, rc2t);
  double site[3] = {o.site[0], o.site[1], o.site[2]};
  eraTrxp(rc2t, site, position);
  // The rotation axis is the celestial intermediate pole, the third row
  // of the celestial-to-intermediate matrix.
  double axis[3];
  eraSxp(kEarthRotation, rc2i[2], axis);
  eraPxp(axis, position, velocity);
}

// The distance between two positions in au, in metres.
double distance_m(const double a[3], const double b[3]) {
  double d[3];
  for (int i = 0; i < 3; ++i) d[i] = a[i] - b[i];
  return eraPm(d) * ERFA_DAU;
}

// The gravitational potential at the observer over c: -sum GM / (r c), m/s;
// the bodies' distances from the Earth's centre, the Earth's from the site.
double potential_over_c(const Times& t, double earth_helio[2][3], double earth_bary[2][3], const double site[3]) {
  // Barycentric positions, au: the Moon's and Jupiter's from their
  // geocentric and heliocentric ones.
  double sun[3], moon[2][3], jupiter[2][3];
  eraPmp(earth_bary[0], earth_helio[0], sun);
  eraMoon98(t.tdb1, t.tdb2, moon);
  eraPpp(moon[0], earth_bary[0], moon[0]);
  eraPlan94(t.tdb1, t.tdb2, 5, jupiter);
  eraPpp(jupiter[0], sun, jupiter[0]);
  const double c = ERFA_CMPS;
  // The smallest first, the Earth's, as the sum is formed.
  double phi = 0.0;
  phi += -kGmEarth / c / std::sqrt(site[0] * site[0] + site[1] * site[1] + site[2] * site[2]);
  phi += -kGmMoon / c / distance_m(moon[0], earth_bary[0]);
  phi += -kGmJupiter / c / distance_m(jupiter[0], earth_bary[0]);
  phi += -kGmSun / c / distance_m(sun, earth_bary[0]);
  return phi;
}

}  // namespace

Barycentric barycentric_correction(const Observation& o) {
  const Times t = times_of(o);
  double earth_helio[2][3], earth_bary[2][3];
  if (eraEpv00(t.tdb1, t.tdb2, earth_helio, earth_bary) != 0)
    throw BarycentricError{"outside 1900-2100, the years of the Earth's ephemeris (ERFA's epv00)"};
  double site_position[3], site_velocity[3];
  site_in_gcrs(o, t, site_position, site_velocity);

  double n[3];
  eraS2c(o.ra, o.dec, n);
  double beta[3], observer[3];
  for (int i = 0; i < 3; ++i) {
    beta[i] = (earth_bary[1][i] * kMetresPerAuDay + site_velocity[i]) / ERFA_CMPS;
    observer[i] = earth_bary[0][i] * ERFA_DAU + site_position[i];
  }
  const double gamma = 1.0 / std::sqrt(1.0 - eraPdp(beta, beta));
  const double phi = potential_over_c(t, earth_helio, earth_bary, o.site);
  const double zb = gamma * (1.0 + eraPdp(beta, n)) / (1.0 + phi / ERFA_CMPS) - 1.0;

  Barycentric b;
  b.velocity = zb * ERFA_CMPS;
  const double light_time = eraPdp(n, observer) / ERFA_CMPS;
  b.bjd1 = t.tdb1;
  b.bjd2 = t.tdb2 + light_time / ERFA_DAYSEC;
  return b;
}
