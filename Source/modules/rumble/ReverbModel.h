#pragma once

#include "IReverb.h"

// What the three reverb models share: their three parameters and the way they take them. Size
// and the second parameter only mark the targets as dirty (the model recomputes its delay
// times and gains lazily, at the next sample); a new focus re-tunes the band filters at once.
class ReverbModel : public IReverb
{
public:
    static constexpr float kDefaultFocusHz = 80.0f;

    void setParam (int slot, float value) final;
    ParamSpec spec (int slot) const final;

    bool areTargetsDirty() const { return targetsDirty; }

    static float limitUnit (float v) { return v > 1.0f ? 1.0f : (v >= 0.0f ? v : 0.0f); }

protected:
    // Slot 1 is the model's own second parameter (always the motion value, named per model).
    explicit ReverbModel (ParamSpec secondSlot) : motionSpec (secondSlot) {}

    // Re-tunes every focus band filter of the model for `focus`.
    virtual void setupBands() = 0;

    float size = 0.8f;
    float motion = 1.0f; // the second parameter: rise for Bloom, density for Wall and Modal
    float focus = kDefaultFocusHz;
    bool targetsDirty = true;

private:
    ParamSpec motionSpec;
};
