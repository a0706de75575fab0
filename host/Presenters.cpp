/*
 * Keeps the installed busy, search and help presenters in process-wide slots, and counts how
 * deeply requests for the busy indicator are nested. ActiveShowAvi and DeactiveShowAvi work as a
 * pair over that count, so inner work that ends does not hide the indicator of the outer work. The
 * recording presenters fill the busy and search slots until others are installed.
 */
#include "host/Presenters.h"

#include "host/Showavi.h"

namespace host {

namespace {

std::shared_ptr<IBusyPresenter>& BusySlot()
{
    static std::shared_ptr<IBusyPresenter> presenter = std::make_shared<RecordingBusyPresenter>();
    return presenter;
}

std::shared_ptr<ISearchPresenter>& SearchSlot()
{
    static std::shared_ptr<ISearchPresenter> presenter = std::make_shared<RecordingSearchPresenter>();
    return presenter;
}

std::shared_ptr<IHelpPresenter>& HelpSlot()
{
    static std::shared_ptr<IHelpPresenter> presenter;
    return presenter;
}

int& BusyDepth()
{
    static int depth = 0;
    return depth;
}

}  // namespace

void SetBusyPresenter(std::shared_ptr<IBusyPresenter> presenter)
{
    // The slot is never left null, because BusyPresenter dereferences it without a check.
    BusySlot() = presenter ? std::move(presenter) : std::make_shared<RecordingBusyPresenter>();
    // Shows counted so far belong to the previous presenter; their late DeactiveShowAvi calls find
    // depth 0 and do nothing.
    BusyDepth() = 0;
}

void SetHelpPresenter(std::shared_ptr<IHelpPresenter> presenter) { HelpSlot() = std::move(presenter); }

IHelpPresenter* HelpPresenter() { return HelpSlot().get(); }

void SetSearchPresenter(std::shared_ptr<ISearchPresenter> presenter)
{
    SearchSlot() = presenter ? std::move(presenter) : std::make_shared<RecordingSearchPresenter>();
}

IBusyPresenter& BusyPresenter() { return *BusySlot(); }
ISearchPresenter& SearchPresenter() { return *SearchSlot(); }

void RecordingBusyPresenter::ShowBusy(tk::TForm& form, int kind, const std::string& caption)
{
    events.push_back({true, &form, kind, caption});
    showing_ = true;
}

void RecordingBusyPresenter::HideBusy()
{
    events.push_back({false, nullptr, 0, {}});
    showing_ = false;
}

std::vector<std::string> RecordingBusyPresenter::Transcript() const
{
    std::vector<std::string> lines;
    for (const auto& e : events) {
        if (!e.shown)
            lines.push_back("hide");
        else
            lines.push_back("show " + std::to_string(e.kind) + (e.caption.empty() ? "" : " " + e.caption));
    }
    return lines;
}

std::optional<int> RecordingSearchPresenter::ChooseRow(const SearchRequest& request)
{
    requests.push_back(request);
    if (answers.empty())
        return std::nullopt;
    // Each request uses up one answer: with answers {2, nullopt} the first search picks row 2, the
    // second cancels, and so does a third.
    const auto answer = answers.front();
    answers.erase(answers.begin());
    return answer;
}

// Busy indicator.

void ActiveShowAvi(tk::TForm& form, int kind, const std::string& caption)
{
    // The depth counts only once the presenter has shown the indicator, so a
    // presenter that fails leaves nothing to hide.
    BusyPresenter().ShowBusy(form, kind, caption);
    ++BusyDepth();
}

void DeactiveShowAvi()
{
    if (BusyDepth() == 0)
        return;
    // After two shows the depth is 2: the first call brings it to 1 and hides nothing, the second
    // reaches 0 and hides.
    if (--BusyDepth() == 0)
        BusyPresenter().HideBusy();
}

bool ShowAviActive() { return BusyDepth() > 0; }

}  // namespace host
