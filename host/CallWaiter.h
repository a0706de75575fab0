#pragma once
// How the screen waits for the application server. The screen's code runs
// on one thread and every server call blocks it, as the screen expects; the
// call itself is carried on a worker thread while the screen's thread waits
// in the installed waiter. A front end with a window (the shell) waits in a
// loop that keeps the window painted and offers to give the call up; the
// built-in waiter (the driver's) simply waits for the worker, so nothing the
// screen sees changes with the front end.
//
// The socket client of the server object passes its one exchange of a call
// (connect, send, receive) through WaitForCall; a call given up by the user
// has its connection closed and raises tk::Exception with the text of
// InterruptedText.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace host {

/// What is being waited for.
struct CallWait {
    std::string method;  ///< the server method's name
    bool writes = false; ///< the call may change the store
};

/// Waits on the screen's thread while a call runs on a worker thread.
class ICallWaiter {
public:
    virtual ~ICallWaiter() = default;
    /// Runs `call` off this thread and returns once it has ended: true, or
    /// false when the user gave the call up, in which case `abandon` was run
    /// on this thread (it makes `call` end soon) and `call` has ended too.
    /// What `call` threw is thrown again here (not after an abandon).
    virtual bool Wait(const CallWait& what, const std::function<void()>& call, const std::function<void()>& abandon) = 0;
};

/// Installs the waiter; null puts the built-in one back.
void SetCallWaiter(std::shared_ptr<ICallWaiter> waiter);
ICallWaiter& CallWaiter();

/// The clerk's text for a call given up: the operation was interrupted, and
/// for a call that writes, that it may have been recorded and the branch
/// should be loaded again.
std::string InterruptedText(const CallWait& what);

/// One worker thread that runs one call at a time for the thread that owns
/// it. Start hands a call over; the owner then waits (WaitFor, Wait) and,
/// once Done, takes its failure with Rethrow. `onFinished` runs on the
/// worker right after each call (a front end wakes its event loop there).
class CallThread {
public:
    CallThread();
    ~CallThread();
    CallThread(const CallThread&) = delete;
    CallThread& operator=(const CallThread&) = delete;

    void Start(std::function<void()> call);
    /// True once the call has ended (waits at most `timeout`).
    bool WaitFor(std::chrono::nanoseconds timeout);
    void Wait();
    bool Done() const;
    /// Throws what the last call threw, if anything (only once Done).
    void Rethrow();

    std::function<void()> onFinished;

private:
    void Run();
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> call_;
    bool busy_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

/// The built-in waiter: the call runs on a worker of the calling thread,
/// which waits for it without a loop; nothing can give the call up.
class ThreadCallWaiter : public ICallWaiter {
public:
    bool Wait(const CallWait& what, const std::function<void()>& call, const std::function<void()>& abandon) override;
};

}  // namespace host
