#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>

// The editor's size belongs to the page. This keeps the editor, the framework's wrapper around
// it (when the editor sits in one, as in a plug-in host) and the host's window at that size,
// whatever the host does with the size requests:
// - a resize the host makes on its own (a user dragging a window the host let grow) is undone
//   on the next turn of the message loop: the editor asks the host for the page's size again;
// - the wrapper takes a size the editor asks for at once, as the framework does by itself only
//   for the few hosts it knows by name: a host that resizes its window later without telling
//   the view (its getSize already reports the new size) then still shows all of the page;
// - a host that has not made room for the size within hostAnswerMs refused it: the editor and
//   the wrapper go back to the size the host kept, and the page fits itself into that. This
//   sends the host no new request: a host that is only slow would answer it later still, on top
//   of its late answer to the page's size, and the two would swap sizes back and forth;
// - a host that makes room for the page's size after all (late, or on its own) gets it: the
//   editor and the wrapper take the page's size again, again without a request.
// Message thread only.
class EditorSizeKeeper : private juce::AsyncUpdater
{
public:
    static constexpr double hostAnswerMs = 1500.0;

    // The area the host gives the wrapper's window, in the wrapper's units; nothing when unknown.
    using HostArea = std::function<std::optional<juce::Rectangle<int>>()>;

    EditorSizeKeeper (juce::AudioProcessorEditor& editor, HostArea hostArea);
    ~EditorSizeKeeper() override;

    // For AudioProcessorEditor::setConstrainer: minimum and maximum are the page's size.
    juce::ComponentBoundsConstrainer& getConstrainer() { return constrainer; }

    // The page's size: the editor takes it and asks the host for it.
    void pin (int width, int height);
    // From the editor's resized().
    void editorResized();
    // From the editor's timer: watches a host that has not answered yet.
    void tick();

    bool isAwaitingHost() const { return awaiting.has_value(); }
    // Whether the editor holds a size the host kept instead of the page's.
    bool hasFallenBack() const { return pinned != wanted; }

private:
    struct Request
    {
        juce::Rectangle<int> kept; // the wrapper's size before the request
        double sinceMs;
    };

    void handleAsyncUpdate() override;
    void askHost();
    void fallBackTo (juce::Rectangle<int> wrapperArea);
    void follow (juce::Component& outer, juce::Rectangle<int> wrapperArea, juce::Rectangle<int> editorSize);
    bool hostHasRoomFor (juce::Component& outer, juce::Rectangle<int> editorSize) const;
    juce::Component* wrapper() const;

    juce::AudioProcessorEditor& editor;
    HostArea hostArea;
    juce::ComponentBoundsConstrainer constrainer;
    juce::Rectangle<int> wanted; // the page's size
    juce::Rectangle<int> pinned; // the size the editor holds: the page's, or the host's after a fallback
    bool asking = false;
    std::optional<Request> awaiting;
};
