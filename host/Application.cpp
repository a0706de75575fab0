/*
 * Keeps the list of owned forms and ties it to the toolkit's screen. CreateForm hands a new form
 * to Adopt, which lists it and then runs its create event. A release arrives through FormReleased
 * and ends in DestroyForm, the one place that takes a form off the list. The cursor and the active
 * form are read from the screen, not stored here.
 */
#include "host/Application.h"

#include <algorithm>

namespace host {

TApplication::TApplication() : mainForm_(nullptr, "frmPrincipal")
{
    mainForm_.SetFormStyle(tk::TFormStyle::MDIForm);
    tk::Screen().AddFormObserver(*this);
}

TApplication::~TApplication()
{
    // Stops observing before the forms go, so that destroying them cannot call back into this
    // object.
    tk::Screen().RemoveFormObserver(*this);
    DestroyAllForms();
}

void TApplication::Adopt(std::unique_ptr<tk::TForm> form)
{
    tk::TForm& ref = *form;
    // Listed before its create event runs, so that Owns and Forms already find it there; a throw
    // takes it out again.
    forms_.push_back(std::move(form));
    try {
        ref.AfterConstruction();
    } catch (...) {
        DestroyForm(ref);
        throw;
    }
}

tk::TCursor TApplication::Cursor() const { return tk::Screen().Cursor(); }
void TApplication::SetCursor(tk::TCursor cursor) { tk::Screen().SetCursor(cursor); }

tk::TForm* TApplication::ActiveMDIChild() const
{
    tk::TForm* active = tk::Screen().ActiveForm();
    if (active && active->FormStyle() == tk::TFormStyle::MDIChild && Owns(*active))
        return active;
    return nullptr;
}

tk::DoorResult TApplication::ActivateForm(tk::TForm& form) { return form.UserActivate(); }

std::vector<tk::TForm*> TApplication::Forms() const
{
    std::vector<tk::TForm*> forms;
    for (const auto& f : forms_)
        forms.push_back(f.get());
    return forms;
}

bool TApplication::Owns(const tk::TForm& form) const
{
    return std::any_of(forms_.begin(), forms_.end(), [&](const auto& f) { return f.get() == &form; });
}

void TApplication::DestroyForm(tk::TForm& form)
{
    const auto it = std::find_if(forms_.begin(), forms_.end(), [&](const auto& f) { return f.get() == &form; });
    if (it == forms_.end())
        return;
    // Out of the list first, so that nothing the destructor triggers finds it.
    std::unique_ptr<tk::TForm> doomed = std::move(*it);
    forms_.erase(it);
    doomed.reset();
}

void TApplication::DestroyAllForms()
{
    // The newest form goes first. The list is tested afresh each round, because a form's
    // destructor may itself destroy others.
    while (!forms_.empty())
        DestroyForm(*forms_.back());
}

void TApplication::FormReleased(tk::TForm& form) { DestroyForm(form); }

TApplication& Application()
{
    static TApplication application;
    return application;
}

}  // namespace host
