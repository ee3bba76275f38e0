#include "RenderOptions.h"

#include <cmath>
#include <cstdlib>
#include <variant>

std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return std::nullopt;

    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    const double value = std::strtod (utf8.c_str(), &end);
    if (end == utf8.c_str() || *end != '\0' || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

const char* RenderOptions::usage()
{
    return "usage: grumbolt-render --out FILE [options]\n"
           "  --in FILE              input: WAV or AIFF, mono or stereo, any sample rate (kept)\n"
           "  --kicks BARS           synthesise the input: a kick on every beat of BARS bars of 4/4\n"
           "  --kick-style STYLE     the synthesised kick: \"tight\" (default; most of its energy within\n"
           "                         150-300 ms) or \"808\" (a long sine kick ringing into the next beat)\n"
           "  --rate HZ              sample rate of a synthesised input (default 48000)\n"
           "  --sidechain FILE       side-chain input (feeds the \"Sidechain\" bus)\n"
           "  --bpm N                host tempo; the transport plays from position 0 (default 120)\n"
           "  --block N              block size handed to the processor (default 512)\n"
           "  --set ID=VALUE         set a parameter in its own units (repeatable)\n"
           "  --list-params          print every parameter: ID, name, range, default, automatable\n"
           "  --summary-json FILE    write the summary as a JSON object\n"
           "  --compensate-latency   drop the first `latency` samples (rendering that many more at the\n"
           "                         end), so the output lines up sample for sample with the input\n"
           "  --state FILE           load a host state chunk first (--preset and --set apply after it)\n"
           "  --preset NAME          load a factory or user preset by name, or a preset file by path\n"
           "  --save-state FILE      write the host state chunk after rendering\n"
           "  --list-presets         print every preset: name, category, source, uuid (tab-separated)\n";
}

std::optional<juce::String> RenderOptions::parse (int argc, char** argv, RenderOptions& options)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    bool haveKicks = false;
    bool haveKickStyle = false;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        auto value = [&]() -> std::optional<juce::String> {
            if (i + 1 >= argc)
                return std::nullopt;
            return juce::String (argv[++i]);
        };
        auto number = [&] (const char* name, double low, double high) -> std::variant<double, juce::String> {
            const auto text = value();
            if (! text)
                return juce::String ("missing value for ") + name;
            const auto parsed = parseNumber (*text);
            if (! parsed || *parsed < low || *parsed > high)
                return juce::String ("invalid value for ") + name + ": \"" + *text + "\"";
            return *parsed;
        };

        if (arg == "--preset")
        {
            const auto text = value();
            if (! text || text->trim().isEmpty())
                return "missing value for " + arg;
            options.preset = text->trim();
        }
        else if (arg == "--out" || arg == "--in" || arg == "--sidechain" || arg == "--summary-json" || arg == "--state"
                 || arg == "--save-state")
        {
            const auto text = value();
            if (! text || text->isEmpty())
                return "missing value for " + arg;
            const auto file = cwd.getChildFile (*text);
            if (arg == "--out")
                options.out = file;
            else if (arg == "--in")
                options.in = file;
            else if (arg == "--sidechain")
                options.sidechain = file;
            else if (arg == "--state")
                options.stateFile = file;
            else if (arg == "--save-state")
                options.saveStateFile = file;
            else
                options.summaryJson = file;
        }
        else if (arg == "--kicks" || arg == "--rate" || arg == "--bpm" || arg == "--block")
        {
            const auto result = arg == "--kicks"  ? number ("--kicks", 1, 10000)
                                : arg == "--rate" ? number ("--rate", 8000, 768000)
                                : arg == "--bpm"  ? number ("--bpm", 1, 999)
                                                  : number ("--block", 1, 65536);
            if (auto* error = std::get_if<juce::String> (&result))
                return *error;

            const double parsed = std::get<double> (result);
            if (arg == "--kicks")
            {
                options.kickBars = (int) parsed;
                haveKicks = true;
            }
            else if (arg == "--rate")
                options.rate = parsed;
            else if (arg == "--bpm")
                options.bpm = parsed;
            else
                options.block = (int) parsed;
        }
        else if (arg == "--kick-style")
        {
            const auto text = value();
            if (! text)
                return "missing value for " + arg;
            if (*text == "tight")
                options.kickStyle = KickSynth::Style::tight;
            else if (*text == "808")
                options.kickStyle = KickSynth::Style::long808;
            else
                return "invalid value for --kick-style: \"" + *text + "\" (tight or 808)";
            haveKickStyle = true;
        }
        else if (arg == "--set")
        {
            const auto text = value();
            if (! text || ! text->containsChar ('='))
                return "--set needs ID=VALUE";
            options.sets.emplace_back (text->upToFirstOccurrenceOf ("=", false, false).trim(),
                                       text->fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (arg == "--list-params")
            options.listParams = true;
        else if (arg == "--list-presets")
            options.listPresets = true;
        else if (arg == "--compensate-latency")
            options.compensateLatency = true;
        else if (arg == "--help" || arg == "-h")
            return juce::String (usage()).trimEnd();
        else
            return "unknown option: " + arg;
    }

    if (options.listParams || options.listPresets)
        return std::nullopt;
    if (options.out == juce::File())
        return juce::String ("missing required option --out");
    if (options.in == juce::File() && ! haveKicks)
        return juce::String ("missing input: give --in FILE or --kicks BARS");
    if (options.in != juce::File() && haveKicks)
        return juce::String ("give either --in or --kicks, not both");
    if (haveKickStyle && ! haveKicks)
        return juce::String ("--kick-style shapes the kicks of --kicks");
    return std::nullopt;
}
