#pragma once
// The host's presenters of the busy indicator and of the search dialog. A
// front end installs its own (the Qt shell draws an overlay and a list
// dialog; the driver prints and plays its script); tests install the
// recording ones below. Error, information and question boxes go through
// the toolkit's dialog presenter (toolkit/Dialogs.h).
//
// Showing a presenter is no focus or activation change: a presenter never
// moves the focus of a form.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tk {
class TForm;
}

namespace host {

/// Shows and hides the busy indicator over a form.
class IBusyPresenter {
public:
    virtual ~IBusyPresenter() = default;
    /// The indicator appears over `form`; `kind` is the animation asked for
    /// (6 or 1), `caption` may be empty. A second Show while shown replaces
    /// the first.
    virtual void ShowBusy(tk::TForm& form, int kind, const std::string& caption) = 0;
    virtual void HideBusy() = 0;
};

/// What the search dialog offers: the title, the column titles and the rows
/// as display texts, and the row the table is on (0-based, -1 for none).
struct SearchRequest {
    std::string title;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    int currentRow = -1;
};

/// Lets the user pick one row of a list.
class ISearchPresenter {
public:
    virtual ~ISearchPresenter() = default;
    /// The picked row (0-based), or std::nullopt when the user cancelled.
    virtual std::optional<int> ChooseRow(const SearchRequest& request) = 0;
};

/// What the help command asks for: the screen's help file as its form names
/// it, the screen's code (its page is found by it) and the window's title.
struct HelpRequest {
    std::string helpFile;
    std::string screenCode;
    std::string title;
};

/// Shows a screen's help page.
class IHelpPresenter {
public:
    virtual ~IHelpPresenter() = default;
    /// Shows the page; false when this front end has no help window (the
    /// caller then names the help file in an information box).
    virtual bool ShowHelp(const HelpRequest& request) = 0;
};

/// Installs the help presenter; null: none (the information box).
void SetHelpPresenter(std::shared_ptr<IHelpPresenter> presenter);
/// The installed help presenter, or null.
IHelpPresenter* HelpPresenter();

/// Installs a presenter; null puts the default (recording) one back. The
/// host keeps the presenter; a front end installs before loading a module.
void SetBusyPresenter(std::shared_ptr<IBusyPresenter> presenter);
void SetSearchPresenter(std::shared_ptr<ISearchPresenter> presenter);
IBusyPresenter& BusyPresenter();
ISearchPresenter& SearchPresenter();

/// Records every show and hide. It ships in the host because it is the
/// built-in presenter while none is installed (the front ends install their
/// own); the tests install it to see the indicator.
class RecordingBusyPresenter : public IBusyPresenter {
public:
    struct Event {
        bool shown;           ///< true: ShowBusy, false: HideBusy
        tk::TForm* form;      ///< null for a hide
        int kind;
        std::string caption;
    };
    void ShowBusy(tk::TForm& form, int kind, const std::string& caption) override;
    void HideBusy() override;

    bool Showing() const { return showing_; }
    /// "show 6", "show 1 Carregando...", "hide", in order.
    std::vector<std::string> Transcript() const;
    std::vector<Event> events;

private:
    bool showing_ = false;
};

/// Answers from a script of picks and records each request; an empty
/// script cancels. It ships in the host because it is the built-in presenter
/// while none is installed (it cancels every search: a host without a search
/// dialog never picks); the tests install it to script the picks.
class RecordingSearchPresenter : public ISearchPresenter {
public:
    std::optional<int> ChooseRow(const SearchRequest& request) override;

    /// The next answers, in order: a row index, or std::nullopt to cancel.
    std::vector<std::optional<int>> answers;
    std::vector<SearchRequest> requests;
};

}  // namespace host
