// Uniform and normal deviates from a generator whose output the C++
// standard fixes, so that a seed gives the same sample everywhere (the
// standard's distributions are left to each library), and the detector
// noise the generated frames carry.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>

namespace sample_random {

struct Deviates {
  std::mt19937_64 engine;
  explicit Deviates(unsigned long seed) : engine(seed) {}
  double uniform() { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1.0p-53; }
  double normal() {
    const double pi = 3.14159265358979323846;
    return std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * pi * uniform());
  }
};

// Photon and read noise on pixels[0..n-1] (counts): each pixel moves by a
// normal deviate of sqrt(gain * counts + read_noise^2) / gain, drawn in
// pixel order.
inline void add_detector_noise(float* pixels, std::size_t n, double gain, double read_noise, Deviates& dev) {
  const double rn2 = read_noise * read_noise;
  for (std::size_t k = 0; k < n; ++k) {
    const double v = pixels[k];
    const double sigma = std::sqrt(std::max(0.0, gain * v) + rn2) / gain;
    pixels[k] = static_cast<float>(v + sigma * dev.normal());
  }
}

}  // namespace sample_random
