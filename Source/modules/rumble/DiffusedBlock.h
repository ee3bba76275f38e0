#pragma once

#include "Diffuser8.h"
#include "FocusBand.h"

#include <algorithm>

namespace verb
{
// The reverbs' shared front end over a block: the input band filter, then the diffuser, in
// runs of at most Diffuser8::kMaxBlock samples. For every sample, in order, `step` gets the
// band-filtered input and the diffuser's two vectors, exactly as the per-sample path has them,
// and writes that sample's left and right outputs.
// One sample through the same front end: the per-sample path of a reverb.
template <typename Step>
void processDiffusedSample (FocusBand& inputBand, Diffuser8& diffuser, float in, float& left, float& right, Step&& step)
{
    const float x = inputBand.process (in);
    float out[Diffuser8::kLines], early[Diffuser8::kLines];
    diffuser.process (x, out, early);
    step (x, out, early, left, right);
}

template <typename Step>
void processDiffusedBlock (FocusBand& inputBand, Diffuser8& diffuser, const float* in, float* left, float* right,
                           int n, Step&& step)
{
    for (int start = 0; start < n; start += Diffuser8::kMaxBlock)
    {
        const int m = std::min (Diffuser8::kMaxBlock, n - start);
        alignas (16) float x[Diffuser8::kMaxBlock];
        for (int t = 0; t < m; ++t)
            x[t] = inputBand.process (in[start + t]);

        const auto& block = diffuser.processBlock (x, m);
        for (int t = 0; t < m; ++t)
            step (x[t], block.out[t], block.early[t], left[start + t], right[start + t]);
    }
}
} // namespace verb
