#pragma once
// What the shell's tests share: one QApplication on the offscreen platform,
// the shell window with a recording dialog presenter (boxes are recorded
// instead of blocking), and helpers to reach the widget of a control.

#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMdiSubWindow>
#include <QTest>

#include <gtest/gtest.h>

#include "host/Application.h"
#include "host/Presenters.h"
#include "shell/FormView.h"
#include "shell/ShellWindow.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Forms.h"

namespace shelltest {

inline QApplication& App()
{
    static int argc = 1;
    static char name[] = "shell_tests";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);  // lives for the whole process
    return *app;
}

/// Runs what Qt deferred: deletions, posted paints and queued calls.
inline void Settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

/// A shown shell window and a recording dialog presenter for one test.
class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        window = std::make_unique<shell::ShellWindow>();
        window->show();
        dialogs = std::make_unique<tk::ScopedDialogPresenter>(recorder);
    }

    void TearDown() override
    {
        host::Application().DestroyAllForms();
        dialogs.reset();
        window.reset();
        tk::Screen().SetCursor(tk::TCursor::Default);
        Settle();
    }

    shell::FormView& ViewOf(const tk::TForm& form)
    {
        shell::FormView* view = window->ViewOf(form);
        if (!view)
            throw std::runtime_error("form " + form.Name() + " is not mirrored");
        return *view;
    }

    template <class W = QWidget>
    W& WidgetOf(const tk::TForm& form, const std::string& name)
    {
        W* widget = ViewOf(form).Find<W>(name);
        if (!widget)
            throw std::runtime_error("no widget of that kind for " + name);
        return *widget;
    }

    /// The texts of the boxes shown so far, in order.
    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> out;
        for (const auto& shown : recorder.History())
            out.push_back(shown.request.text);
        return out;
    }

    tk::RecordingDialogPresenter recorder;
    std::unique_ptr<tk::ScopedDialogPresenter> dialogs;
    std::unique_ptr<shell::ShellWindow> window;
};

}  // namespace shelltest
