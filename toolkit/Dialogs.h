#pragma once
// The toolkit's message boxes. The host and each front end install a
// presenter; until one is installed a recording presenter answers OK / the
// first button. Opening a box is no focus or activation change: no exit,
// enter or activate event runs while one is shown.

#include <deque>
#include <string>
#include <vector>

namespace tk {

enum class DialogKind {
    Error,         ///< an error box with OK
    Information,   ///< an information box with OK
    Warning,       ///< a warning box with OK
    Confirmation,  ///< OK and Cancel; answer 0 is OK, 1 is Cancel
    Question,      ///< one button per caption; the answer is the button's index
};

/// "error", "information", "warning", "confirmation", "question".
const char* DialogKindName(DialogKind kind);

struct DialogRequest {
    DialogKind kind = DialogKind::Information;
    std::string title;                 ///< empty: the front end's default
    std::string text;
    std::vector<std::string> buttons;  ///< captions, for questions only
};

/// Shows a box and returns the index of the button the user chose.
class DialogPresenter {
public:
    virtual ~DialogPresenter() = default;
    virtual int Present(const DialogRequest& request) = 0;
};

/// Records every box and answers from a script of answers, then with 0 (OK,
/// the first button). It ships in the toolkit because it is the built-in
/// presenter while none is installed (the front ends install their own);
/// the tests and the benchmarks install it to answer and record boxes.
class RecordingDialogPresenter : public DialogPresenter {
public:
    struct Shown {
        DialogRequest request;
        int answer = 0;
    };
    int Present(const DialogRequest& request) override;

    /// Answers for the next boxes, in order.
    void QueueAnswer(int answer) { answers_.push_back(answer); }
    const std::vector<Shown>& History() const { return shown_; }
    void Clear() { shown_.clear(); answers_.clear(); }

private:
    std::vector<Shown> shown_;
    std::deque<int> answers_;
};

/// Installs a presenter (not owned; it must outlive its installation);
/// nullptr goes back to the built-in recording presenter.
void SetDialogPresenter(DialogPresenter* presenter);
DialogPresenter& CurrentDialogPresenter();
/// The built-in presenter used while no other is installed.
RecordingDialogPresenter& DefaultDialogPresenter();

/// Installs a presenter for a scope and restores the previous one.
class ScopedDialogPresenter {
public:
    explicit ScopedDialogPresenter(DialogPresenter& presenter);
    ~ScopedDialogPresenter();
    ScopedDialogPresenter(const ScopedDialogPresenter&) = delete;
    ScopedDialogPresenter& operator=(const ScopedDialogPresenter&) = delete;
private:
    DialogPresenter* previous_;
};

void ShowErrorBox(const std::string& text);
void ShowInformationBox(const std::string& text);
void ShowWarningBox(const std::string& text);
/// OK / Cancel; true for OK.
bool ConfirmOkCancel(const std::string& text);
/// One button per caption; returns the chosen index (0 = first).
int AskQuestion(const std::string& text, const std::vector<std::string>& buttons);

/// The grid's and the navigator's question before deleting a row.
inline constexpr const char* DeleteRecordQuestion = "Excluir registro?";

}  // namespace tk
