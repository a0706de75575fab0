/*
 * Routes the toolkit's message boxes to one replaceable presenter. The box functions build a
 * DialogRequest and pass it to CurrentDialogPresenter, which reads the shared installed pointer on
 * each call, so a newly installed presenter gets the next box.
 */
#include "toolkit/Dialogs.h"

namespace tk {

namespace {
DialogPresenter* installed = nullptr;
}

const char* DialogKindName(DialogKind kind)
{
    switch (kind) {
    case DialogKind::Error: return "error";
    case DialogKind::Information: return "information";
    case DialogKind::Warning: return "warning";
    case DialogKind::Confirmation: return "confirmation";
    case DialogKind::Question: return "question";
    }
    return "?";
}

int RecordingDialogPresenter::Present(const DialogRequest& request)
{
    // Queued answers go first in, first out: after QueueAnswer(1) alone, the next box gets 1 and
    // the one after it 0.
    int answer = 0;
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
    }
    shown_.push_back(Shown{request, answer});
    return answer;
}

RecordingDialogPresenter& DefaultDialogPresenter()
{
    static RecordingDialogPresenter presenter;
    return presenter;
}

void SetDialogPresenter(DialogPresenter* presenter) { installed = presenter; }

DialogPresenter& CurrentDialogPresenter()
{
    return installed ? *installed : DefaultDialogPresenter();
}

// The initializer saves the old pointer before the body replaces it. Nested scopes must end in
// reverse order, or an ended scope's presenter is reinstalled.
ScopedDialogPresenter::ScopedDialogPresenter(DialogPresenter& presenter) : previous_(installed)
{
    installed = &presenter;
}

ScopedDialogPresenter::~ScopedDialogPresenter() { installed = previous_; }

void ShowErrorBox(const std::string& text)
{
    CurrentDialogPresenter().Present(DialogRequest{DialogKind::Error, {}, text, {}});
}

void ShowInformationBox(const std::string& text)
{
    CurrentDialogPresenter().Present(DialogRequest{DialogKind::Information, {}, text, {}});
}

void ShowWarningBox(const std::string& text)
{
    CurrentDialogPresenter().Present(DialogRequest{DialogKind::Warning, {}, text, {}});
}

bool ConfirmOkCancel(const std::string& text)
{
    // Only index 0 counts as OK; other answers read as Cancel.
    return CurrentDialogPresenter().Present(DialogRequest{DialogKind::Confirmation, {}, text, {"OK", "Cancel"}}) == 0;
}

int AskQuestion(const std::string& text, const std::vector<std::string>& buttons)
{
    return CurrentDialogPresenter().Present(DialogRequest{DialogKind::Question, {}, text, buttons});
}

}  // namespace tk
