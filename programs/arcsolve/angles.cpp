/*
 * deg_to_rad: an angle in degrees in radians.
 */
#include <cmath>

#include "programs/arcsolve/arcsolve.h"

double deg_to_rad(double x) { return x / 180.0 * M_PI; }
