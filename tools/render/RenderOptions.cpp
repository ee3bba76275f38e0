/*
 * Turns the renderer's argv into a RenderOptions, or into a one-line reason the command line is
 * unusable. parse walks argv with an ArgCursor and hands each argument to parseOption, which sends
 * it to the parser for its kind of option; a parser that takes a value moves the cursor onto it.
 * The first error stops the walk. Given records whether --kicks and --kick-style appeared at all,
 * and checkCombination uses that once every argument is read. Every option but --set overwrites an
 * earlier value, while --set accumulates.
 */
#include "RenderOptions.h"

#include <cmath>
#include <cstdlib>

// Trims first because strtod skips leading spaces but stops before trailing ones, which the end
// check below would reject.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return std::nullopt;

    // strtod needs a NUL-terminated char buffer, and `end` is compared against that same buffer's
    // start and terminator.
    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    const double value = std::strtod (utf8.c_str(), &end);
    // end == start means no number was read at all, and *end != '\0' rejects a trailing remainder,
    // so "12abc" fails at 'a'; isfinite rejects "inf", "nan" and "1e999", which strtod parses to
    // infinity.
    if (end == utf8.c_str() || *end != '\0' || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

// parseOption also returns this text, minus its final newline, for --help and -h.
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

namespace
{
using ParseError = std::optional<juce::String>;

// The command line as parse walks it.
struct ArgCursor
{
    // The argument count and vector exactly as main received them.
    int argc;
    char** argv;
    // Starts at 1 to skip argv[0], the program name; parse's loop advances it past each option,
    // and value() past each option's value.
    int index = 1;

    // The argument after the current one, which then becomes the current one.
    std::optional<juce::String> value()
    {
        // When the option is the last argument, index stays put and the caller reports a missing
        // value.
        if (index + 1 >= argc)
            return std::nullopt;
        return juce::String (argv[++index]);
    }
};

// What the final checks need to know about the options given.
struct Given
{
    // RenderOptions has no unset marker for these: kickStyle's default, tight, is also a value the
    // user can give.
    bool kicks = false;
    bool kickStyle = false;
};

// parseFile's final else assumes every name listed here but the first five is --summary-json, so
// the two must agree.
bool isFileOption (const juce::String& arg)
{
    return arg == "--out" || arg == "--in" || arg == "--sidechain" || arg == "--summary-json" || arg == "--state"
           || arg == "--save-state";
}

// parseNumberOption's limits and assignments fall through to --block for any name not matched
// first, so this list must match them.
bool isNumberOption (const juce::String& arg)
{
    return arg == "--kicks" || arg == "--rate" || arg == "--bpm" || arg == "--block";
}

ParseError parsePreset (const juce::String& arg, ArgCursor& args, RenderOptions& options)
{
    const auto text = args.value();
    // A blank or whitespace-only value counts as missing; the name is kept as text and resolved
    // only when RenderPresets::loadPreset runs.
    if (! text || text->trim().isEmpty())
        return "missing value for " + arg;
    options.preset = text->trim();
    return std::nullopt;
}

// Relative paths are taken from the working directory.
ParseError parseFile (const juce::String& arg, ArgCursor& args, RenderOptions& options)
{
    const auto text = args.value();
    // Unlike --preset, the path is not trimmed: only an empty value counts as missing.
    if (! text || text->isEmpty())
        return "missing value for " + arg;
    // getChildFile keeps an absolute path as given.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (*text);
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
    return std::nullopt;
}

ParseError parseNumberOption (const juce::String& arg, ArgCursor& args, RenderOptions& options, Given& given)
{
    struct Limits
    {
        double low, high;
    };
    // Inclusive bounds in each option's own units; for example "--rate 4000" and "--block 0" are
    // refused.
    const auto limits = arg == "--kicks"  ? Limits { 1, 10000 }
                        : arg == "--rate" ? Limits { 8000, 768000 }
                        : arg == "--bpm"  ? Limits { 1, 999 }
                                          : Limits { 1, 65536 };

    const auto text = args.value();
    if (! text)
        return "missing value for " + arg;
    const auto parsed = parseNumber (*text);
    // The message quotes the value as typed, before trimming.
    if (! parsed || *parsed < limits.low || *parsed > limits.high)
        return "invalid value for " + arg + ": \"" + *text + "\"";

    if (arg == "--kicks")
    {
        // The cast truncates and nothing demands a whole number, so "--kicks 2.7" gives 2 bars and
        // "--block 512.9" gives 512.
        options.kickBars = (int) *parsed;
        given.kicks = true;
    }
    else if (arg == "--rate")
        options.rate = *parsed;
    else if (arg == "--bpm")
        options.bpm = *parsed;
    else
        options.block = (int) *parsed;
    return std::nullopt;
}

ParseError parseKickStyle (const juce::String& arg, ArgCursor& args, RenderOptions& options, Given& given)
{
    const auto text = args.value();
    if (! text)
        return "missing value for " + arg;
    // Exact, case-sensitive match: "Tight" is refused.
    if (*text == "tight")
        options.kickStyle = KickSynth::Style::tight;
    else if (*text == "808")
        options.kickStyle = KickSynth::Style::long808;
    else
        return "invalid value for --kick-style: \"" + *text + "\" (tight or 808)";
    given.kickStyle = true;
    return std::nullopt;
}

ParseError parseSet (ArgCursor& args, RenderOptions& options)
{
    const auto text = args.value();
    // The value is split at its first '=', so "gain=a=b" gives ID "gain" and value "a=b"; both
    // halves are trimmed, and neither is checked until applySettings runs.
    if (! text || ! text->containsChar ('='))
        return juce::String ("--set needs ID=VALUE");
    options.sets.emplace_back (text->upToFirstOccurrenceOf ("=", false, false).trim(),
                               text->fromFirstOccurrenceOf ("=", false, false).trim());
    return std::nullopt;
}

// One option at the cursor, with its value when it takes one.
ParseError parseOption (ArgCursor& args, RenderOptions& options, Given& given)
{
    // Options that consume a value are tried first; the flags follow.
    const juce::String arg (args.argv[args.index]);
    if (arg == "--preset")
        return parsePreset (arg, args, options);
    if (isFileOption (arg))
        return parseFile (arg, args, options);
    if (isNumberOption (arg))
        return parseNumberOption (arg, args, options, given);
    if (arg == "--kick-style")
        return parseKickStyle (arg, args, options, given);
    if (arg == "--set")
        return parseSet (args, options);

    if (arg == "--list-params")
        options.listParams = true;
    else if (arg == "--list-presets")
        options.listPresets = true;
    else if (arg == "--compensate-latency")
        options.compensateLatency = true;
    else if (arg == "--help" || arg == "-h")
        return juce::String (RenderOptions::usage()).trimEnd();
    else
        return "unknown option: " + arg;
    return std::nullopt;
}

// The options that only make sense together, once every argument is read.
ParseError checkCombination (const RenderOptions& options, const Given& given)
{
    // Listing needs no input or output, so the listing flags skip every other check.
    if (options.listParams || options.listPresets)
        return std::nullopt;
    // An empty juce::File marks an option that was not given, matching RenderOptions' defaults.
    if (options.out == juce::File())
        return juce::String ("missing required option --out");
    if (options.in == juce::File() && ! given.kicks)
        return juce::String ("missing input: give --in FILE or --kicks BARS");
    if (options.in != juce::File() && given.kicks)
        return juce::String ("give either --in or --kicks, not both");
    if (given.kickStyle && ! given.kicks)
        return juce::String ("--kick-style shapes the kicks of --kicks");
    return std::nullopt;
}
} // namespace

// Fills options in place, so after an error it may still hold the values parsed before it.
std::optional<juce::String> RenderOptions::parse (int argc, char** argv, RenderOptions& options)
{
    ArgCursor args { argc, argv };
    Given given;
    // The increment runs after each option, so it also steps past any value a parser consumed.
    for (; args.index < argc; ++args.index)
        if (auto error = parseOption (args, options, given))
            return error;
    return checkCombination (options, given);
}
