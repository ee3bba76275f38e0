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
    pinned = { width, height };
    constrainer.setSizeLimits (width, height, width, height);
    cancelPendingUpdate();
    askHost();
}

void EditorSizeKeeper::editorResized()
{
    if (! asking && ! pinned.isEmpty() && editor.getLocalBounds() != pinned)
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

    const auto wanted = outer->getLocalArea (&editor, editor.getLocalBounds()).getSmallestIntegerContainer().withZeroOrigin();
    if (outer->getLocalBounds() == wanted)
    {
        awaiting.reset();
        return;
    }
    outer->setSize (wanted.getWidth(), wanted.getHeight());
    // A request on top of one not answered yet falls back to what the host kept before both.
    awaiting = Request { awaiting ? awaiting->kept : kept, juce::Time::getMillisecondCounterHiRes() };
}

void EditorSizeKeeper::tick()
{
    if (! awaiting)
        return;

    auto* outer = wrapper();
    const auto area = outer != nullptr && hostArea ? hostArea() : std::nullopt;
    if (! area || (area->getWidth() >= outer->getWidth() && area->getHeight() >= outer->getHeight()))
    {
        awaiting.reset(); // the host made room (or cannot be asked): nothing more to do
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
    const auto size = editor.getLocalArea (outer, wrapperArea).getSmallestIntegerContainer();
    pin (size.getWidth(), size.getHeight());
    // Final: the host had that size, so there is nothing to wait for.
    awaiting.reset();
}
