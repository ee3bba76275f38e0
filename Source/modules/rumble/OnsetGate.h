#pragma once

// Opens the reverb path at each onset and closes it when the envelope has finished. Every
// opening starts from a cleared reverb, so each hit rings on its own: a hit during a running
// tail first fades the old tail out over the attack time, clears the reverb, and fades in.
class OnsetGate
{
public:
    enum class State
    {
        idle,
        attack,
        hold,
        retrigger,
        release
    };

    void prepare (double sampleRate)
    {
        attackStep = (float) (1.0 / (sampleRate * attackSeconds));
        releaseStep = (float) (1.0 / (sampleRate * releaseSeconds));
        reset();
    }

    void reset()
    {
        state = State::idle;
        level = 0.0f;
        firstSample = false;
    }

    void onset()
    {
        if (state == State::idle)
        {
            state = State::attack;
            firstSample = true;
            level = 0.0f;
        }
        else
        {
            state = State::retrigger;
        }
    }

    void envelopeEnded()
    {
        if (state == State::attack || state == State::hold)
            state = State::release;
    }

    bool isIdle() const { return state == State::idle; }
    State getState() const { return state; }

    // Advances one sample. Sets clearReverb when the reverb must be cleared before this sample.
    float step (bool& clearReverb)
    {
        clearReverb = false;
        switch (state)
        {
            case State::attack:
                if (firstSample)
                {
                    clearReverb = true;
                    firstSample = false;
                }
                level += attackStep;
                if (level >= 1.0f)
                {
                    level = 1.0f;
                    state = State::hold;
                }
                break;
            case State::hold:
                level = 1.0f;
                break;
            case State::retrigger:
                level -= attackStep;
                if (level <= 0.0f)
                {
                    level = 0.0f;
                    clearReverb = true;
                    state = State::attack;
                }
                break;
            case State::release:
                level -= releaseStep;
                if (level <= 0.0f)
                {
                    level = 0.0f;
                    clearReverb = true;
                    state = State::idle;
                }
                break;
            case State::idle:
                level = 0.0f;
                break;
        }
        return level;
    }

private:
    static constexpr double attackSeconds = 0.003;
    static constexpr double releaseSeconds = 0.02;

    State state = State::idle;
    float level = 0.0f;
    bool firstSample = false;
    float attackStep = 0.0f, releaseStep = 0.0f;
};
