/*
 * Answers requests for user interaction from queued script replies and writes what was shown to
 * the transcript. The presenters hold the Transcript and the ReplyQueue by reference and share
 * them, so both must outlive the presenters. A reply leaves the front of its queue before it is
 * matched, and one that matches nothing ends the run through ScriptStop. The fake server prints to
 * the same transcript and turns unscripted calls into failure replies.
 */
#include "driver/Presenters.h"

#include <algorithm>
#include <vector>

#include "host/Crv_msg.h"

namespace driver {

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string LinePrefix(int line) { return "line " + std::to_string(line) + ": "; }

std::string Join(const std::vector<std::string>& parts)
{
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : ", ") + p;
    return out;
}

// The button a reply names: a catalogue key, a caption, or one of the
// keywords OK, CANCEL and CLOSE. -1 is closing the box without a button;
// std::nullopt when the box has no such button.
std::optional<int> ResolveReply(const std::string& reply, const tk::DialogRequest& request,
                                const std::vector<std::string>& buttons, const host::TMessages* catalogue)
{
    // Tested before the captions, so a button captioned CLOSE cannot be reached by this reply.
    if (reply == "CLOSE")
        return -1;
    // The match is exact, case included; of two buttons with the same caption the first wins.
    const auto indexOf = [&](const std::string& caption) -> std::optional<int> {
        for (std::size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i] == caption)
                return static_cast<int>(i);
        return std::nullopt;
    };
    // A catalogue key comes before a literal caption. An unknown key, or one whose caption is not
    // on this box, falls through to the checks below.
    if (catalogue) {
        if (const std::string caption = catalogue->Msg(reply); !caption.empty())
            if (auto i = indexOf(caption))
                return i;
    }
    if (auto i = indexOf(reply))
        return i;
    if (reply == "OK")
        return 0;  // the box's first button, where Enter lands
    if (reply == "CANCEL") {
        // Index 1 is Cancel in the default pair OK, Cancel that Present fills in for a
        // confirmation without buttons.
        if (request.kind == tk::DialogKind::Confirmation)
            return 1;
        if (auto i = indexOf("Cancelar"))
            return i;
        return indexOf("Cancel");
    }
    return std::nullopt;
}

}  // namespace

void Transcript::Print(const std::string& line)
{
    if (enabled_)
        out_ << line << '\n' << std::flush;
}

ScriptDialogPresenter::ScriptDialogPresenter(Transcript& transcript, ReplyQueue& replies,
                                             std::function<const host::TMessages*()> catalogue)
    : transcript_(transcript), replies_(replies), catalogue_(std::move(catalogue))
{
}

int ScriptDialogPresenter::Present(const tk::DialogRequest& request)
{
    switch (request.kind) {
    // These kinds return before the queue is touched, so a queued answer stays there for the next
    // real question.
    case tk::DialogKind::Error: transcript_.Print("error: " + request.text); return 0;
    case tk::DialogKind::Information: transcript_.Print("info: " + request.text); return 0;
    case tk::DialogKind::Warning: transcript_.Print("warning: " + request.text); return 0;
    case tk::DialogKind::Confirmation:
    case tk::DialogKind::Question: break;
    }

    std::vector<std::string> buttons = request.buttons;
    if (request.kind == tk::DialogKind::Confirmation && buttons.empty())
        buttons = {"OK", "Cancel"};
    if (replies_.answers.empty())
        throw ScriptStop{3, LinePrefix(transcript_.Line()) + "the question " + Quoted(request.text) +
                                " found no queued answer (buttons: " + Join(buttons) + ")"};
    // Taken as a copy, because pop_front destroys the queue's element and the text is still needed
    // below.
    const QueuedReply reply = replies_.answers.front();
    replies_.answers.pop_front();
    const auto index = ResolveReply(reply.text, request, buttons, catalogue_ ? catalogue_() : nullptr);
    if (!index)
        throw ScriptStop{2, LinePrefix(transcript_.Line()) + "answer " + Quoted(reply.text) + " (line " +
                                std::to_string(reply.line) + ") names no button of the question " +
                                Quoted(request.text) + " (buttons: " + Join(buttons) + ")"};
    // The index can lie past the list: the reply OK gives 0 even for a question without buttons,
    // and that prints as "OK".
    const std::string caption =
        *index < 0 ? "(closed)" : *index < static_cast<int>(buttons.size()) ? buttons[*index] : "OK";
    transcript_.Print("question: " + request.text + " -> " + caption);
    return *index;
}

void ScriptBusyPresenter::ShowBusy(tk::TForm&, int, const std::string& caption)
{
    transcript_.Print(caption.empty() ? "busy:" : "busy: " + caption);
}

void ScriptBusyPresenter::HideBusy() { transcript_.Print("busy off"); }

std::optional<int> ScriptSearchPresenter::ChooseRow(const host::SearchRequest& request)
{
    if (replies_.picks.empty())
        throw ScriptStop{3, LinePrefix(transcript_.Line()) + "the search " + Quoted(request.title) +
                                " found no queued pick"};
    const QueuedReply pick = replies_.picks.front();
    replies_.picks.pop_front();
    // The script line pick "" queues an empty text, which stands for leaving the search without a
    // choice.
    if (pick.text.empty()) {
        transcript_.Print("search: " + request.title + " -> (cancelled)");
        return std::nullopt;
    }
    // The code column is usually the first; a list that shows another
    // column first is searched in every column, top row first.
    for (const bool firstColumnOnly : {true, false}) {
        for (std::size_t i = 0; i < request.rows.size(); ++i) {
            const auto& cells = request.rows[i];
            // The minimum gives 0 for a row without cells, so cells[0] is not read there.
            const std::size_t last = firstColumnOnly ? std::min<std::size_t>(cells.size(), 1) : cells.size();
            for (std::size_t k = 0; k < last; ++k) {
                if (cells[k] == pick.text) {
                    transcript_.Print("search: " + request.title + " -> " + pick.text);
                    return static_cast<int>(i);
                }
            }
        }
    }
    throw ScriptStop{2, LinePrefix(transcript_.Line()) + "pick " + Quoted(pick.text) + " (line " +
                            std::to_string(pick.line) + "): the search " + Quoted(request.title) +
                            " lists no row with that code"};
}

ScriptFakeServer::ScriptFakeServer(Transcript& transcript, bool printCalls)
    : transcript_(transcript), printCalls_(printCalls)
{
    HandleOthers([this](const standin::RecordedCall& call) {
        if (printCalls_)
            transcript_.Print("call: " + call.ToString());
        return standin::Reply::Failure("no scripted reply for " + call.method);
    });
}

ScriptFakeServer::~ScriptFakeServer()
{
    // A transcript that has been switched off swallows this line, so a server destroyed during
    // teardown prints nothing.
    if (printCalls_)
        transcript_.Print("server: disconnect");
}

}  // namespace driver
