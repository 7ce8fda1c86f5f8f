#pragma once

/** Linear ramp towards a target in a fixed number of steps: the same rules as the framework's
    linear smoothed value, kept as a trivially copyable record (current, target, remaining steps,
    step, steps per ramp). With 0 steps per ramp every new target jumps at once. */
struct LinearSmoother
{
    float currentValue = 0.0f;
    float target = 0.0f;
    int countdown = 0;
    float step = 0.0f;
    int stepsToTarget = 0;

    /** Sets the ramp length in steps and jumps to the current target. */
    void reset (int numSteps) noexcept
    {
        stepsToTarget = numSteps;
        setCurrentAndTargetValue (target);
    }

    void setCurrentAndTargetValue (float value) noexcept
    {
        currentValue = target = value;
        countdown = 0;
    }

    void setTargetValue (float value) noexcept
    {
        if (value == target)
            return;
        if (stepsToTarget <= 0)
        {
            setCurrentAndTargetValue (value);
            return;
        }
        target = value;
        countdown = stepsToTarget;
        step = (target - currentValue) / (float)countdown;
    }

    /** Advances one step; the last step lands exactly on the target. */
    float getNextValue() noexcept
    {
        if (countdown <= 0)
            return target;
        --countdown;
        if (countdown > 0)
            currentValue += step;
        else
            currentValue = target;
        return currentValue;
    }

    bool isSmoothing() const noexcept { return countdown > 0; }
};
