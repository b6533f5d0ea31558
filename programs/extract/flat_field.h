/*
 * flat_field.h -- the detector's calibration in extract: the pixel-to-pixel
 * sensitivity from a master flat, and a chunk of raw rows corrected by it
 * and by a master bias.
 */
#pragma once

/* Half the columns of the quadratic that follows a flat's light along a
   row (49 columns); the fraction of the nearby brightest light below which
   a pixel keeps sensitivity 1, and the rows either side that "nearby"
   spans; the range of ratios taken for a sensitivity. */
extern const int kFlatReach, kFlatRows;
extern const double kFlatLight, kLeastSensitivity, kMostSensitivity;

/*
 * flat_sensitivity: the pixel-to-pixel sensitivity of the detector from a
 * master flat.
 *
 * Given:    flat[0..npix1*npix2-1], the master flat less the bias, row
 *           after row.
 * Returned: sensitivity[0..npix1*npix2-1]: each pixel's flat over the
 *           flat's smooth light there, where the flat has light, else 1;
 *           the number of pixels given a sensitivity other than 1.
 *
 * Notes:
 * 1. The smooth light of a pixel is a quadratic in x fitted by least
 *    squares to the 2 kFlatReach + 1 pixels of its row about it (the
 *    nearest such run of columns at the row's ends), at the pixel.  Along
 *    a row the flat's light changes slowly: the lamp's spectrum and the
 *    blaze along the order, and the slit's profile as the trace crosses
 *    the rows (the sample's steepest trace, 0.023 row per column, crosses
 *    a slit edge blurred by 0.7 row over some 60 columns).  What is left
 *    is each pixel's own sensitivity, about 1, so that counts divided by
 *    it keep their meaning for the flux calibration.
 * 2. A pixel has light where its smooth light is at least kFlatLight of
 *    the brightest smooth light within kFlatRows rows in its column (a
 *    slit's middle): the gaps between the orders and the slit's outer
 *    edges, where the flat's noise would outweigh the pattern, keep 1.
 * 3. A ratio outside kLeastSensitivity..kMostSensitivity is no
 *    sensitivity (a defect, a cosmic ray left in the master): 1; the
 *    fits are made twice, the second with the first's light in a
 *    defect's place, so that it does not pull its neighbours'.  A pixel
 *    that is not a number spoils its neighbours' fits: they keep 1.
 */
long flat_sensitivity(const float *flat, int npix1, int npix2, float *sensitivity);

/*
 * calibrate_rows: raw rows corrected for the detector.
 *
 * Given:    pixels[0..n-1], raw counts; bias[0..n-1] and
 *           sensitivity[0..n-1], the same pixels of the master bias and of
 *           flat_sensitivity (either null: not applied).
 * Returned: pixels[k] = (pixels[k] - bias[k]) / sensitivity[k].
 */
void calibrate_rows(float *pixels, long n, const float *bias, const float *sensitivity);
