#pragma once
// The shell's presenters: message boxes, the busy overlay and the search
// dialog. Message boxes and the search dialog are modal; the busy overlay is
// painted at once, because the work it covers blocks the event loop.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "host/Presenters.h"
#include "shell/CallWaiter.h"
#include "toolkit/Dialogs.h"

class QLineEdit;
class QMessageBox;
class QPushButton;
class QTableWidget;

namespace shell {

class ShellWindow;

/// Error, information, warning, confirmation and question boxes. A
/// question's buttons carry the captions of the request, in order; the
/// answer is the index of the button chosen (Escape chooses the last).
class QtDialogPresenter : public tk::DialogPresenter {
public:
    /// `parent` is the window the boxes are modal to (may be null);
    /// `defaultTitle` captions boxes whose request has no title.
    QtDialogPresenter(QWidget* parent, QString defaultTitle);
    int Present(const tk::DialogRequest& request) override;
    /// Builds the box for a request without showing it (the buttons are
    /// in the box's button list in the request's order).
    static QMessageBox* BuildBox(const tk::DialogRequest& request, QWidget* parent, const QString& defaultTitle);

private:
    QPointer<QWidget> parent_;
    QString defaultTitle_;
};

/// The indicator drawn over a window while the screen works: a box in the
/// middle of the window holding an animation frame and the caption.
class BusyOverlay : public QWidget {
public:
    explicit BusyOverlay(QWidget& target);
    void SetContent(int kind, const QString& caption);
    const QString& Caption() const { return caption_; }
    int Kind() const { return kind_; }
    int PaintCount() const { return paintCount_; }
    /// Centres itself on the widget it covers (also when that is resized).
    void Cover();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int kind_ = 0;
    QString caption_;
    int paintCount_ = 0;
};

class QtBusyPresenter : public host::IBusyPresenter {
public:
    explicit QtBusyPresenter(ShellWindow& window);
    ~QtBusyPresenter() override;
    void ShowBusy(tk::TForm& form, int kind, const std::string& caption) override;
    void HideBusy() override;
    /// The overlay while shown, else null.
    BusyOverlay* Overlay() const;
    /// The overlay last shown, also once hidden (null before the first).
    BusyOverlay* LastOverlay() const { return overlay_.data(); }

private:
    QPointer<ShellWindow> window_;
    QPointer<BusyOverlay> overlay_;
};

/// The list dialog of the host's search button: a filter box over the
/// list (code, registration or name; case and accents ignored) that
/// narrows it as the clerk types, Enter picks the selected row, Esc
/// cancels; as wide as its columns.
class SearchDialog : public QDialog {
public:
    SearchDialog(const host::SearchRequest& request, QWidget* parent);
    QTableWidget& Table() { return *table_; }
    QLineEdit& Filter() { return *filter_; }
    /// The rows the filter leaves shown.
    int VisibleRows() const;
    /// The row chosen (after accept), or nullopt.
    std::optional<int> ChosenRow() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyFilter(const QString& text);
    QLineEdit* filter_;
    QTableWidget* table_;
    QPushButton* ok_ = nullptr;
    std::vector<QString> folded_;  ///< each row's texts as the filter compares them
};

class QtSearchPresenter : public host::ISearchPresenter {
public:
    explicit QtSearchPresenter(QWidget* parent);
    std::optional<int> ChooseRow(const host::SearchRequest& request) override;
    /// Runs with the dialog just before it opens (tests drive it from here).
    std::function<void(SearchDialog&)> OnOpen;

private:
    QPointer<QWidget> parent_;
};

/// The help command's window: the screen's page (HTML shipped with its
/// module, `<module dir>/help/<code>.html`, code in lower case) in a
/// browser window of its own, not modal; a second request shows the same
/// window again.
class QtHelpPresenter : public host::IHelpPresenter {
public:
    explicit QtHelpPresenter(QWidget* parent);
    ~QtHelpPresenter() override;
    /// Raises tk::Exception "Página de ajuda não encontrada: PATH" when the
    /// page is missing (the door shows it in an error box).
    bool ShowHelp(const host::HelpRequest& request) override;
    /// The window of the last page shown (null before the first).
    QWidget* Window() const { return window_; }
    /// The page file for a screen code.
    static std::string PagePath(const std::string& screenCode);

private:
    QPointer<QWidget> parent_;
    QPointer<QWidget> window_;
};

}  // namespace shell

namespace shell {

/// Installs the shell's message boxes, busy overlay, search dialog and call waiter for
/// a scope; puts the host's defaults back on every path.
class PresenterInstallation {
public:
    explicit PresenterInstallation(ShellWindow& window);
    ~PresenterInstallation();
    PresenterInstallation(const PresenterInstallation&) = delete;
    PresenterInstallation& operator=(const PresenterInstallation&) = delete;

    QtDialogPresenter& Dialogs() { return dialogs_; }
    QtBusyPresenter& Busy() { return *busy_; }
    QtSearchPresenter& Search() { return *search_; }
    QtHelpPresenter& Help() { return *help_; }
    QtCallWaiter& Waiter() { return *waiter_; }

private:
    QtDialogPresenter dialogs_;
    std::shared_ptr<QtBusyPresenter> busy_;
    std::shared_ptr<QtSearchPresenter> search_;
    std::shared_ptr<QtHelpPresenter> help_;
    std::shared_ptr<QtCallWaiter> waiter_;
};

}  // namespace shell
