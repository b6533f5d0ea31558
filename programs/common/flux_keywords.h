/*
 * flux_keywords.h -- the keyword documentation that fluxgain, fluxapply
 * and fluxapply_rows share: the same keyword means the same in all three.
 * Each array's length follows its name.
 */
#pragma once

#include "programs/common/keywords.h"

extern const struct KeywordLineDoc kExtinctionTableDoc[1];   /* IN_E */
extern const struct KeywordLineDoc kExtinctionColumnDoc[1];  /* IN_COL */
extern const struct KeywordLineDoc kUnusedDoc[1];            /* INPUTD, and INPUTI of fluxapply */
extern const struct KeywordLineDoc kResponseDoc[1];          /* IN_F of fluxapply, fluxapply_rows */
extern const struct KeywordLineDoc kCalibratedDoc[1];        /* OUT_S of fluxapply, fluxapply_rows */
extern const struct KeywordLineDoc kCalibrationInputrDoc[3]; /* INPUTR of fluxapply, fluxapply_rows */
extern const struct KeywordLineDoc kCalibrationDebugDoc[1];  /* DEBUG of fluxapply, fluxapply_rows */
extern const struct KeywordLineDoc kVarianceInDoc[1];        /* IN_V of fluxapply, fluxapply_rows */
extern const struct KeywordLineDoc kVarianceOutDoc[1];       /* OUT_V of fluxapply, fluxapply_rows */
