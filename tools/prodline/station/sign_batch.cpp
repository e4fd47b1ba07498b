#include "sign_batch.h"

#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "command.h"
#include "sign_batch_input.h"
#include "sign_progress.h"
#include "sign_proof.h"

namespace tool {
namespace {

// Lines in flight per thread: enough that no thread waits for the writer, few enough that
// memory stays small whatever the input's length.
constexpr size_t kWindowPerThread = 64;
constexpr size_t kNone = SIZE_MAX;

struct Job {
    DeviceLine line;
    Bytes proof;
    size_t seq = 0; // the job's place in the input, from 0
    bool done = false;
};

// The lines between the reader and the writer: a ring of slots, written oldest first. The
// writer sleeps until a run of lines is done rather than waking for each, so that it takes
// little time from the threads that sign.
class Pipeline {
public:
    Pipeline(KeySource &key, const BatchOptions &opts)
        : key_(key), opts_(opts), jobs_(kWindowPerThread * opts.threads)
    {
    }

    // Starts the threads; false with *why set when none could be started.
    bool Start(std::string *why);
    // Ends the threads, once every line handed in is written. The number of threads that
    // could not open the key, with *why the reason of one.
    unsigned Stop(std::string *why);

    size_t InFlight() const { return submitted_ - written_; }
    bool Full() const { return InFlight() == jobs_.size(); }
    // Hands a line in: signed by a thread, or done at once when it is bad.
    void Submit(DeviceLine line);
    // Waits until the oldest line and the one n places on (n from 1 to InFlight()) are done.
    void WaitFor(size_t n);
    // The oldest line when it is done, else nullptr; Release() lets go of it once written.
    Job *Oldest();
    void Release() { ++written_; }

private:
    void Work();
    // Signs the lines handed in until stopped; with no signer, fails them with why.
    void Sign(Signer *signer, const std::string &why);

    KeySource &key_;
    const BatchOptions &opts_;
    std::vector<Job> jobs_;
    size_t submitted_ = 0, written_ = 0; // changed by the reader-writer thread only
    std::mutex lock_;
    std::condition_variable work_, finished_;
    // Under lock_: the slots to sign, and the lines whose end the writer waits for.
    std::deque<size_t> queue_;
    size_t waitOldest_ = kNone, waitLast_ = kNone;
    // A thread that cannot open the key leaves the lines to the others, unless it is the last:
    // then it fails them, so that every line ends.
    size_t started_ = kNone; // the threads running, once all are started
    unsigned unusable_ = 0;  // threads that could not open the key
    std::string unusableWhy_;
    std::condition_variable allStarted_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

bool Pipeline::Start(std::string *why)
{
    try {
        for (unsigned i = 0; i < opts_.threads; ++i)
            threads_.emplace_back(&Pipeline::Work, this);
    } catch (const std::system_error &error) {
        *why = std::string("cannot start a thread: ") + error.what();
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        started_ = threads_.size();
    }
    allStarted_.notify_all();
    return !threads_.empty();
}

unsigned Pipeline::Stop(std::string *why)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread &thread : threads_)
        thread.join();
    *why = unusableWhy_;
    return unusable_;
}

void Pipeline::Submit(DeviceLine line)
{
    size_t seq = submitted_++;
    size_t slot = seq % jobs_.size();
    Job &job = jobs_[slot];
    bool bad = !line.problem.empty();
    {
        std::lock_guard<std::mutex> guard(lock_);
        job.line = std::move(line);
        job.proof.clear();
        job.seq = seq;
        job.done = bad;
        if (!bad)
            queue_.push_back(slot);
    }
    if (!bad)
        work_.notify_one();
}

void Pipeline::WaitFor(size_t n)
{
    Job &oldest = jobs_[written_ % jobs_.size()];
    Job &last = jobs_[(written_ + n - 1) % jobs_.size()];
    std::unique_lock<std::mutex> guard(lock_);
    waitOldest_ = written_;
    waitLast_ = written_ + n - 1;
    finished_.wait(guard, [&] { return oldest.done && last.done; });
    waitOldest_ = waitLast_ = kNone;
}

Job *Pipeline::Oldest()
{
    if (InFlight() == 0)
        return nullptr;
    Job &job = jobs_[written_ % jobs_.size()];
    std::lock_guard<std::mutex> guard(lock_);
    return job.done ? &job : nullptr;
}

void Pipeline::Work()
{
    // Each thread opens the key on its own: a session (and login) of its own on a token.
    std::string why;
    std::unique_ptr<Signer> signer = key_.NewSigner(&why);
    if (signer) {
        Sign(signer.get(), "");
        return;
    }
    bool last;
    {
        std::unique_lock<std::mutex> guard(lock_);
        unusableWhy_ = why;
        ++unusable_;
        allStarted_.wait(guard, [&] { return started_ != kNone; });
        last = unusable_ == started_;
    }
    if (last)
        Sign(nullptr, "cannot sign: " + why);
}

void Pipeline::Sign(Signer *signer, const std::string &why)
{
    for (;;) {
        size_t slot;
        {
            std::unique_lock<std::mutex> guard(lock_);
            work_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            slot = queue_.front();
            queue_.pop_front();
        }
        Job &job = jobs_[slot];
        std::string problem = signer != nullptr ? MakeProof(*signer, opts_.scheme, opts_.word,
                                                            job.line.plaintext, &job.proof)
                                                : why;
        bool awaited;
        {
            std::lock_guard<std::mutex> guard(lock_);
            job.line.problem = problem;
            job.done = true;
            awaited = job.seq == waitOldest_ || job.seq == waitLast_;
        }
        if (awaited)
            finished_.notify_one();
    }
}

std::string ProofLine(const BatchOptions &opts, const Job &job)
{
    std::string number = std::to_string(job.line.number);
    std::string hun = ToHex(job.line.hun.data(), job.line.hun.size());
    std::string decode = ToHex(job.line.decode.data(), job.line.decode.size());
    std::string proof = ToHex(job.proof.data(), job.proof.size());
    if (opts.json)
        return "{\"line\":" + number + ",\"hun\":\"" + hun + "\",\"decode\":\"" + decode +
               "\",\"proof\":\"" + proof + "\"}\n";
    return "line=" + number + " hun=" + hun + " decode=" + decode + " proof=" + proof + "\n";
}

} // namespace

int SignBatch(KeySource &key, const BatchOptions &opts, std::FILE *in, std::FILE *out,
              std::FILE *err)
{
    Pipeline pipeline(key, opts);
    std::string why;
    if (!pipeline.Start(&why)) {
        WriteMessage(err, opts.context, why);
        return kRefused;
    }
    Progress progress(err, opts.progress, opts.total);
    long handled = 0, failed = 0;
    int writeError = 0;
    auto writeDone = [&] {
        for (Job *job; (job = pipeline.Oldest()) != nullptr;) {
            if (!job->line.problem.empty()) {
                ++failed;
                progress.Message(MessageText(opts.context, "line " +
                                                               std::to_string(job->line.number) +
                                                               ": " + job->line.problem));
            } else if (writeError == 0) {
                std::string text = ProofLine(opts, *job);
                if (std::fwrite(text.data(), 1, text.size(), out) != text.size())
                    writeError = errno != 0 ? errno : EIO;
            }
            pipeline.Release();
            progress.Update(++handled);
        }
    };
    BatchReader reader(in);
    DeviceLine line;
    while (writeError == 0 && reader.Next(&line)) {
        if (pipeline.Full()) {
            pipeline.WaitFor(pipeline.InFlight() / 2);
            writeDone();
        }
        pipeline.Submit(std::move(line));
    }
    while (pipeline.InFlight() > 0) {
        pipeline.WaitFor(pipeline.InFlight());
        writeDone();
    }
    unsigned unusable = pipeline.Stop(&why);
    progress.Finish(handled);
    if (unusable != 0)
        WriteMessage(err, opts.context,
                     std::to_string(unusable) + " of " + std::to_string(opts.threads) +
                         " threads could not open the key: " + why);
    if (writeError == 0 && std::fflush(out) != 0)
        writeError = errno != 0 ? errno : EIO;
    int status = failed == 0 ? kAccepted : kRefused;
    if (reader.ReadError() != 0) {
        WriteMessage(err, opts.context,
                     "cannot read the batch after line " + std::to_string(reader.LineNumber()) +
                         ": " + std::strerror(reader.ReadError()));
        status = kRefused;
    }
    if (writeError != 0) {
        WriteMessage(err, opts.context,
                     std::string("cannot write the proofs: ") + std::strerror(writeError));
        status = kRefused;
    }
    if (failed != 0)
        WriteMessage(err, opts.context,
                     std::to_string(failed) + " of " + std::to_string(handled) +
                         " device lines not signed");
    return status;
}

} // namespace tool
