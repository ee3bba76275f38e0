/*
 * Checks the parameter set a GrumboltLiteAudioProcessor builds: order, names, version hints and
 * automation flags, and the ranges and skews of chosen parameters. It also checks the ParamText
 * formatters and default display texts, the default state tree, the bypass parameter, and how
 * on/off parameters hold values a host writes. Each test builds a fresh processor, and param looks
 * parameters up by id.
 */
#include "params/ParamText.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
// The 44 parameter ids in the order the processor lists them. The first test compares position by
// position, so adding or moving a parameter means editing this list.
const std::vector<juce::String> layoutOrder {
    "env_thresh", "trig_source", "env1_div", "rmb_size", "flt_cutoff", "flt_res", "flt_locut", "flt_lores",
    "flt_drive", "flt_char", "rmb_mix", "mix_lvl", "src_type", "verb_type", "nz_type", "nz_move", "nz_grain",
    "nz_mode", "nz_crunch", "nz_center", "nz_bed", "nz_density", "nz_size", "nz_click", "nz_stereo", "rmb_motion",
    "vb_focus", "rmb_width", "env_start", "env_atk", "env_hold", "env_rel", "env_curve",
    "kick_clip_on", "kick_clip_ceil", "kick_out", "kick_clip_os",
    "host_bypass", "rmb_trim", "rmb_auto", "kick_trim", "auto_hold_db", "auto_meas", "env2_depth"
};

// Throws instead of returning null, so a wrong id fails the test as an exception rather than
// through a null dereference.
juce::RangedAudioParameter& param (GrumboltLiteAudioProcessor& p, const char* id)
{
    auto* found = p.getState().getParameter (id);
    if (found == nullptr)
        throw std::runtime_error (std::string ("no parameter ") + id);
    return *found;
}
} // namespace

TEST (Parameters, LayoutOrderNamesAndVersionHints)
{
    GrumboltLiteAudioProcessor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), (int) layoutOrder.size());

    for (int i = 0; i < params.size(); ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), layoutOrder[(size_t) i]) << "position " << i;
        // Only these two ids carry version hint 2; every other parameter must carry 1.
        const bool secondVersion = p->getParameterID() == "auto_hold_db" || p->getParameterID() == "auto_meas";
        EXPECT_EQ (p->getVersionHint(), secondVersion ? 2 : 1) << p->getParameterID();
    }

    EXPECT_EQ (param (processor, "env_thresh").getName (100), "Threshold");
    EXPECT_EQ (param (processor, "rmb_motion").getName (100), "Verb P2");
    EXPECT_EQ (param (processor, "kick_clip_os").getName (100), "Clip Oversampling");
    EXPECT_EQ (param (processor, "env2_depth").getName (100), "Env Depth");
}

TEST (Parameters, FourSetupParametersAreNotAutomatable)
{
    GrumboltLiteAudioProcessor processor;
    juce::StringArray notAutomatable;
    for (auto* p : processor.getParameters())
        if (! p->isAutomatable())
            notAutomatable.add (dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID());

    // The comparison is ordered, so the four must appear in parameter order.
    EXPECT_EQ (notAutomatable, juce::StringArray ({ "kick_clip_os", "rmb_auto", "auto_hold_db", "auto_meas" }));
}

TEST (Parameters, RangesAndChoices)
{
    GrumboltLiteAudioProcessor processor;
    struct Case
    {
        const char* id;
        float start, end, interval, skew;
    };
    // A skew of 1 is a linear range and an interval of 0 a continuous one. The other figures are
    // the exact floats the layout must yield.
    const Case cases[] {
        { "flt_cutoff", 20.0f, 20000.0f, 1.0f, 0.25f },
        { "rmb_mix", 0.0f, 1.99526f, 0.001f, 0.41647f },
        { "nz_center", 150.0f, 3000.0f, 1.0f, 0.33052006f },
        { "nz_density", 8.0f, 3000.0f, 0.1f, 0.19907103f },
        { "env_curve", -1.0f, 1.0f, 0.0f, 1.0f },
        { "auto_hold_db", -24.0f, 24.0f, 0.1f, 1.0f },
        { "kick_out", -12.0f, 12.0f, 0.1f, 1.0f },
        { "kick_clip_ceil", -24.0f, 0.0f, 0.1f, 1.0f },
    };
    for (const auto& c : cases)
    {
        const auto& range = param (processor, c.id).getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, c.start) << c.id;
        EXPECT_FLOAT_EQ (range.end, c.end) << c.id;
        EXPECT_FLOAT_EQ (range.interval, c.interval) << c.id;
        EXPECT_FLOAT_EQ (range.skew, c.skew) << c.id;
    }

    // 0 dB sits at three quarters of the level controls' travel.
    EXPECT_NEAR (param (processor, "mix_lvl").convertFrom0to1 (0.75f), 1.0f, 0.001f);
    // Halfway along the skewed nz_center range gives 500 Hz, and halfway along vb_focus gives 80
    // Hz.
    EXPECT_NEAR (param (processor, "nz_center").convertFrom0to1 (0.5f), 500.0f, 0.5f);
    EXPECT_NEAR (param (processor, "vb_focus").convertFrom0to1 (0.5f), 80.0f, 0.5f);

    auto* div = dynamic_cast<juce::AudioParameterChoice*> (&param (processor, "env1_div"));
    ASSERT_NE (div, nullptr);
    EXPECT_EQ (div->choices, juce::StringArray ({ "1/1", "1/2", "1/4", "1/6", "1/8", "1/12", "1/16" }));
    // Default choice texts: auto_meas shows K Loudness and kick_clip_os shows 8x, matching the
    // indexes 2 and 3 in the default state.
    EXPECT_EQ (param (processor, "auto_meas").getCurrentValueAsText(), "K Loudness");
    EXPECT_EQ (param (processor, "kick_clip_os").getCurrentValueAsText(), "8x");
}

TEST (Parameters, TextForms)
{
    struct Case
    {
        juce::String (*format) (float, int);
        float value;
        const char* text;
    };
    using namespace ParamText;
    // Worked cases for each form: wholeDb turns -2.5 into -2 and 2.5 into 2. signedWholeDb shows +
    // only for 1 and -2.6 as -3. levelDb shows 0.0009 as -inf and 1.0116 as +0.1 dB. densityHz
    // shows 9.96 as 10.0 Hz but 10.4 as 10 Hz.
    const Case cases[] {
        { wholeDb, -2.5f, "-2 dB" },
        { wholeDb, 2.5f, "2 dB" },
        { wholeDb, -0.4f, "0 dB" },
        { wholeDb, -28.0f, "-28 dB" },
        { percent, 0.2f, "20 %" },
        { percent, 0.15f, "15 %" },
        { percent, 0.125f, "12 %" },
        { signedWholeDb, 0.4f, "0 dB" },
        { signedWholeDb, 1.0f, "+1 dB" },
        { signedWholeDb, -2.6f, "-3 dB" },
        { oneDecimalDb, -0.5f, "-0.5 dB" },
        { oneDecimalDb, 0.0f, "0.0 dB" },
        { levelDb, 0.0009f, "-inf" },
        { levelDb, 1.0f, "0.0 dB" },
        { levelDb, 1.0116f, "+0.1 dB" },
        { levelDb, 1.003f, "0.0 dB" },
        { levelDb, 1.99526f, "+6.0 dB" },
        { levelDb, 0.50119f, "-6.0 dB" },
        { signedPercent, 0.004f, "0 %" },
        { signedPercent, 0.006f, "+1 %" },
        { signedPercent, -0.5f, "-50 %" },
        { densityHz, 9.96f, "10.0 Hz" },
        { densityHz, 8.5f, "8.5 Hz" },
        { densityHz, 10.4f, "10 Hz" },
        { wholeHz, 400.0f, "400 Hz" },
        { wholeMs, 40.0f, "40 ms" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.format (c.value, 0), c.text) << c.value;

    // The parameters use these forms.
    GrumboltLiteAudioProcessor processor;
    EXPECT_EQ (param (processor, "env2_depth").getCurrentValueAsText(), "20 %");
    EXPECT_EQ (param (processor, "mix_lvl").getCurrentValueAsText(), "-6.0 dB");
    EXPECT_EQ (param (processor, "env_thresh").getCurrentValueAsText(), "-28 dB");
    EXPECT_EQ (param (processor, "kick_clip_ceil").getCurrentValueAsText(), "0.0 dB");
    EXPECT_EQ (param (processor, "kick_out").getCurrentValueAsText(), "0 dB");
    EXPECT_EQ (param (processor, "nz_density").getCurrentValueAsText(), "12 Hz");
    EXPECT_EQ (param (processor, "env_curve").getCurrentValueAsText(), "0 %");
    EXPECT_EQ (param (processor, "host_bypass").getCurrentValueAsText(), "Off");
}

TEST (Parameters, DefaultStateAndBypassParameter)
{
    GrumboltLiteAudioProcessor processor;
    const auto& defaults = processor.getDefaultState();
    EXPECT_TRUE (defaults.hasType ("PARAMS"));
    // One child per parameter, 44 as in layoutOrder.
    ASSERT_EQ (defaults.getNumChildren(), 44);

    auto valueOf = [&] (const char* id) {
        // -999 marks a missing child or property, which fails every check below.
        return (double) defaults.getChildWithProperty ("id", id).getProperty ("value", -999.0);
    };
    EXPECT_DOUBLE_EQ (valueOf ("auto_meas"), 2.0);
    EXPECT_NEAR (valueOf ("env2_depth"), 0.2, 1e-6);
    EXPECT_DOUBLE_EQ (valueOf ("kick_clip_os"), 3.0);
    EXPECT_DOUBLE_EQ (valueOf ("env_thresh"), -28.0);
    EXPECT_DOUBLE_EQ (valueOf ("rmb_auto"), 1.0);
    EXPECT_NEAR (valueOf ("mix_lvl"), 0.50119, 0.001); // stored snapped to the 0.001 interval
    EXPECT_DOUBLE_EQ (valueOf ("nz_type"), 2.0);

    auto* bypass = processor.getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_EQ (bypass->getValue(), 0.0f);
    // The bypass reported to the host is the host_bypass parameter itself, starting at 0.
    EXPECT_EQ (bypass, processor.getState().getParameter ("host_bypass"));
}

// A host may write any number between 0 and 1 to an on/off parameter. The parameter holds 0 or
// 1, so what the host reads back is what a saved state holds: a state restore finds the switch
// already in the saved position and leaves it, and a raw 0.343 read back would differ from
// the 0 the state holds.
TEST (Parameters, OnOffParametersHoldZeroOrOne)
{
    // Each id and raw value gets a fresh processor, so no write carries into the next case. A raw
    // 0.5 is expected to be held as 1.
    for (const char* id : { "kick_clip_on", "host_bypass", "rmb_auto" })
    {
        for (const float raw : { 0.343f, 0.657f, 0.5f, 0.0f, 1.0f })
        {
            GrumboltLiteAudioProcessor processor;
            auto& p = param (processor, id);
            juce::MemoryBlock saved;
            // The state is saved before the write, so it holds the default that
            // setStateInformation restores afterwards.
            processor.getStateInformation (saved);
            const float savedValue = p.getValue();

            p.setValueNotifyingHost (raw);
            const float held = raw >= 0.5f ? 1.0f : 0.0f;
            EXPECT_EQ (p.getValue(), held) << id << " written " << raw;
            // The state's raw atomic matches getValue, so readers of the raw value see the same 0
            // or 1.
            EXPECT_EQ (processor.getState().getRawParameterValue (id)->load(), held) << id << " written " << raw;

            processor.setStateInformation (saved.getData(), (int) saved.getSize());
            // After the restore the parameter is back at its saved value, whatever was written.
            EXPECT_EQ (p.getValue(), savedValue) << id << " written " << raw << ", then the state restored";
        }
    }
}
