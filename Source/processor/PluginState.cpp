// The processor's state: the full and preset state trees, their tolerant apply, and the host
// chunk with the preset browser's session.

#include "PluginProcessor.h"

#include "params/ParamID.h"
#include "presets/FactoryCatalogue.h"
#include "presets/PresetFile.h"
#include "presets/PresetManager.h"
#include "storage/XmlGuard.h"

#include <cmath>

namespace
{
constexpr int stateVersion = 1;
constexpr juce::uint32 chunkMagic = 0x21324356; // "VC2!" read as a little-endian integer
constexpr int chunkHeaderBytes = 8;             // magic, then the length of the XML text

constexpr const char* stateType = "PARAMS";
constexpr const char* sessionTag = "SESSION";
constexpr const char* maker = "TARVO";
constexpr const char* product = "Grumbolt Lite";
constexpr const char* pluginCode = "Grbl";
constexpr const char* pluginVersion = "1.0.3";

const juce::Identifier idProperty ("id");
const juce::Identifier valueProperty ("value");
const juce::Identifier paramTag ("PARAM");

// A value of a tree from elsewhere as a number. The framework reads a number's text adding up its
// exponent in an int, which overflows (undefined behaviour) from ten digits on. Such an exponent
// is beyond any double either way, so its digits are read as 9999: infinite, or zero when
// negative, as the framework reads any exponent past a double's. Text after the number is not
// read, so cutting a run of digits there changes nothing.
double numberOf (const juce::var& value)
{
    if (! value.isString())
        return (double) value;
    constexpr std::size_t longestSafeExponent = 9;
    auto text = value.toString().toStdString();
    bool cut = false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != 'e' && text[i] != 'E')
            continue;
        auto first = i + 1;
        if (first < text.size() && (text[first] == '+' || text[first] == '-'))
            ++first;
        auto end = first, significant = first;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        while (significant < end && text[significant] == '0')
            ++significant;
        if (end - significant > longestSafeExponent)
        {
            text.replace (first, end - first, "9999");
            cut = true;
        }
    }
    return cut ? juce::String::fromUTF8 (text.data(), (int) text.size()).getDoubleValue() : (double) value;
}
} // namespace

void GrumboltLiteAudioProcessor::createPresetManager()
{
    presetManager = std::make_unique<tarvo::PresetManager> (state, maker, product, pluginCode, pluginVersion,
                                                            [this] { return createFactoryPresets (defaultState); });
    presetManager->stateCapture = [this] { return createPresetState(); };
    presetManager->stateApply = [this] (const juce::ValueTree& tree) { applyPresetState (tree); };
}

juce::ValueTree GrumboltLiteAudioProcessor::createFullState()
{
    auto copy = state.copyState();
    copy.setProperty ("stateVersion", stateVersion, nullptr);
    return copy;
}

juce::ValueTree GrumboltLiteAudioProcessor::createPresetState()
{
    auto tree = createFullState();
    tree.removeChild (tree.getChildWithProperty (idProperty, ParamID::hostBypass), nullptr);
    return tree;
}

void GrumboltLiteAudioProcessor::indexDefaultState()
{
    for (int i = 0; i < defaultState.getNumChildren(); ++i)
    {
        const auto id = defaultState.getChild (i)[idProperty].toString();
        defaultIndexById.emplace (id, i);
        defaultParameters.push_back (state.getParameter (id));
    }
}

void GrumboltLiteAudioProcessor::applyFullState (const juce::ValueTree& tree)
{
    if (! tree.hasType (state.state.getType()))
        return;

    // Only the parameters this version knows, each once: the framework links a parameter to the
    // first child with its id, so a later duplicate would only linger in the saved state. A
    // state from a host's session file may hold any number of children, each looked up once.
    juce::ValueTree copy (tree.getType());
    copy.copyPropertiesFrom (tree, nullptr);
    std::vector<bool> seen ((size_t) defaultState.getNumChildren(), false);
    std::vector<int> order; // the default's place of each child of the copy
    order.reserve (seen.size());
    for (const auto& child : tree)
    {
        if (! child.hasProperty (idProperty))
            continue;
        const auto found = defaultIndexById.find (child[idProperty].toString());
        if (found == defaultIndexById.end() || seen[(size_t) found->second])
            continue;
        seen[(size_t) found->second] = true;
        order.push_back (found->second);
        copy.appendChild (child.createCopy(), nullptr);
    }

    for (int i = 0; i < (int) seen.size(); ++i)
    {
        if (seen[(size_t) i])
            continue;
        order.push_back (i);
        copy.appendChild (defaultState.getChild (i).createCopy(), nullptr);
    }

    // Values within each parameter's range, switches and lists on a whole item; a missing or
    // NaN value takes the default. The tree then says what the parameters hold.
    for (int i = 0; i < copy.getNumChildren(); ++i)
    {
        const auto index = order[(size_t) i];
        auto* param = defaultParameters[(size_t) index];
        if (param == nullptr)
            continue;
        auto child = copy.getChild (i);
        const auto& range = param->getNormalisableRange();
        const auto fallback = defaultState.getChild (index)[valueProperty];
        double value = child.hasProperty (valueProperty) ? numberOf (child[valueProperty]) : (double) fallback;
        if (std::isnan (value))
            value = (double) fallback;
        const auto bounded = (float) juce::jlimit ((double) range.start, (double) range.end, value);
        child.setProperty (valueProperty, param->isDiscrete() ? range.snapToLegalValue (bounded) : bounded, nullptr);
    }

    copy.getChildWithProperty (idProperty, ParamID::kickTrim).setProperty (valueProperty, 0.0f, nullptr);

    state.replaceState (copy);
}

void GrumboltLiteAudioProcessor::applyPresetState (const juce::ValueTree& tree)
{
    auto copy = tree.createCopy();
    const float bypass = bypassValue != nullptr ? bypassValue->load() : 0.0f;

    auto child = copy.getChildWithProperty (idProperty, ParamID::hostBypass);
    if (! child.isValid())
    {
        child = juce::ValueTree (paramTag);
        child.setProperty (idProperty, ParamID::hostBypass, nullptr);
        copy.appendChild (child, nullptr);
    }
    child.setProperty (valueProperty, bypass, nullptr);

    applyFullState (copy);
}

void GrumboltLiteAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto tree = createFullState();

    if (presetManager != nullptr)
    {
        const juce::ScopedLock lock (presetManager->getLock());
        const auto filter = presetManager->getCycleFilter();
        juce::ValueTree session (sessionTag);
        session.setProperty ("uuid", presetManager->getCurrentUuid(), nullptr);
        session.setProperty ("modified", presetManager->isModified() ? 1 : 0, nullptr);
        session.setProperty ("fav", filter.fav ? 1 : 0, nullptr);
        session.setProperty ("cat", filter.cat, nullptr);
        session.setProperty ("tags", filter.tags.joinIntoString (","), nullptr);
        session.setProperty ("source", filter.source, nullptr);
        // The program the host's menu shows; a host checks it after setting the state.
        session.setProperty ("program", currentProgram.load(), nullptr);
        tree.appendChild (session, nullptr);
    }

    const auto xml = tree.createXml();
    if (xml == nullptr)
        return;

    // The framework's binary XML layout, with the text written multi-line (its own writer in
    // this version puts everything on one line).
    {
        juce::MemoryOutputStream out (destData, false);
        out.writeInt ((int) chunkMagic);
        out.writeInt (0);
        xml->writeTo (out, tarvo::presetfile::writerFormat());
        out.writeByte (0);
    }
    const auto textLength = (juce::uint32) destData.getSize() - (chunkHeaderBytes + 1);
    static_cast<juce::uint32*> (destData.getData())[1] = juce::ByteOrder::swapIfBigEndian (textLength);
}

juce::ValueTree GrumboltLiteAudioProcessor::readStateChunk (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= chunkHeaderBytes || juce::ByteOrder::littleEndianInt (data) != chunkMagic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return {};

    const auto xml = XmlGuard::parse (static_cast<const char*> (data) + chunkHeaderBytes,
                                      (size_t) juce::jmin (sizeInBytes - chunkHeaderBytes, length));
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType))
        return {};

    // Accepted ignoring case, so the tree gets the exact type that applying it requires.
    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.hasType (stateType))
    {
        juce::ValueTree typed (stateType);
        typed.copyPropertiesAndChildrenFrom (tree, nullptr);
        tree = typed;
    }
    return tree;
}

void GrumboltLiteAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto tree = readStateChunk (data, sizeInBytes); tree.isValid())
        restoreStateTree (tree);
}

void GrumboltLiteAudioProcessor::restoreStateTree (juce::ValueTree tree)
{
    // The first session element is the one to restore; any further one (an edited or damaged
    // chunk) goes too, or it would stay in the parameter state and the next save would differ.
    const auto session = tree.getChildWithName (sessionTag);
    for (auto element = session; element.isValid(); element = tree.getChildWithName (sessionTag))
        tree.removeChild (element, nullptr);

    // A program change the host asked for before this state is not carried out after it, and
    // the program is the one the state was saved with (the first for a state without one).
    pendingProgram.store (-1);
    const int program = session.getProperty ("program", 0);
    currentProgram.store (juce::isPositiveAndBelow (program, getNumPrograms()) ? program : 0);
    applyFullState (tree);
    clearUndoHistory();

    if (presetManager != nullptr)
    {
        if (session.isValid())
            presetManager->restoreSession (session);
        else
            presetManager->notifyExternalStateLoad();
    }
}
