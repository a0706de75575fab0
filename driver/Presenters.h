#pragma once
// What the screen shows on its own, as the driver plays it: message boxes,
// questions, the busy indicator and the search dialog print themselves into
// the transcript, and questions and searches take their replies from the
// script's queue.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "standin/RecordingServer.h"
#include "host/Presenters.h"
#include "toolkit/Dialogs.h"

namespace host {
class TMessages;
}

namespace driver {

/// Ends the script from anywhere, also from inside a user action: it is no
/// std::exception, so the doors let it through to the driver's loop.
struct ScriptStop {
    int exitCode;
    std::string message;  ///< "line N: ..."
};

/// The transcript: one line at a time to the output stream, flushed, so a
/// reader sees every line even when the driver stops early.
class Transcript {
public:
    explicit Transcript(std::ostream& out) : out_(out) {}
    void Print(const std::string& line);
    /// Off while the driver tears the session down.
    void SetEnabled(bool on) { enabled_ = on; }
    /// The script line being played, for messages.
    int Line() const { return line_; }
    void SetLine(int line) { line_ = line; }

private:
    std::ostream& out_;
    bool enabled_ = true;
    int line_ = 0;
};

/// Replies queued by `answer` and `pick`, each with the line that queued it.
struct QueuedReply {
    std::string text;
    int line = 0;
};

struct ReplyQueue {
    std::deque<QueuedReply> answers;
    std::deque<QueuedReply> picks;
};

/// Error, information and warning boxes print and close with OK; questions
/// and confirmations take the next queued answer.
class ScriptDialogPresenter : public tk::DialogPresenter {
public:
    /// `catalogue` finds the screen's message catalogue (null when none).
    ScriptDialogPresenter(Transcript& transcript, ReplyQueue& replies,
                          std::function<const host::TMessages*()> catalogue);
    int Present(const tk::DialogRequest& request) override;

private:
    Transcript& transcript_;
    ReplyQueue& replies_;
    std::function<const host::TMessages*()> catalogue_;
};

/// "busy: CAPTION" when the indicator appears, "busy off" when it goes.
class ScriptBusyPresenter : public host::IBusyPresenter {
public:
    explicit ScriptBusyPresenter(Transcript& transcript) : transcript_(transcript) {}
    void ShowBusy(tk::TForm& form, int kind, const std::string& caption) override;
    void HideBusy() override;

private:
    Transcript& transcript_;
};

/// Picks the row whose first column is the queued code (or, when no row's
/// first column is, the first row with a column that is).
class ScriptSearchPresenter : public host::ISearchPresenter {
public:
    ScriptSearchPresenter(Transcript& transcript, ReplyQueue& replies) : transcript_(transcript), replies_(replies) {}
    std::optional<int> ChooseRow(const host::SearchRequest& request) override;

private:
    Transcript& transcript_;
    ReplyQueue& replies_;
};

/// The recording stand-in of the server object with no scripted replies:
/// every call fails with "no scripted reply for METHOD". With `printCalls`
/// each call, the connection and its end print into the transcript.
class ScriptFakeServer : public standin::RecordingServer {
public:
    ScriptFakeServer(Transcript& transcript, bool printCalls);
    ~ScriptFakeServer() override;

private:
    Transcript& transcript_;
    bool printCalls_;
};

}  // namespace driver
