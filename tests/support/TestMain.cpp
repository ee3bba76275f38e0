#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include "TestHome.h"

// Tests never touch the real home folder: everything the code under test writes for the user
// goes into a fresh temporary folder. Processors, parameter states and timers need the
// framework's message manager.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    const auto home = TestHome::create ("grumbolt-test-home");

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
