/*
 * Checks the visibility of the whole parent chain at each call, then answers from a stored window
 * state that is renewed when it is too old or belongs to another window.
 */
#include "ui/foundation/ShowingCache.h"

bool ShowingCache::isShowing (const juce::Component& component, double nowMs)
{
    const juce::Component* top = &component;
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
    {
        if (! c->isVisible())
            return false;
        top = c;
    }

    auto* peer = top->getPeer();
    if (peer == nullptr && ! minimisedQuery)
        return false;

    const auto id = peer != nullptr ? peer->getUniqueID() : 0u;
    // An answer from 1000 ms serves until just before 1250; a clock that ran backwards also forces
    // a new query.
    if (! answered || id != peerId || nowMs - polledMs >= pollIntervalMs || nowMs < polledMs)
    {
        ++windowQueries;
        // Without minimisedQuery the peer is not null here, thanks to the early return.
        minimised = minimisedQuery ? minimisedQuery (*top) : peer->isMinimised();
        answered = true;
        peerId = id;
        polledMs = nowMs;
    }
    return ! minimised;
}
