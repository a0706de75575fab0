// A stand-in screen module for the shell's loader tests: IniProc creates
// one small form through the host's application object and shows it; a
// second call brings the same form to the front.
#include "host/Application.h"
#include "toolkit/Forms.h"
#include "toolkit/StdCtrls.h"

namespace {

class TfrmTeste : public tk::TForm {
public:
    explicit TfrmTeste(tk::TComponent* owner) : tk::TForm(owner, "frmTeste")
    {
        SetFormStyle(tk::TFormStyle::MDIChild);
        SetCaption("Tela de Teste");
        SetBounds(40, 30, 300, 200);
        lblTeste.SetParent(this);
        lblTeste.SetBounds(10, 10, 120, 13);
        lblTeste.SetCaption("Olá");
        OnClose = [](tk::TObject&, tk::TCloseAction& action) { action = tk::TCloseAction::caFree; };
    }
    ~TfrmTeste() override { NotifyDestroyed(); }
    tk::TLabel lblTeste{this, "lblTeste"};
};

TfrmTeste* instance = nullptr;
int openCount = 0;

}  // namespace

extern "C" __attribute__((visibility("default"))) void IniProc()
{
    ++openCount;
    if (!instance || !host::Application().Owns(*instance))
        instance = &host::Application().CreateForm<TfrmTeste>();
    instance->Show();
}

extern "C" __attribute__((visibility("default"))) int ShellTestOpenCount() { return openCount; }
