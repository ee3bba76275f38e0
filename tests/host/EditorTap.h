#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <optional>
#include <unistd.h>
#include <vector>

// What a test needs to reach the pages of a bundle's editors through the bridge tap
// (BridgeTap.cpp): a copy of the bundle with the tap in the helper's place, and the test's end of
// the tap on each open editor.

// The bundle copied into a temporary folder, the tap in the helper's place and the helper beside
// it; the taps it starts keep their files in tapFolder.
struct TappedBundle
{
    TappedBundle (const juce::File& original, const juce::File& tap)
    {
        folder.createDirectory();
        tapFolder.createDirectory();
        original.copyDirectoryTo (bundle);
        const auto binaries = bundle.getChildFile ("Contents/x86_64-linux");
        const auto helper = binaries.getChildFile ("grumbolt-webview");
        const auto real = binaries.getChildFile ("grumbolt-webview.real");
        helper.moveFileTo (real);
        tap.copyFileTo (helper);
        // The framework's copy does not keep a file's mode.
        real.setExecutePermission (true);
        helper.setExecutePermission (true);
        ::setenv ("GRUMBOLT_TAP_DIR", tapFolder.getFullPathName().toRawUTF8(), 1);
    }
    ~TappedBundle() { folder.deleteRecursively(); }

    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("grumbolt-multi", "", false);
    const juce::File bundle = folder.getChildFile ("Grumbolt Lite.vst3");
    const juce::File tapFolder = folder.getChildFile ("taps");
};

// The test's end of the tap on one open editor's view: what the plug-in told that editor's page,
// and native calls made as the page makes them.
class EditorTap
{
public:
    static constexpr juce::int64 callIdBase = 900000000; // the tap keeps answers from here on to itself

    // A view's tap is named "<helper pid>.<view id>".
    EditorTap (const juce::File& tapFolder, const juce::String& tapName)
        : name (tapName), log (tapFolder.getChildFile (tapName + ".log")), fifo (tapFolder.getChildFile (tapName + ".in"))
    {
    }

    // The views tapped now: those whose FIFO is in the folder.
    static juce::StringArray running (const juce::File& tapFolder)
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (tapFolder, false, "*.in", juce::File::findFiles))
            names.add (entry.getFile().getFileNameWithoutExtension());
        return names;
    }

    const juce::String& getName() const { return name; }
    // The process id of the helper that shows the view.
    int getHelperPid() const { return name.upToFirstOccurrenceOf (".", false, false).getIntValue(); }
    bool isRunning() const { return fifo.exists(); }

    // Takes in what the tap logged since the last call.
    void update()
    {
        juce::FileInputStream in (log);
        if (! in.openedOk() || in.getTotalLength() <= offset)
            return;
        in.setPosition (offset);
        juce::MemoryBlock bytes;
        in.readIntoMemoryBlock (bytes);
        const auto text = bytes.toString();
        const int end = text.lastIndexOfChar ('\n');
        if (end < 0)
            return;
        offset += (juce::int64) text.substring (0, end + 1).getNumBytesAsUTF8();
        for (const auto& line : juce::StringArray::fromLines (text.substring (0, end)))
            take (juce::JSON::parse (line));
    }

    // Calls a native function as the page would; its answer comes to result().
    juce::int64 call (const juce::String& name, const juce::Array<juce::var>& arguments)
    {
        const auto id = callIdBase + nextCall++;
        auto* payload = new juce::DynamicObject();
        payload->setProperty ("name", name);
        payload->setProperty ("params", arguments);
        payload->setProperty ("resultId", id);
        return post ("__juce__invoke", juce::var (payload)) ? id : -1;
    }

    // Hands the plug-in a message as the page would post it.
    bool post (const juce::String& eventId, const juce::var& payload)
    {
        auto* message = new juce::DynamicObject();
        message->setProperty ("eventId", eventId);
        message->setProperty ("payload", payload);
        const auto line = juce::JSON::toString (juce::var (message), true) + "\n";

        // One write of less than a pipe's buffer: the tap reads it as one line.
        const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const bool written = fd >= 0 && ::write (fd, line.toRawUTF8(), line.getNumBytesAsUTF8()) == (ssize_t) line.getNumBytesAsUTF8();
        if (fd >= 0)
            ::close (fd);
        return written;
    }

    std::optional<juce::var> result (juce::int64 id) const
    {
        const auto found = results.find (id);
        return found != results.end() ? std::optional<juce::var> (found->second) : std::nullopt;
    }

    bool pageStarted() const { return started; }
    const std::map<juce::String, juce::var>& relayValues() const { return values; }
    int choicesOf (const juce::String& comboBox) const
    {
        const auto found = choices.find (comboBox);
        return found != choices.end() ? found->second : 0;
    }
    const juce::StringArray& consoleErrors() const { return errors; }

private:
    void take (const juce::var& line)
    {
        if (line.hasProperty ("firstMessage"))
            started = true;
        if (const auto console = line.getProperty ("console", {}); console.getProperty ("level", {}) == juce::var ("error"))
            errors.add (console.getProperty ("text", {}).toString());

        const auto event = line.getProperty ("event", {});
        const auto eventId = event.getProperty ("eventId", {}).toString();
        const auto payload = event.getProperty ("payload", {});
        if (eventId == "__juce__complete")
        {
            if (const auto id = (juce::int64) payload.getProperty ("promiseId", 0); id >= callIdBase)
                results[id] = payload.getProperty ("result", {});
            return;
        }
        for (const auto* prefix : { "__juce__slider", "__juce__comboBox", "__juce__toggle" })
        {
            if (! eventId.startsWith (prefix))
                continue;
            const auto name = eventId.substring ((int) strlen (prefix));
            if (payload.getProperty ("eventType", {}) == juce::var ("valueChanged"))
                values[name] = payload.getProperty ("value", {});
            else if (const auto* items = payload.getProperty ("choices", {}).getArray())
                choices[name] = items->size();
        }
    }

    const juce::String name;
    const juce::File log, fifo;
    juce::int64 offset = 0;
    juce::int64 nextCall = 0;
    bool started = false;
    std::map<juce::String, juce::var> values;
    std::map<juce::String, int> choices;
    std::map<juce::int64, juce::var> results;
    juce::StringArray errors;
};
