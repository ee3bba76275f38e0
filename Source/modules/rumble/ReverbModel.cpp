/*
 * Applies the three shared reverb parameters by slot, clamped, acting only on a change: size and
 * slot 1 mark the targets dirty, focus re-tunes the bands at once.
 */
#include "ReverbModel.h"

#include "FocusBand.h"

#include <algorithm>

void ReverbModel::setParam (int slot, float value)
{
    if (slot == 0 || slot == 1)
    {
        float& stored = slot == 0 ? size : motion;
        const float v = limitUnit (value);
        if (v != stored)
        {
            stored = v;
            targetsDirty = true;
        }
    }
    else if (slot == 2)
    {
        const float v = std::clamp (value, verb::FocusBand::kMinFocusHz, verb::FocusBand::kMaxFocusHz);
        if (v != focus)
        {
            focus = v;
            setupBands();
        }
    }
}

ParamSpec ReverbModel::spec (int slot) const
{
    const ParamSpec table[4] = {
        { SourceParam::size, "Size", "s" },
        motionSpec,
        { SourceParam::focus, "Focus", "hz" },
        kEmptyParamSpec,
    };
    // Slots below 0 give Size; slot 3 and above give the empty spec.
    return table[std::clamp (slot, 0, 3)];
}
