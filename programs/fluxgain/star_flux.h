/*
 * star_flux.h -- the unit of the flux column of fluxgain's star table
 * (IN_F): what the star's tabulated flux densities are counted in.
 * Whatever writes such a table (tembrix stdstar, the sample) writes them
 * in this unit.
 */
#pragma once

/* 1e-16 erg cm-2 s-1 A-1, and its label as the table's unit. */
constexpr double kStarFluxUnit = 1e-16;
#define STAR_FLUX_UNIT_LABEL "1e-16 erg cm-2 s-1 A-1"
