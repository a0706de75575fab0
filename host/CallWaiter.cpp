/*
 * Runs a blocking call on a worker thread while the calling thread waits. CallWaiter returns the
 * installed waiter or the built-in one, whose Wait takes a CallThread through Start, Wait and
 * Rethrow in that order. The two threads share call_, busy_, stopping_ and failure_ under mutex_,
 * and one condition variable signals both a new call and its end.
 */
#include "host/CallWaiter.h"
#include <utility>

namespace host {

namespace {
std::shared_ptr<ICallWaiter>& Installed()
{
    static std::shared_ptr<ICallWaiter> waiter;
    return waiter;
}
}  // namespace

void SetCallWaiter(std::shared_ptr<ICallWaiter> waiter) { Installed() = std::move(waiter); }

ICallWaiter& CallWaiter()
{
    static ThreadCallWaiter builtIn;
    auto& waiter = Installed();
    return waiter ? *waiter : builtIn;
}

std::string InterruptedText(const CallWait& what)
{
    std::string text = "A operação foi interrompida: a espera pela resposta do servidor foi cancelada.";
    if (what.writes)
        text += " O servidor pode tê-la registrado; carregue a filial de novo para ver o que foi gravado.";
    return text;
}

// thread_ is the last member declared, so the mutex, the flags and the condition variable exist
// before Run uses them.
CallThread::CallThread() : thread_([this] { Run(); }) {}

CallThread::~CallThread()
{
    {
        std::lock_guard lock(mutex_);
        // Run tests this flag before it takes a call: one handed over but not begun is dropped,
        // while one already running finishes before join returns.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void CallThread::Start(std::function<void()> call)
{
    {
        std::lock_guard lock(mutex_);
        call_ = std::move(call);
        failure_ = nullptr;
        busy_ = true;
    }
    wake_.notify_all();
}

bool CallThread::WaitFor(std::chrono::nanoseconds timeout)
{
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, timeout, [this] { return !busy_; });
}

void CallThread::Wait()
{
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !busy_; });
}

bool CallThread::Done() const
{
    std::lock_guard lock(mutex_);
    return !busy_;
}

void CallThread::Rethrow()
{
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex_);
        // Taking the failure also clears it, so a second Rethrow throws nothing.
        failure = std::exchange(failure_, nullptr);
    }
    if (failure)
        std::rethrow_exception(failure);
}

void CallThread::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || (busy_ && call_); });
        if (stopping_)
            return;
        auto call = std::move(call_);
        call_ = nullptr;
        // Unlocked during the call, so that Done and a timed WaitFor can answer meanwhile.
        lock.unlock();
        std::exception_ptr failure;
        try {
            call();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        failure_ = failure;
        busy_ = false;
        lock.unlock();
        wake_.notify_all();
        // Runs without the lock and after busy_ is cleared, so the hook may call Done; the owner
        // may already have returned from Wait by then.
        if (onFinished)
            onFinished();
        lock.lock();
    }
}

bool ThreadCallWaiter::Wait(const CallWait&, const std::function<void()>& call, const std::function<void()>&)
{
    // One worker per waiting thread: callers on several threads (a server's
    // tests, a benchmark's clients) never share one.
    thread_local CallThread worker;
    worker.Start(call);
    worker.Wait();
    worker.Rethrow();
    return true;
}

}  // namespace host
