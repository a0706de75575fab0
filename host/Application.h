#pragma once
// The application object: it owns the forms that modules create, destroys
// a form released by its close event (caFree) once the action that closed
// it has unwound, and knows the main window, the screen cursor and the
// active child window.
//
//     frmApurFatGM = &Application().CreateForm<TfrmApurFatGM>();  // runs FormCreate
//
// The host is a shared library, so the module, the front ends and the tests
// share this one object.

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "toolkit/Forms.h"

namespace host {

class TApplication : private tk::FormObserver {
public:
    TApplication();
    ~TApplication() override;
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    /// Creates a form owned by the application: constructs it with the main
    /// window as its owner, then runs its create event (AfterConstruction).
    /// A failure of the constructor or of the create event destroys the
    /// half-made form and propagates; nothing is kept.
    template <class T, class... Args>
    T& CreateForm(Args&&... args)
    {
        static_assert(std::is_base_of_v<tk::TForm, T>, "CreateForm makes forms");
        auto form = std::make_unique<T>(&MainForm(), std::forward<Args>(args)...);
        T& ref = *form;
        Adopt(std::move(form));
        return ref;
    }

    /// The stand-in of the shell's main window (an MDI frame, not shown by
    /// default). Busy indicators of whole-application work cover it.
    tk::TForm& MainForm() { return mainForm_; }

    /// The screen cursor (tk::TCursor::Default, tk::TCursor::HourGlass).
    tk::TCursor Cursor() const;
    void SetCursor(tk::TCursor cursor);

    /// The active form when it is one of the application's child windows.
    tk::TForm* ActiveMDIChild() const;
    /// Brings a form to the front as the user would, which runs its activate
    /// event (a user door: inside a running action, failures propagate).
    tk::DoorResult ActivateForm(tk::TForm& form);

    /// The forms the application owns that are still open, in creation order.
    std::vector<tk::TForm*> Forms() const;
    bool Owns(const tk::TForm& form) const;

    /// Destroys one owned form now (used at shutdown and between tests).
    void DestroyForm(tk::TForm& form);
    void DestroyAllForms();

    /// Observers of forms as they are created (front ends mirror them).
    void AddFormObserver(tk::FormObserver& observer) { tk::Screen().AddFormObserver(observer); }
    void RemoveFormObserver(tk::FormObserver& observer) { tk::Screen().RemoveFormObserver(observer); }

private:
    void Adopt(std::unique_ptr<tk::TForm> form);
    void FormReleased(tk::TForm& form) override;

    tk::TForm mainForm_;
    std::vector<std::unique_ptr<tk::TForm>> forms_;
};

/// The process's application object.
TApplication& Application();

}  // namespace host
