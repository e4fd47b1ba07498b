#include "sign_batch.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "sign_batch_input.h"
#include "sign_progress.h"
#include "sign_proof.h"
#include "station/batch_lines.h"

namespace station {
namespace {

// Lines in flight per thread: enough that no thread waits for the writer, few enough that
// memory stays small whatever the input's length.
constexpr size_t kWindowPerThread = 64;
// And at least this many: the threads sign on while a group waits for its commit, which on a
// disk that syncs slowly, with the writer sharing one CPU with every signer, takes as long as
// a few hundred signatures; a window that fills leaves the CPU idle until the commit ends.
constexpr size_t kMinWindow = 1024;
// A group holds at most this part of the window, so that the rest signs on while it commits.
constexpr size_t kGroupsPerWindow = 4;
constexpr size_t kNotYet = SIZE_MAX;
// How long a run of lines done waits for the lines signed after it, to be recorded with them
// as one group: one commit (and one checkpoint, and one wait for the disk's sync, whose work
// takes the signers' CPU too) then serves many lines, not one.
constexpr auto kGroupWait = std::chrono::milliseconds(50);

// A line in flight: pending until signed (or refused), then done; abandoned when the batch
// stopped before it was signed.
enum class State { kPending, kDone, kAbandoned };

struct Job {
    DeviceLine line;
    Bytes proof;
    State state = State::kPending;
    bool recorded = false; // the journal holds it already (a resumed line)
};

// Why a batch ended before its input did.
enum class Stop { kNone, kToken, kWrite, kJournal };

// Three parts: this thread reads and hands lines in, the signing threads sign them, and a
// writer thread records and writes each run of lines done in input order, oldest first. A
// ring of slots bounds the lines in flight.
class Batch {
public:
    Batch(KeySource &key, const BatchOptions &opts, const BatchStreams &io)
        : key_(key), opts_(opts), io_(io),
          jobs_(std::max(kMinWindow, kWindowPerThread * opts.threads)),
          progress_(io.notes.to, opts.progress, opts.total)
    {
    }
    ~Batch()
    {
        if (cancel_ >= 0)
            close(cancel_);
    }
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

    bool Run();

private:
    Job &Slot(size_t seq) { return jobs_[seq % jobs_.size()]; }
    bool StartThreads(std::thread *writer);
    void Read(BatchReader &reader);
    void Work();
    void SignQueued(Signer &signer);
    void Write();
    // The end of the run of lines done from first, a group's most lines at most: a window
    // that filled behind a slow commit is recorded in groups of that size too. Called with
    // lock_ held.
    size_t DoneFrom(size_t first);
    // Whether the run [first, last) waits to grow into a group: a journal records it, it holds
    // fewer than a group's most lines and the line after it is being signed. Called with
    // lock_ held.
    bool Grows(size_t first, size_t last);
    // Records the done lines [first, last) as one group, then writes them; false when the
    // batch stopped on the way.
    bool WriteRun(size_t first, size_t last);
    bool WriteOut(const std::string &text, size_t seq, size_t last);
    // Stops the batch at once: nothing more is signed, read or written. The first cause
    // stays. Called with lock_ held.
    void StopLocked(Stop cause, const std::string &why, unsigned long line);
    bool Report(const BatchReader &reader);

    KeySource &key_;
    const BatchOptions &opts_;
    const BatchStreams &io_;
    std::vector<Job> jobs_;
    Progress progress_;
    int cancel_ = -1; // readable once the batch stops, to end a read that waits
    std::vector<std::thread> signers_;

    std::mutex lock_;
    std::condition_variable work_, oldestDone_, slotFree_, allStarted_;
    // Under lock_: the lines to sign, how many were handed in and written, and the end.
    std::deque<size_t> queue_;
    size_t submitted_ = 0, written_ = 0;
    size_t growsTo_ = kNotYet; // the line that fills the group the writer waits to grow
    bool readerDone_ = false, signersExit_ = false;
    Stop stop_ = Stop::kNone;
    std::string stopWhy_;
    unsigned long stopLine_ = 0;
    // A thread that cannot open the key leaves the lines to the others, unless it is the
    // last: then the batch stops.
    size_t started_ = kNotYet;
    unsigned unusable_ = 0;
    std::string unusableWhy_;

    // The writer's, read once it has ended.
    long recorded_ = 0, refused_ = 0, proofsWritten_ = 0;
    unsigned long lostFrom_ = 0, lostTo_ = 0; // recorded, but not written out
};

void Batch::StopLocked(Stop cause, const std::string &why, unsigned long line)
{
    if (stop_ != Stop::kNone)
        return;
    stop_ = cause;
    stopWhy_ = why;
    stopLine_ = line;
    for (size_t seq : queue_)
        Slot(seq).state = State::kAbandoned;
    queue_.clear();
    uint64_t one = 1;
    ssize_t ignored = write(cancel_, &one, sizeof one); // cannot fail below 2^64 - 1 writes
    (void)ignored;
    oldestDone_.notify_all();
    slotFree_.notify_all();
}

void Batch::Work()
{
    // Each thread opens the key on its own: a session (and login) of its own on a token.
    std::string why;
    std::unique_ptr<Signer> signer = key_.NewSigner(&why);
    if (signer) {
        SignQueued(*signer);
        return;
    }
    std::unique_lock<std::mutex> guard(lock_);
    unusableWhy_ = why;
    ++unusable_;
    allStarted_.wait(guard, [&] { return started_ != kNotYet; });
    if (unusable_ == started_)
        StopLocked(Stop::kToken, "cannot sign: " + why, 0);
}

void Batch::SignQueued(Signer &signer)
{
    for (;;) {
        size_t seq;
        {
            std::unique_lock<std::mutex> guard(lock_);
            work_.wait(guard, [&] { return signersExit_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            seq = queue_.front();
            queue_.pop_front();
        }
        Job &job = Slot(seq);
        std::string problem =
            MakeProof(signer, opts_.scheme, opts_.word, job.line.plaintext, &job.proof);
        bool lost = !problem.empty() && signer.Lost();
        if (problem.empty() && opts_.check != nullptr)
            problem = opts_.check->Check(opts_.scheme, opts_.word, job.line.plaintext, job.proof);
        std::lock_guard<std::mutex> guard(lock_);
        job.line.problem = problem;
        job.state = lost ? State::kAbandoned : State::kDone;
        // The writer waits for the oldest line, or for a group to fill or for the lines being
        // signed to run out: not woken for every line, which on one CPU costs a switch a line.
        if (seq == written_ || seq == growsTo_ || queue_.empty())
            oldestDone_.notify_one();
        if (lost) {
            StopLocked(Stop::kToken, problem, job.line.number);
            return;
        }
    }
}

void Batch::Read(BatchReader &reader)
{
    DeviceLine line;
    while (reader.Next(&line)) {
        const Bytes *resumed = nullptr;
        if (opts_.resumed != nullptr) {
            auto it = opts_.resumed->find(line.number);
            if (it != opts_.resumed->end())
                resumed = &it->second;
        }
        bool done = resumed != nullptr || !line.problem.empty();
        std::unique_lock<std::mutex> guard(lock_);
        slotFree_.wait(
            guard, [&] { return stop_ != Stop::kNone || submitted_ - written_ < jobs_.size(); });
        if (stop_ != Stop::kNone)
            return;
        size_t seq = submitted_++;
        Job &job = Slot(seq);
        job.line = std::move(line);
        job.recorded = resumed != nullptr;
        if (resumed != nullptr)
            job.line.problem.clear();
        job.proof = resumed != nullptr ? *resumed : Bytes();
        job.state = done ? State::kDone : State::kPending;
        if (!done)
            queue_.push_back(seq);
        guard.unlock();
        if (done)
            oldestDone_.notify_one();
        else
            work_.notify_one();
    }
}

void Batch::Write()
{
    for (;;) {
        size_t first, last;
        {
            std::unique_lock<std::mutex> guard(lock_);
            oldestDone_.wait(guard, [&] {
                return (written_ < submitted_ && Slot(written_).state != State::kPending) ||
                       (readerDone_ && written_ == submitted_);
            });
            if (written_ == submitted_)
                return;
            first = written_;
            last = DoneFrom(first);
            const auto deadline = std::chrono::steady_clock::now() + kGroupWait;
            while (Grows(first, last)) {
                growsTo_ = first + jobs_.size() / kGroupsPerWindow - 1;
                bool waited = oldestDone_.wait_until(guard, deadline) == std::cv_status::timeout;
                last = DoneFrom(first);
                if (waited)
                    break;
            }
            growsTo_ = kNotYet;
        }
        if (last == first) // the batch stopped before the oldest line was signed
            return;
        bool going = WriteRun(first, last);
        {
            std::lock_guard<std::mutex> guard(lock_);
            written_ = last;
        }
        slotFree_.notify_one();
        if (!going)
            return;
    }
}

size_t Batch::DoneFrom(size_t first)
{
    const size_t end = std::min(submitted_, first + jobs_.size() / kGroupsPerWindow);
    size_t last = first;
    while (last < end && Slot(last).state == State::kDone)
        ++last;
    return last;
}

bool Batch::Grows(size_t first, size_t last)
{
    return io_.journal != nullptr && stop_ == Stop::kNone && last > first &&
           last - first < jobs_.size() / kGroupsPerWindow && last < submitted_ &&
           Slot(last).state == State::kPending;
}

bool Batch::WriteRun(size_t first, size_t last)
{
    if (io_.journal != nullptr) {
        std::vector<journal::Entry> entries;
        entries.reserve(last - first);
        for (size_t seq = first; seq < last; ++seq)
            if (!Slot(seq).recorded)
                entries.push_back(Record(opts_.record, Slot(seq).line, Slot(seq).proof));
        std::string why;
        if (!entries.empty() && !io_.journal->Append(entries, &why)) {
            std::lock_guard<std::mutex> guard(lock_);
            StopLocked(Stop::kJournal, OneLine(why), Slot(first).line.number);
            return false;
        }
    }
    recorded_ += long(last - first);
    for (size_t seq = first; seq < last; ++seq) {
        const Job &job = Slot(seq);
        const std::string &fingerprint = opts_.record.keyFingerprint;
        if (!job.line.problem.empty()) {
            ++refused_;
            progress_.Message(io_.notes.line("line " + std::to_string(job.line.number) + ": " +
                                             job.line.problem));
            if (opts_.json && !WriteOut(RefusalLine(job.line, fingerprint), seq, last))
                return false;
        } else {
            if (opts_.outIsTerminal)
                progress_.Clear();
            if (!WriteOut(ProofLine(opts_.json, job.line, job.proof, fingerprint), seq, last))
                return false;
            ++proofsWritten_;
        }
        progress_.Update(recorded_ - long(last - seq - 1));
    }
    return true;
}

bool Batch::WriteOut(const std::string &text, size_t seq, size_t last)
{
    int error = WriteWhole(io_.out, text);
    if (error == 0)
        return true;
    lostFrom_ = Slot(seq).line.number;
    lostTo_ = Slot(last - 1).line.number;
    std::lock_guard<std::mutex> guard(lock_);
    StopLocked(Stop::kWrite, std::strerror(error), lostFrom_);
    return false;
}

bool Batch::StartThreads(std::thread *writer)
{
    std::string why;
    try {
        for (unsigned i = 0; i < opts_.threads; ++i)
            signers_.emplace_back(&Batch::Work, this);
        if (!signers_.empty())
            *writer = std::thread(&Batch::Write, this);
    } catch (const std::system_error &error) {
        why = std::string("cannot start a thread: ") + error.what();
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        started_ = signers_.size();
        if (!writer->joinable())
            StopLocked(Stop::kToken, why, 0);
    }
    allStarted_.notify_all();
    return writer->joinable();
}

bool Batch::Run()
{
    cancel_ = eventfd(0, EFD_CLOEXEC);
    if (cancel_ < 0) {
        io_.notes.Tell(std::strerror(errno));
        return false;
    }
    std::thread writer;
    BatchReader reader(io_.in, cancel_);
    if (StartThreads(&writer))
        Read(reader);
    {
        std::lock_guard<std::mutex> guard(lock_);
        readerDone_ = true;
    }
    oldestDone_.notify_all();
    if (writer.joinable())
        writer.join();
    {
        std::lock_guard<std::mutex> guard(lock_);
        signersExit_ = true;
    }
    work_.notify_all();
    for (std::thread &thread : signers_)
        thread.join();
    return Report(reader);
}

bool Batch::Report(const BatchReader &reader)
{
    auto say = [&](const std::string &reason) { io_.notes.Tell(reason); };
    progress_.Finish(recorded_);
    if (unusable_ != 0)
        say(std::to_string(unusable_) + " of " + std::to_string(opts_.threads) +
            " threads could not open the key: " + unusableWhy_);
    bool done = refused_ == 0;
    if (reader.ReadError() != 0) {
        say("cannot read the batch after line " + std::to_string(reader.LineNumber()) + ": " +
            std::strerror(reader.ReadError()));
        done = false;
    }
    if (stop_ == Stop::kWrite) {
        say("cannot write the proofs: " + stopWhy_ + "; " + std::to_string(proofsWritten_) +
            " written whole");
        if (io_.journal != nullptr)
            say("the journal holds " +
                (lostFrom_ == lostTo_
                     ? "line " + std::to_string(lostFrom_)
                     : "lines " + std::to_string(lostFrom_) + " to " + std::to_string(lostTo_)) +
                ", whose output was not written");
    } else if (stop_ == Stop::kJournal) {
        say("the journal failed: " + stopWhy_ + "; stopped with " + std::to_string(proofsWritten_) +
            " proofs written, each recorded");
    } else if (stop_ == Stop::kToken) {
        say("stopped" + (stopLine_ != 0 ? " at line " + std::to_string(stopLine_) : "") + ": " +
            stopWhy_);
    }
    if (stop_ != Stop::kNone) {
        done = false;
        if (opts_.total >= 0 || reader.AtEnd())
            say(std::to_string((opts_.total >= 0 ? opts_.total : long(submitted_)) - recorded_) +
                " device lines left unsigned");
        else
            say(std::to_string(long(submitted_) - recorded_) +
                " device lines read and left unsigned, and the rest of the input not read");
    }
    if (refused_ != 0)
        say(std::to_string(refused_) + " of " + std::to_string(recorded_) +
            " device lines not signed");
    return done;
}

} // namespace

bool SignBatch(KeySource &key, const BatchOptions &opts, const BatchStreams &io)
{
    Batch batch(key, opts, io);
    return batch.Run();
}

} // namespace station
