// The signals that end the tool from outside (INT, TERM, HUP, QUIT), held back while a change
// that must be finished or undone is under way, so that it is one or the other: the signal
// takes its usual effect once the change is done or undone.
#ifndef PRODLINE_TOOL_SIM_DEFERRED_SIGNALS_H
#define PRODLINE_TOOL_SIM_DEFERRED_SIGNALS_H

#include <signal.h>

namespace tool {

class DeferredSignals {
public:
    DeferredSignals();
    DeferredSignals(const DeferredSignals &) = delete;
    DeferredSignals &operator=(const DeferredSignals &) = delete;
    // Lets the signals held back meanwhile through, each to its usual effect.
    ~DeferredSignals();
    // Whether one of them came meanwhile: the change is then best undone at once.
    bool Pending() const;

private:
    sigset_t deferred_;
    sigset_t old_;
};

} // namespace tool

#endif
