#include "deferred_signals.h"

namespace tool {
namespace {

constexpr int kDeferred[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

} // namespace

DeferredSignals::DeferredSignals()
{
    sigemptyset(&deferred_);
    for (int signal : kDeferred)
        sigaddset(&deferred_, signal);
    pthread_sigmask(SIG_BLOCK, &deferred_, &old_);
}

DeferredSignals::~DeferredSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

bool DeferredSignals::Pending() const
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    for (int signal : kDeferred)
        if (sigismember(&pending, signal) == 1 && sigismember(&old_, signal) != 1)
            return true;
    return false;
}

} // namespace tool
