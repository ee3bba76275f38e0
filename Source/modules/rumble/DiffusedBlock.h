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
template <typename Step>
void processDiffusedBlock (FocusBand& inputBand, Diffuser8& diffuser, const float* in, float* left, float* right,
                           int n, Step&& step)
{
    constexpr int kLines = Diffuser8::kLines;
    for (int start = 0; start < n; start += Diffuser8::kMaxBlock)
    {
        const int m = std::min (Diffuser8::kMaxBlock, n - start);
        alignas (16) float x[Diffuser8::kMaxBlock];
        for (int t = 0; t < m; ++t)
            x[t] = inputBand.process (in[start + t]);

        const auto& block = diffuser.processBlock (x, m);
        for (int t = 0; t < m; ++t)
        {
            float out[kLines], early[kLines];
            for (int j = 0; j < kLines; ++j)
            {
                out[j] = block.out[j][t];
                early[j] = block.early[j][t];
            }
            step (x[t], out, early, left[start + t], right[start + t]);
        }
    }
}
} // namespace verb
