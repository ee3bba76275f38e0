#include "EditorSizeKeeper.h"

EditorSizeKeeper::EditorSizeKeeper (juce::AudioProcessorEditor& e, HostArea area) : editor (e), hostArea (std::move (area)) {}

EditorSizeKeeper::~EditorSizeKeeper() { cancelPendingUpdate(); }

juce::Component* EditorSizeKeeper::wrapper() const
{
    // In a plug-in host the editor fills a framework component that is the window in the
    // host's; on its own (a Standalone window's content, a test's window) it has none.
    auto* parent = editor.getParentComponent();
    return parent != nullptr && parent->isOnDesktop() ? parent : nullptr;
}

void EditorSizeKeeper::pin (int width, int height)
{
    wanted = pinned = { width, height };
    constrainer.setSizeLimits (width, height, width, height);
    cancelPendingUpdate();
    askHost();
}

void EditorSizeKeeper::editorResized()
{
    if (asking || pinned.isEmpty() || editor.getLocalBounds() == pinned)
        return;
    if (hasFallenBack() && editor.getLocalBounds() == wanted)
    {
        // The wrapper hands on a host's late answer to the page's size.
        pinned = wanted;
        constrainer.setSizeLimits (wanted.getWidth(), wanted.getHeight(), wanted.getWidth(), wanted.getHeight());
        return;
    }
    triggerAsyncUpdate();
}

void EditorSizeKeeper::handleAsyncUpdate()
{
    // Not inside the resize itself: the wrapper ignores its editor's size changes while it is
    // handing the host's size on to it.
    if (editor.getLocalBounds() != pinned)
        askHost();
}

void EditorSizeKeeper::askHost()
{
    auto* outer = wrapper();
    const auto kept = outer != nullptr ? outer->getLocalBounds() : juce::Rectangle<int>();
    {
        // The wrapper passes the editor's new size to the host, which may answer at once.
        const juce::ScopedValueSetter<bool> inRequest (asking, true);
        if (editor.getLocalBounds() != pinned)
            editor.setSize (pinned.getWidth(), pinned.getHeight());
    }
    if (outer == nullptr)
        return;

    const auto needed = outer->getLocalArea (&editor, editor.getLocalBounds()).getSmallestIntegerContainer().withZeroOrigin();
    if (outer->getLocalBounds() == needed)
    {
        awaiting.reset();
        return;
    }
    outer->setSize (needed.getWidth(), needed.getHeight());
    // A request on top of one not answered yet falls back to what the host kept before both.
    awaiting = Request { awaiting ? awaiting->kept : kept, juce::Time::getMillisecondCounterHiRes() };
}

bool EditorSizeKeeper::hostHasRoomFor (juce::Component& outer, juce::Rectangle<int> editorSize) const
{
    const auto area = hostArea ? hostArea() : std::nullopt;
    const auto needed = outer.getLocalArea (&editor, editorSize).getSmallestIntegerContainer();
    return area && area->getWidth() >= needed.getWidth() && area->getHeight() >= needed.getHeight();
}

void EditorSizeKeeper::tick()
{
    if (! awaiting && ! hasFallenBack())
        return;
    auto* outer = wrapper();
    if (outer == nullptr || ! hostArea || ! hostArea())
    {
        awaiting.reset(); // nothing to watch, or a host whose area cannot be read
        return;
    }
    if (hasFallenBack())
    {
        if (hostHasRoomFor (*outer, wanted))
            follow (*outer, outer->getLocalArea (&editor, wanted).getSmallestIntegerContainer().withZeroOrigin(), wanted);
        return;
    }
    if (hostHasRoomFor (*outer, pinned))
    {
        awaiting.reset(); // the host made room: nothing more to do
        return;
    }
    if (juce::Time::getMillisecondCounterHiRes() - awaiting->sinceMs >= hostAnswerMs)
        fallBackTo (awaiting->kept);
}

void EditorSizeKeeper::fallBackTo (juce::Rectangle<int> wrapperArea)
{
    awaiting.reset();
    auto* outer = wrapper();
    if (outer == nullptr || wrapperArea.isEmpty())
        return;
    follow (*outer, wrapperArea.withZeroOrigin(), editor.getLocalArea (outer, wrapperArea).getSmallestIntegerContainer().withZeroOrigin());
}

void EditorSizeKeeper::follow (juce::Component& outer, juce::Rectangle<int> wrapperArea, juce::Rectangle<int> editorSize)
{
    // The wrapper hands its new size on to the editor without passing it to the host: the host
    // already has this size, or room for it.
    pinned = editorSize;
    constrainer.setSizeLimits (editorSize.getWidth(), editorSize.getHeight(), editorSize.getWidth(), editorSize.getHeight());
    const juce::ScopedValueSetter<bool> inRequest (asking, true);
    outer.setSize (wrapperArea.getWidth(), wrapperArea.getHeight());
}
