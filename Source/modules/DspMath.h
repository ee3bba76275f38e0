#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

// The few numeric helpers the DSP shares, plain C++ so the smallest blocks need no framework.
namespace dspmath
{
// Rounded once from the long literal to the type asked for, as the framework's constants are,
// so float code gets the nearest float to pi rather than a double rounded twice.
template <typename T>
inline constexpr T pi = static_cast<T> (3.141592653589793238462643383279502884L);
template <typename T>
inline constexpr T twoPi = static_cast<T> (2.0L * 3.141592653589793238462643383279502884L);

// Whether a parameter really moved: equal within a relative 2^-23 (2^-52 for doubles) or
// absolutely within the smallest normal number. An infinity equals only itself, NaN nothing.
// The newer framework's approximatelyEqual has this contract; the one we build with is exact
// for negative numbers.
template <typename T>
bool approximatelyEqual (T a, T b)
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;
    const T difference = std::abs (a - b);
    return difference <= std::numeric_limits<T>::min()
           || difference <= std::numeric_limits<T>::epsilon() * std::max (std::abs (a), std::abs (b));
}

// Decibels to linear gain, 10^(dB / 20).
template <typename T>
T gainFromDb (T db)
{
    return std::pow (static_cast<T> (10), db / static_cast<T> (20));
}

// The same with a floor: silenceDb and below give exactly 0, where a level is meant to vanish
// (a threshold, a trim) rather than merely get small.
inline constexpr double silenceDb = -100.0;

template <typename T>
T gainFromDbFloored (T db)
{
    return db <= static_cast<T> (silenceDb) ? static_cast<T> (0) : gainFromDb (db);
}
} // namespace dspmath
