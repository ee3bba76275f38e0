// Writes the LV2 bundle's manifest and descriptions beside the built plug-in module, as the
// framework's build step does: it loads the module and asks the framework's LV2 client to write
// them. Two things differ from that step:
// - The plug-in runs in a scratch home folder, so building never creates the plug-in's data
//   folder (presets, settings) in the home folder of whoever builds it.
// - The framework writes the scale points of a list parameter as normalised values (0, 1/3,
//   2/3, 1 for four items) while its range and default are item indices (0 to 3), and the
//   client reads a host's value as an index. A host's list would send 1/3 for the second item,
//   which selects the first. The scale points are rewritten as the indices they stand for.
// - The maker has no web site or mail address; the framework writes them as empty references,
//   which hosts resolve to the description file itself. They are left out.
//
// Usage: juce_lv2_helper PATH-TO-MODULE.so (the framework's build calls it so).

#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// The framework's own extension through which its LV2 client writes the bundle's files.
constexpr const char* turtleRecallUri = "https://lv2-extensions.juce.com/turtle_recall";

struct TurtleRecall
{
    int (*doRecall) (const char* libraryPath);
};

// A temporary folder used as HOME and XDG_CONFIG_HOME for as long as it lives.
class ScratchHome
{
public:
    ScratchHome()
    {
        std::string pattern = (fs::temp_directory_path() / "grumbolt-lv2-describe-XXXXXX").string();
        if (mkdtemp (pattern.data()) == nullptr)
            return;
        path = pattern;
        setenv ("HOME", path.c_str(), 1);
        setenv ("XDG_CONFIG_HOME", (path / ".config").c_str(), 1);
    }
    ~ScratchHome()
    {
        std::error_code ignored;
        if (! path.empty())
            fs::remove_all (path, ignored);
    }
    bool ok() const { return ! path.empty(); }

private:
    fs::path path;
};

bool startsWith (const std::string& line, const char* prefix)
{
    return line.rfind (prefix, 0) == 0;
}

// The number after `prefix` on a line of the description ("\tlv2:minimum -24 ;").
double numberAfter (const std::string& line, const char* prefix)
{
    return std::strtod (line.c_str() + std::char_traits<char>::length (prefix), nullptr);
}

// One parameter's lines: rewrites its scale points when they are the normalised values 0 ..
// 1 of a range wider than 0 .. 1 (a range of exactly 0 .. 1, a switch, is right as written).
void fixScalePoints (std::vector<std::string>& block)
{
    constexpr const char* minimumKey = "\tlv2:minimum ";
    constexpr const char* maximumKey = "\tlv2:maximum ";
    constexpr const char* valueKey = "\t\trdf:value ";

    double minimum = 0.0, maximum = 1.0;
    std::vector<size_t> valueLines;
    for (size_t i = 0; i < block.size(); ++i)
    {
        if (startsWith (block[i], minimumKey))
            minimum = numberAfter (block[i], minimumKey);
        else if (startsWith (block[i], maximumKey))
            maximum = numberAfter (block[i], maximumKey);
        else if (startsWith (block[i], valueKey))
            valueLines.push_back (i);
    }
    if (valueLines.size() < 2 || maximum - minimum <= 1.0 || numberAfter (block[valueLines.back()], valueKey) != 1.0)
        return;

    for (const auto i : valueLines)
    {
        const double normalised = numberAfter (block[i], valueKey);
        const long index = std::lround (minimum + normalised * (maximum - minimum));
        block[i] = valueKey + std::to_string (index) + " ;";
    }
}

bool rewriteDescription (const fs::path& file)
{
    std::ifstream in (file);
    if (! in)
        return false;

    std::ostringstream out;
    std::vector<std::string> block;
    auto flush = [&] {
        fixScalePoints (block);
        for (const auto& l : block)
            out << l << '\n';
        block.clear();
    };
    // A parameter's description starts with its name at the start of a line.
    for (std::string line; std::getline (in, line);)
    {
        if (line == "\t\tfoaf:homepage <> ;" || line == "\t\tfoaf:mbox <> ;")
            continue;
        if (startsWith (line, "plug:"))
            flush();
        block.push_back (line);
    }
    flush();
    in.close();

    const auto temp = fs::path (file).concat (".tmp");
    {
        std::ofstream written (temp, std::ios::trunc);
        written << out.str();
        if (! written.flush())
            return false;
    }
    std::error_code error;
    fs::rename (temp, file, error);
    return ! error;
}

int describe (const char* libraryPath)
{
    void* library = dlopen (libraryPath, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        std::fprintf (stderr, "juce_lv2_helper: %s\n", dlerror());
        return 1;
    }
    const auto descriptorFunction = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));
    const LV2_Descriptor* descriptor = descriptorFunction != nullptr ? descriptorFunction (0) : nullptr;
    const auto* recall = descriptor != nullptr ? static_cast<const TurtleRecall*> (descriptor->extension_data (turtleRecallUri)) : nullptr;
    if (recall == nullptr)
    {
        std::fprintf (stderr, "juce_lv2_helper: %s is not an LV2 module of the framework\n", libraryPath);
        return 1;
    }
    if (recall->doRecall (libraryPath) != 0)
        return 1;

    const auto description = fs::absolute (libraryPath).parent_path() / "dsp.ttl";
    if (! rewriteDescription (description))
    {
        std::fprintf (stderr, "juce_lv2_helper: cannot rewrite %s\n", description.c_str());
        return 1;
    }
    // The module stays loaded: the framework's threads may still be winding down.
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: juce_lv2_helper PATH-TO-MODULE.so\n");
        return 1;
    }
    const ScratchHome home;
    if (! home.ok())
    {
        std::fprintf (stderr, "juce_lv2_helper: cannot create a scratch home folder\n");
        return 1;
    }
    return describe (argv[1]);
}
