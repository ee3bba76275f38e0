/*
 * Hosts an LV2 plug-in through lilv. World loads every bundle on the search path and reports a
 * plug-in's ports, parameters, UIs and presets. Instance instantiates it with URID map and unmap,
 * block-length options and bounded block length. Each run reconnects the audio ports, forges an
 * input sequence with an optional time position and the values queued by set(), runs the plug-in
 * and keeps the patch:Set messages it writes back as announcements. State goes to and from Turtle
 * text, and render drives a whole stereo file through run block by block.
 */
#include "Lv2Host.h"

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <serd/serd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace lv2host
{
namespace
{
constexpr const char* rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr const char* rdfValue = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value";
// Capacity of each atom port buffer, 65536 bytes; it is also the sequence size offered to the
// plug-in as an option.
constexpr size_t atomBufferBytes = 1 << 16;

// Owns a lilv node (or a node list) and frees it.
struct Node
{
    explicit Node (LilvNode* n) : node (n) {}
    ~Node() { lilv_node_free (node); }
    // Not copyable, so each owned node is freed exactly once.
    Node (const Node&) = delete;
    Node& operator= (const Node&) = delete;
    // Lets a Node be passed straight to lilv calls that take a node.
    operator const LilvNode*() const { return node; }
    // A null node gives an empty string, so a missing lookup reads as empty text.
    std::string text() const { return node != nullptr ? lilv_node_as_string (node) : ""; }
    LilvNode* node;
};

std::string filePath (const LilvNode* uri)
{
    if (uri == nullptr)
        return {};
    // The parsed path is allocated by lilv and freed with lilv_free; a null uri gives an empty
    // string.
    char* path = lilv_file_uri_parse (lilv_node_as_uri (uri), nullptr);
    std::string result = path != nullptr ? path : "";
    lilv_free (path);
    return result;
}

std::string expandNode (SerdEnv* env, const SerdNode* node)
{
    // Resolves prefixed names against the prefixes read so far; when expansion gives nothing the
    // node's own text is used, and a node with neither gives an empty string.
    SerdNode full = serd_env_expand_node (env, node);
    std::string text = full.buf != nullptr ? (const char*) full.buf : node->buf != nullptr ? (const char*) node->buf
                                                                                           : "";
    serd_node_free (&full);
    return text;
}

// The objects of "plugin patch:writable X" statements of a Turtle file, in the file's order
// (RDF itself keeps no order; lilv answers in an order of its own).
std::vector<std::string> writablesInFileOrder (const std::string& path, const std::string& pluginUri)
{
    struct Reading
    {
        SerdEnv* env;
        std::string pluginUri;
        std::vector<std::string> found;
    } reading { serd_env_new (nullptr), pluginUri, {} };

    // The prefix sink keeps the environment current, since later statements may use any prefix
    // declared above them.
    SerdReader* reader = serd_reader_new (
        SERD_TURTLE, &reading, nullptr, nullptr,
        [] (void* handle, const SerdNode* name, const SerdNode* uri) {
            return serd_env_set_prefix (static_cast<Reading*> (handle)->env, name, uri);
        },
        [] (void* handle, SerdStatementFlags, const SerdNode*, const SerdNode* subject, const SerdNode* predicate,
            const SerdNode* object, const SerdNode*, const SerdNode*) {
            auto& r = *static_cast<Reading*> (handle);
            // Subject and predicate are compared as full URIs after expansion, so prefixed and
            // written-out forms match alike.
            if (expandNode (r.env, subject) == r.pluginUri && expandNode (r.env, predicate) == LV2_PATCH__writable)
                r.found.push_back (expandNode (r.env, object));
            return SERD_SUCCESS;
        },
        nullptr);
    // A file that cannot be read yields no statements and so an empty list.
    serd_reader_read_file (reader, (const uint8_t*) path.c_str());
    serd_reader_free (reader);
    serd_env_free (reading.env);
    return reading.found;
}

ParameterInfo describeParameter (LilvWorld* world, const LilvNode* property, const std::string& pluginUri)
{
    const Node label (lilv_new_uri (world, rdfsLabel)), value (lilv_new_uri (world, rdfValue)),
        minimum (lilv_new_uri (world, LV2_CORE__minimum)), maximum (lilv_new_uri (world, LV2_CORE__maximum)),
        defaultValue (lilv_new_uri (world, LV2_CORE__default)), portProperty (lilv_new_uri (world, LV2_CORE__portProperty)),
        enumeration (lilv_new_uri (world, LV2_CORE__enumeration)), toggled (lilv_new_uri (world, LV2_CORE__toggled)),
        scalePoint (lilv_new_uri (world, LV2_CORE__scalePoint));
    // NaN marks a bound or default the description does not give.
    const auto number = [&] (const LilvNode* predicate) {
        const Node n (lilv_world_get (world, property, predicate, nullptr));
        return n.node != nullptr ? lilv_node_as_float (n) : std::nanf ("");
    };

    ParameterInfo info;
    const std::string uri = lilv_node_as_uri (property);
    // Properties under the plug-in's URI lose that prefix and its colon: for plug-in urn:a:b,
    // property urn:a:b:gain gets id gain; any other property keeps its full URI.
    info.id = uri.rfind (pluginUri + ":", 0) == 0 ? uri.substr (pluginUri.size() + 1) : uri;
    info.label = Node (lilv_world_get (world, property, label, nullptr)).text();
    info.minimum = number (minimum);
    info.maximum = number (maximum);
    info.defaultValue = number (defaultValue);
    // Each flag is true only when the property carries that lv2:portProperty.
    info.enumeration = lilv_world_ask (world, property, portProperty, enumeration);
    info.toggled = lilv_world_ask (world, property, portProperty, toggled);

    LilvNodes* points = lilv_world_find_nodes (world, property, scalePoint, nullptr);
    LILV_FOREACH (nodes, i, points)
    {
        const LilvNode* point = lilv_nodes_get (points, i);
        const Node pointValue (lilv_world_get (world, point, value, nullptr));
        // A scale point without rdf:value gets NaN as its value; one without a label gets an empty
        // label.
        info.scalePoints.emplace_back (pointValue.node != nullptr ? lilv_node_as_float (pointValue) : std::nanf (""),
                                       Node (lilv_world_get (world, point, label, nullptr)).text());
    }
    lilv_nodes_free (points);
    // Sorting gives the points a fixed order rather than lilv's iteration order.
    std::sort (info.scalePoints.begin(), info.scalePoints.end());
    return info;
}

PortInfo describePort (LilvWorld* world, const LilvPlugin* plugin, const LilvPort* port)
{
    const Node audio (lilv_new_uri (world, LV2_CORE__AudioPort)), control (lilv_new_uri (world, LV2_CORE__ControlPort)),
        atom (lilv_new_uri (world, LV2_ATOM__AtomPort)), input (lilv_new_uri (world, LV2_CORE__InputPort)),
        group (lilv_new_uri (world, LV2_PORT_GROUPS__group)), name (lilv_new_uri (world, LV2_CORE__name)),
        reportsLatency (lilv_new_uri (world, LV2_CORE__reportsLatency));

    PortInfo info;
    info.symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
    // Any port that is not an input is reported as out.
    const std::string direction = lilv_port_is_a (plugin, port, input) ? " in" : " out";
    // Audio is checked first, then atom; every other port type is called control, so an atom input
    // reads "atom in".
    info.kind = (lilv_port_is_a (plugin, port, audio) ? "audio" : lilv_port_is_a (plugin, port, atom) ? "atom"
                                                                                                      : "control")
                + direction;
    // The group's name is looked up in the world; a port outside any group keeps an empty group.
    const Node portGroup (lilv_port_get (plugin, port, group));
    if (portGroup.node != nullptr)
        info.group = Node (lilv_world_get (world, portGroup, name, nullptr)).text();
    info.reportsLatency = lilv_port_has_property (plugin, port, reportsLatency);
    return info;
}

// URIs to the numbers the plug-in and the host share.
class UridMap
{
public:
    UridMap()
    {
        // The features carry this object as their handle, so a UridMap must stay at its address
        // while the plug-in holds them.
        mapFeature = { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
        unmapFeature = { this, [] (LV2_URID_Unmap_Handle h, LV2_URID urid) { return static_cast<UridMap*> (h)->unmap (urid); } };
    }

    LV2_URID map (const char* uri)
    {
        const std::lock_guard<std::mutex> guard (lock); // the plug-in may map from its own threads
        // Numbers start at 1 and follow first-seen order: mapping a, b, then a again gives 1, 2,
        // 1.
        const auto [it, added] = ids.emplace (uri, (LV2_URID) uris.size() + 1);
        if (added)
            uris.push_back (std::make_unique<std::string> (uri));
        return it->second;
    }

    const char* unmap (LV2_URID urid)
    {
        const std::lock_guard<std::mutex> guard (lock);
        // A number never handed out, 0 included, gives nullptr.
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1]->c_str() : nullptr;
    }

    LV2_URID_Map mapFeature;
    LV2_URID_Unmap unmapFeature;

private:
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::unique_ptr<std::string>> uris; // urid - 1
};
} // namespace

//==============================================================================================
struct World::Impl
{
    LilvWorld* world = lilv_world_new();

    const LilvPlugin* find (const std::string& uri) const
    {
        const Node node (lilv_new_uri (world, uri.c_str()));
        // Null when no loaded plug-in has this URI; every World and Instance query treats that as
        // not found.
        return lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
    }
};

World::World() : impl (std::make_unique<Impl>())
{
    // Loads every bundle lilv finds on its search path, once, when the World is made.
    lilv_world_load_all (impl->world);
}

World::~World()
{
    lilv_world_free (impl->world);
}

bool World::has (const std::string& uri) const
{
    return impl->find (uri) != nullptr;
}

PluginInfo World::describe (const std::string& uri) const
{
    PluginInfo info;
    const auto* plugin = impl->find (uri);
    // An unknown URI gives a PluginInfo with every field left empty.
    if (plugin == nullptr)
        return info;
    auto* world = impl->world;

    info.name = Node (lilv_plugin_get_name (plugin)).text();
    info.bundlePath = filePath (lilv_plugin_get_bundle_uri (plugin));
    info.binaryPath = filePath (lilv_plugin_get_library_uri (plugin));
    // Ports are listed in index order.
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
        info.ports.push_back (describePort (world, plugin, lilv_plugin_get_port_by_index (plugin, i)));

    // The parameters in the order the description lists them.
    std::vector<std::string> order;
    // Writable parameters are gathered file by file in lilv's order of data files, then in each
    // file's statement order; a property named in two files appears twice.
    const LilvNodes* dataFiles = lilv_plugin_get_data_uris (plugin);
    LILV_FOREACH (nodes, i, dataFiles)
    {
        const auto found = writablesInFileOrder (filePath (lilv_nodes_get (dataFiles, i)), uri);
        order.insert (order.end(), found.begin(), found.end());
    }
    for (const auto& property : order)
    {
        const Node node (lilv_new_uri (world, property.c_str()));
        info.parameters.push_back (describeParameter (world, node, uri));
    }

    LilvUIs* uis = lilv_plugin_get_uis (plugin);
    LILV_FOREACH (uis, i, uis)
    {
        const LilvUI* ui = lilv_uis_get (uis, i);
        const LilvNodes* classes = lilv_ui_get_classes (ui);
        // Classes of all UIs go into one flat list while binaries get one entry per UI, so the two
        // lists line up only when each UI has exactly one class.
        LILV_FOREACH (nodes, c, classes)
        info.uiClasses.push_back (lilv_node_as_uri (lilv_nodes_get (classes, c)));
        info.uiBinaries.push_back (filePath (lilv_ui_get_binary_uri (ui)));
    }
    lilv_uis_free (uis);
    return info;
}

std::vector<PresetInfo> World::presets (const std::string& uri) const
{
    std::vector<PresetInfo> result;
    const auto* plugin = impl->find (uri);
    if (plugin == nullptr)
        return result;
    auto* world = impl->world;
    const Node presetClass (lilv_new_uri (world, LV2_PRESETS__Preset));
    const Node label (lilv_new_uri (world, LILV_NS_RDFS "label"));
    // Presets are the plug-in's related resources of class pset:Preset.
    LilvNodes* related = lilv_plugin_get_related (plugin, presetClass);
    LILV_FOREACH (nodes, i, related)
    {
        const LilvNode* preset = lilv_nodes_get (related, i);
        // The preset's own data is loaded so that its label can be read from the world.
        lilv_world_load_resource (world, preset);
        const Node name (lilv_world_get (world, preset, label, nullptr));
        result.push_back ({ lilv_node_as_uri (preset), name.text() });
    }
    lilv_nodes_free (related);
    return result;
}

//==============================================================================================
struct Instance::Impl
{
    // Builds the options and features, instantiates the plug-in and activates it; when the URI is
    // unknown or instantiation fails, instance stays null and valid() reports false.
    Impl (World& w, const std::string& uri, double rate, int block)
        : world (w.impl->world), plugin (w.impl->find (uri)), pluginUri (uri), sampleRate (rate), maxBlock (block),
          atomIn (atomBufferBytes / 8), atomOut (atomBufferBytes / 8), silence ((size_t) block, 0.0f)
    {
        if (plugin == nullptr)
            return;

        const auto key = [this] (const char* uri) { return urids.map (uri); };
        // Each option points at a field of this Impl, which the plug-in may read later, so the
        // Impl must stay where it was built; the all-zero entry ends the list.
        options = {
            { LV2_OPTIONS_INSTANCE, 0, key (LV2_PARAMETERS__sampleRate), sizeof (float), key (LV2_ATOM__Float), &sampleRateOption },
            { LV2_OPTIONS_INSTANCE, 0, key (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), key (LV2_ATOM__Int), &minBlock },
            { LV2_OPTIONS_INSTANCE, 0, key (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), key (LV2_ATOM__Int), &maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, key (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), key (LV2_ATOM__Int), &sequenceSize },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        mapFeature = { LV2_URID__map, &urids.mapFeature };
        unmapFeature = { LV2_URID__unmap, &urids.unmapFeature };
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        // The feature list ends with nullptr, as lilv_plugin_instantiate expects.
        features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };
        // The forge maps its atom types through the same URID map as the plug-in, so both agree on
        // type numbers.
        lv2_atom_forge_init (&forge, &urids.mapFeature);

        instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());
        if (instance == nullptr)
            return;
        // Ports are found by symbol; a symbol the plug-in does not have is skipped without error.
        connect ("in", atomIn.data());
        connect ("out", atomOut.data());
        // An output port: latencyPort keeps -1 until the plug-in writes it.
        connect ("latency", &latencyPort);
        connect ("freeWheeling", &freeWheelingPort);
        connect ("enabled", &enabledPort);
        // Atom and control ports are connected before activation; audio ports are connected on
        // each run.
        lilv_instance_activate (instance);
    }

    // Deactivated before it is freed, the reverse of the constructor.
    ~Impl()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    void connect (const char* symbol, void* data)
    {
        const Node node (lilv_new_string (world, symbol));
        if (const auto* port = lilv_plugin_get_port_by_symbol (plugin, node))
            lilv_instance_connect_port (instance, lilv_port_get_index (plugin, port), data);
    }

    void writeInputEvents (const std::optional<Transport>& transport, long long frame)
    {
        // The forge rewrites atomIn from its start on every run, so nothing from the previous
        // block is sent again.
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomIn.data()), atomBufferBytes);
        LV2_Atom_Forge_Frame sequence;
        // Unit 0 leaves event times in audio frames; every event here is stamped at frame 0 of the
        // block.
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        if (transport)
        {
            // The same arithmetic as the render tool's transport.
            const double beat = (double) frame / sampleRate * transport->bpm / 60.0;
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_TIME__Position));
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__frame));
            lv2_atom_forge_long (&forge, frame);
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__speed));
            lv2_atom_forge_float (&forge, 1.0f);
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__beatsPerMinute));
            lv2_atom_forge_float (&forge, (float) transport->bpm);
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__beat));
            lv2_atom_forge_double (&forge, beat);
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__bar));
            // Bar and barBeat assume 4/4: frame 96000 at 48000 Hz and 120 bpm gives beat 4.0, bar
            // 1 and barBeat 0.0.
            lv2_atom_forge_long (&forge, (int64_t) std::floor (beat / 4.0));
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__barBeat));
            lv2_atom_forge_float (&forge, (float) std::fmod (beat, 4.0));
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__beatsPerBar));
            lv2_atom_forge_float (&forge, 4.0f);
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__beatUnit));
            lv2_atom_forge_int (&forge, 4);
            lv2_atom_forge_pop (&forge, &object);
        }
        // Each queued value is sent once, as a patch:Set at frame 0 after the time position, and
        // the queue is then emptied.
        for (const auto& [property, value] : pendingSets)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, property);
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &object);
        }
        pendingSets.clear();
        lv2_atom_forge_pop (&forge, &sequence);

        // The output port: an empty chunk of the buffer's capacity, for the plug-in to fill.
        auto* out = reinterpret_cast<LV2_Atom*> (atomOut.data());
        // The size tells the plug-in how many bytes it may write after the header: 65536 - 8 =
        // 65528.
        out->size = (uint32_t) (atomBufferBytes - sizeof (LV2_Atom));
        out->type = urids.map (LV2_ATOM__Chunk);
    }

    void readOutputEvents()
    {
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (atomOut.data());
        // A plug-in that wrote nothing leaves the Chunk type in place, and no announcements are
        // taken.
        if (sequence->atom.type != urids.map (LV2_ATOM__Sequence))
            return;
        // Mapping is repeated on every call; the map returns the same number for a URI each time.
        const LV2_URID object = urids.map (LV2_ATOM__Object), set = urids.map (LV2_PATCH__Set),
                       propertyKey = urids.map (LV2_PATCH__property), valueKey = urids.map (LV2_PATCH__value),
                       urid = urids.map (LV2_ATOM__URID), floatType = urids.map (LV2_ATOM__Float);
        LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
        {
            if (event->body.type != object)
                continue;
            const auto* body = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (body->body.otype != set)
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (body, propertyKey, &property, valueKey, &value, 0);
            // Only patch:Set objects whose property is a URID and whose value is a float are kept;
            // anything else the plug-in sends is skipped.
            if (property == nullptr || value == nullptr || property->type != urid || value->type != floatType)
                continue;
            const std::string uri = urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
            // The same prefix stripping as describeParameter, so ids match those in PluginInfo and
            // those given to set().
            const auto id = uri.rfind (pluginUri + ":", 0) == 0 ? uri.substr (pluginUri.size() + 1) : uri;
            // Announcements accumulate across runs until takeAnnouncements empties them.
            announcements.emplace_back (id, reinterpret_cast<const LV2_Atom_Float*> (value)->body);
        }
    }

    bool restore (LilvState* state);

    LilvWorld* world;
    const LilvPlugin* plugin;
    std::string pluginUri;
    double sampleRate;
    // Initialised from sampleRate, which is declared above it and so is already set.
    float sampleRateOption = (float) sampleRate;
    int32_t maxBlock, minBlock = 1, sequenceSize = (int32_t) atomBufferBytes;
    UridMap urids;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<const LV2_Feature*> features;
    LilvInstance* instance = nullptr;

    // Each holds atomBufferBytes / 8 = 8192 words, the 65536 bytes the forge and the output chunk
    // size rely on.
    std::vector<uint64_t> atomIn, atomOut; // 8-byte aligned, as atoms are
    LV2_Atom_Forge forge {};
    std::vector<std::pair<LV2_URID, float>> pendingSets;
    std::vector<std::pair<std::string, float>> announcements;
    // One block of zeros, maxBlock long, fed to the side-chain input when no side-chain is given.
    std::vector<float> silence;
    // freeWheeling and enabled start at 1 and are the only control values saved and restored with
    // state.
    float latencyPort = -1.0f, freeWheelingPort = 1.0f, enabledPort = 1.0f;
};

Instance::Instance (World& world, const std::string& uri, double sampleRate, int maxBlock)
    : impl (std::make_unique<Impl> (world, uri, sampleRate, maxBlock))
{
}

Instance::~Instance() = default;

bool Instance::valid() const
{
    return impl->instance != nullptr;
}

void Instance::set (const std::string& id, float value)
{
    // The id is turned back into the full property URI, so gain under urn:a:b becomes
    // urn:a:b:gain; the value reaches the plug-in at the next run.
    impl->pendingSets.emplace_back (impl->urids.map ((impl->pluginUri + ":" + id).c_str()), value);
}

void Instance::run (const float* const* mainIn, const float* side, float* const* out, int numSamples,
                    const std::optional<Transport>& transport, long long frame)
{
    auto& i = *impl;
    // Audio ports are reconnected on every run because each block's buffers start at a different
    // offset; mainIn and out must each have two channels.
    i.connect ("audio_in_1", const_cast<float*> (mainIn[0]));
    i.connect ("audio_in_2", const_cast<float*> (mainIn[1]));
    // The silence buffer is maxBlock samples long, so without a side-chain numSamples must not
    // exceed maxBlock.
    i.connect ("audio_in_3", const_cast<float*> (side != nullptr ? side : i.silence.data()));
    i.connect ("audio_out_1", out[0]);
    i.connect ("audio_out_2", out[1]);
    // Events are written before the plug-in runs and read straight after, while atomOut still
    // holds this block's messages.
    i.writeInputEvents (transport, frame);
    lilv_instance_run (i.instance, (uint32_t) numSamples);
    i.readOutputEvents();
}

std::vector<std::pair<std::string, float>> Instance::takeAnnouncements()
{
    // Returns everything collected since the last call and leaves the list empty.
    return std::exchange (impl->announcements, {});
}

float Instance::latency() const
{
    // Reads -1 until the plug-in has written its latency port.
    return impl->latencyPort;
}

std::string Instance::saveState()
{
    auto& i = *impl;
    LilvState* state = lilv_state_new_from_instance (
        i.plugin, i.instance, &i.urids.mapFeature, nullptr, nullptr, nullptr, nullptr,
        [] (const char* symbol, void* user, uint32_t* size, uint32_t* type) -> const void* {
            auto& self = *static_cast<Impl*> (user);
            *size = sizeof (float);
            *type = self.urids.map (LV2_ATOM__Float);
            // Only these two control inputs are stored as port values; nullptr leaves every other
            // port out of the state.
            return std::strcmp (symbol, "enabled") == 0        ? &self.enabledPort
                   : std::strcmp (symbol, "freeWheeling") == 0 ? &self.freeWheelingPort
                                                               : nullptr;
        },
        &i, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, i.features.data());
    // No state yields an empty string rather than Turtle text.
    if (state == nullptr)
        return {};
    // Serialised with a fixed subject URI, and the lilv-allocated text is copied before it is
    // freed.
    char* text = lilv_state_to_string (i.world, &i.urids.mapFeature, &i.urids.unmapFeature, state, "urn:grumbolt-test:state", nullptr);
    std::string result = text != nullptr ? text : "";
    lilv_free (text);
    lilv_state_free (state);
    return result;
}

bool Instance::restoreState (const std::string& turtle)
{
    // Text that does not parse gives a null state, which restore() reports as false.
    return impl->restore (lilv_state_new_from_string (impl->world, &impl->urids.mapFeature, turtle.c_str()));
}

bool Instance::loadPreset (const std::string& presetUri)
{
    const Node preset (lilv_new_uri (impl->world, presetUri.c_str()));
    // False when the world yields no state for this preset URI.
    return impl->restore (lilv_state_new_from_world (impl->world, &impl->urids.mapFeature, preset));
}

// Restores and frees the state; false for none.
bool Instance::Impl::restore (LilvState* state)
{
    auto& i = *this;
    if (state == nullptr)
        return false;
    lilv_state_restore (
        state, i.instance,
        [] (const char* symbol, void* user, const void* value, uint32_t size, uint32_t) {
            auto& self = *static_cast<Impl*> (user);
            // Values of any other size, and symbols other than the two below, are ignored.
            if (size != sizeof (float))
                return;
            if (std::strcmp (symbol, "enabled") == 0)
                std::memcpy (&self.enabledPort, value, sizeof (float));
            else if (std::strcmp (symbol, "freeWheeling") == 0)
                std::memcpy (&self.freeWheelingPort, value, sizeof (float));
        },
        &i, 0, i.features.data());
    // The state is freed here whenever it is not null, so callers hand its ownership over.
    lilv_state_free (state);
    return true;
}

//==============================================================================================
floatwav::Audio render (Instance& instance, const floatwav::Audio& main, const std::vector<float>* side,
                        const Transport& transport, int block)
{
    const int frames = main.frames();
    // Output is stereo at the input's rate and length; main must have two channels.
    floatwav::Audio out { { std::vector<float> ((size_t) frames), std::vector<float> ((size_t) frames) }, main.sampleRate };
    for (int start = 0; start < frames; start += block)
    {
        // The last block may be short: 1000 frames in blocks of 256 run as 256, 256, 256 and 232.
        const int n = std::min (block, frames - start);
        const float* in[] { main.channels[0].data() + start, main.channels[1].data() + start };
        float* o[] { out.channels[0].data() + start, out.channels[1].data() + start };
        // The time position goes with every block when everyBlock is set, otherwise with the first
        // block only; its frame is the block's start.
        const auto time = transport.everyBlock || start == 0 ? std::optional<Transport> (transport) : std::nullopt;
        // A given side-chain must hold at least as many samples as main.
        instance.run (in, side != nullptr ? side->data() + start : nullptr, o, n, time, start);
    }
    return out;
}
} // namespace lv2host
