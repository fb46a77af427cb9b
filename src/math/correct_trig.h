#pragma once

namespace zantir::math {

// Sine and cosine of an angle in radians, rounded to the nearest double, the same bits on every
// machine and with every C library. An infinity or a NaN gives a NaN. Slow (microseconds, more
// for huge angles): for the few angles of a scene's set-up, not for per-pixel work.
double sin(double x);
double cos(double x);

}  // namespace zantir::math
