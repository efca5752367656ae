#include "ui/foundation/VSyncPacer.h"

void VSyncPacer::attach (juce::Component* component, std::function<void()> newCallback, juce::Timer* ownTimer)
{
    callback = std::move (newCallback);
    fillInTimer = ownTimer;
    attachment.reset();
    if (component != nullptr)
        attachment = std::make_unique<juce::VBlankAttachment> (component, [this] { onVBlank(); });
}

void VSyncPacer::detach()
{
    attachment.reset();
    callback = nullptr;
    // With no v-blank coming, a slowed fill-in timer runs at its own rate again.
    if (fillInTimer != nullptr && fillInIntervalMs > 0 && fillInTimer->isTimerRunning())
        fillInTimer->startTimer (fillInIntervalMs);
    fillInTimer = nullptr;
}

void VSyncPacer::onVBlank()
{
    const double now = clock();
    const double dt = now - lastVBlankMs;
    if (dt > 0.0 && dt < 500.0)
        intervalMs += (dt - intervalMs) * 0.25;
    lastVBlankMs = now;
    inCallback = true;
    if (callback)
        callback();
    inCallback = false;
}

bool VSyncPacer::admitTick (double nowMs)
{
    // A display of about 55.6 Hz or faster drives the refresh: timer ticks only fill in for
    // missing v-blanks.
    if (! inCallback && intervalMs <= 18.000000000000004 && nowMs - lastVBlankMs < 33.333333333333336)
    {
        // The fill-in timer only watches for the v-blanks to stop.
        if (fillInTimer != nullptr && fillInTimer->isTimerRunning() && fillInTimer->getTimerInterval() != watchIntervalMs)
        {
            fillInIntervalMs = fillInTimer->getTimerInterval();
            fillInTimer->startTimer (watchIntervalMs);
        }
        return false;
    }
    if (! inCallback && fillInTimer != nullptr && fillInIntervalMs > 0 && fillInTimer->isTimerRunning()
        && fillInTimer->getTimerInterval() == watchIntervalMs)
        fillInTimer->startTimer (fillInIntervalMs);
    if (nowMs - lastTickMs < 12.5)
        return false;
    lastTickMs = nowMs;
    return true;
}
