// The millisecond sleep: its full length despite signals, and no sleep for 0 or less.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "prodline.h"
#include "test_env.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_signals{0};

void CountSignal(int) { ++g_signals; }

// Interrupts the calling thread with SIGUSR1 every 50 ms while it lives; the handler does
// nothing but count, and is installed without SA_RESTART.
class SignalPelter {
public:
    SignalPelter() : target_(pthread_self())
    {
        struct sigaction action = {};
        action.sa_handler = CountSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &old_);
        thread_ = std::thread([this] {
            while (!stop_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                pthread_kill(target_, SIGUSR1);
            }
        });
    }
    ~SignalPelter()
    {
        stop_ = true;
        thread_.join();
        sigaction(SIGUSR1, &old_, nullptr);
    }

private:
    pthread_t target_;
    struct sigaction old_ = {};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double SecondsToSleep(int64_t msec)
{
    Clock::time_point start = Clock::now();
    SleepMsec(msec);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class SleepTest : public ProdlineTest {};

TEST_F(SleepTest, SignalsDoNotCutTheSleepShort)
{
    g_signals = 0;
    double slept;
    {
        SignalPelter pelter;
        slept = SecondsToSleep(1500);
    }
    EXPECT_GT(g_signals.load(), 5) << "the sleep was interrupted";
    EXPECT_GE(slept, 1.5);
    EXPECT_LT(slept, 5.0);
    EXPECT_TRUE(fakes::Logs().empty());
}

TEST_F(SleepTest, NothingToSleepReturnsAtOnce)
{
    for (int64_t msec : {int64_t(0), int64_t(-5), int64_t(-3000)}) {
        SCOPED_TRACE(msec);
        EXPECT_LT(SecondsToSleep(msec), 1.0);
    }
    EXPECT_TRUE(fakes::Logs().empty());
}

} // namespace
