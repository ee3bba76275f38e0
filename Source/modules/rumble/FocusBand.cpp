#include "FocusBand.h"

#include "modules/DspMath.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace verb
{
FocusBand::Coefficients FocusBand::Coefficients::make (float focusHz, float ratio, double sampleRate)
{
    constexpr double lowPassLimit = 0.45; // of the sample rate
    constexpr double gainFloor = 1.0e-12; // |H|^2 below this counts as this

    float f = focusHz <= kMaxFocusHz ? focusHz : kMaxFocusHz;
    f = f >= kMinFocusHz ? f : kMinFocusHz; // also turns NaN into the minimum
    const double focus = f, k = ratio, rate = sampleRate;

    Coefficients c;
    c.highPass = (float) (1.0 - std::exp (-dspmath::twoPi<double> * (focus / k) / rate));
    c.lowPass = (float) (1.0 - std::exp (-dspmath::twoPi<double> * std::min (lowPassLimit * rate, k * focus) / rate));

    // The exact response of the cascade at F, from the coefficients as the filter uses them:
    // a one-pole low-pass is c / (1 - (1 - c) z^-1), its high-pass sibling one minus that.
    const std::complex<double> zInv = std::polar (1.0, -dspmath::twoPi<double> * focus / rate);
    const auto lowPass = [&zInv] (double cc) { return cc / (1.0 - (1.0 - cc) * zInv); };
    const std::complex<double> hp = 1.0 - lowPass (c.highPass);
    const std::complex<double> lp = lowPass (c.lowPass);
    const double magnitudeSquared = std::norm (hp * hp * lp * lp);
    c.gain = (float) (kGainAtFocus / std::sqrt (std::max (magnitudeSquared, gainFloor)));
    return c;
}

void FocusBand::setup (float focusHz, float ratio, double sampleRate)
{
    coeffs = Coefficients::make (focusHz, ratio, sampleRate);
}
} // namespace verb
