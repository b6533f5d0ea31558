/*
 * ab_flux.h -- an AB magnitude as a flux density per unit wavelength.
 */
#pragma once

/*
 * ab_flux: the flux density of an AB magnitude at a wavelength.
 *
 * Given:    ab, an AB magnitude; lambda, the wavelength in angstrom (> 0);
 *           unit, the flux density the result is counted in, in
 *           erg cm-2 s-1 A-1 (1 for the flux density itself).
 * Returned: f_lambda / unit, from
 *             f_nu     = 10^(-0.4 (ab + 48.6))     erg cm-2 s-1 Hz-1,
 *             f_lambda = f_nu c / lambda^2          erg cm-2 s-1 A-1,
 *           with c = 2.99792458e18 A s-1.
 *
 * Notes:
 * 1. The zero point 48.6 is the AB system's: magnitude 0 is a flux density
 *    of 3631 Jy (3.631e-20 erg cm-2 s-1 Hz-1) at every frequency.
 * 2. A wavelength that is not above 0 is refused with a BridgeError naming
 *    it.
 */
double ab_flux(double ab, double lambda, double unit);
