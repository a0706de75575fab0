// The calculation-control record operation GravaCtrlApurFat: brings the
// current client's control record on the server in line with its row.
#include <string>
#include <string_view>

#include "host/Consiste.h"
#include "host/Settings.h"
#include "screen/Cli_kvb17400.h"

namespace screen {

namespace {

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// Sets boInsert for one post of the screen's own and puts back what it was.
class InsertingScope {
public:
    InsertingScope() : previous_(boInsert) { boInsert = true; }
    ~InsertingScope() { boInsert = previous_; }
    InsertingScope(const InsertingScope&) = delete;
    InsertingScope& operator=(const InsertingScope&) = delete;

private:
    bool previous_;
};

}  // namespace

std::string TfrmApurFatGM::GravaCtrlApurFat(CtrlApurVariant variant)
{
    // The space bar reaches here with a date possibly still in the grid's
    // cell editor: it goes into the row first, as the confirm command does,
    // so that the checks and the server see the period the row will keep.
    if (variant == CtrlApurVariant::WriteBack)
        cdsClienFilial.UpdateRecord();
    tk::TField& cdFilial = cdsClienFilial.FieldByName("CDFILIAL");
    tk::TField& nrApuracFat = cdsClienFilial.FieldByName("NRAPURACFAT");
    const std::string client = cdsClienFilial.FieldByName("CDCLIENTE").AsString();
    const wire::TDateTime start = cdsClienFilial.FieldByName("DTINIAPUR").AsDateTime();
    const wire::TDateTime end = cdsClienFilial.FieldByName("DTFINAPUR").AsDateTime();

    const bool semControle = host::EmptyString(TrimBlanks(nrApuracFat.AsString()));
    const bool novoRegistro = semControle || (variant == CtrlApurVariant::Run && boInsere);

    if (!novoRegistro) {
        // The row's record is updated with its current period. Whatever the
        // server writes into the key is dropped here; the run takes the
        // number as the server left it.
        std::string controlBranch = cdFilial.AsString();
        std::string controlNumber = nrApuracFat.AsString();
        host::CheckResultServ(
            Server().ProUpdateCtrlApurFat(controlBranch, controlNumber, client, start, end, Branch()), true, 0);
        return variant == CtrlApurVariant::Run ? controlNumber : nrApuracFat.AsString();
    }

    if (variant == CtrlApurVariant::WriteBack && !boInsert) {
        // The period is checked before the record exists: a period refused
        // after the insert would leave a record on the server that the row
        // no longer points at once the user cancels, and the next attempt
        // would insert a second one for the same client.
        Vd_DataInicial(true);
        Vd_DataFinal(true);
    }

    const std::string proc = host::FiliProc();
    std::string controlNumber = Server().ProPrxApurFat(proc);
    host::CheckResultServ(Server().ProInsertCtrlApurFat(proc, controlNumber, client, start, end, Branch()), true, 0);

    if (variant == CtrlApurVariant::WriteBack) {
        // The record belongs to the processing branch; the screen branch went
        // to the server as the last argument only.
        cdsClienFilial.Edit();
        cdFilial.SetAsString(proc);
        nrApuracFat.SetAsString(controlNumber);
        InsertingScope checkedAlready;  // the period passed its checks above
        cdsClienFilial.Post();
    }
    return controlNumber;
}

}  // namespace screen
