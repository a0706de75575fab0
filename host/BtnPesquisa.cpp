/*
 * Runs a row search from a button. Click checks that the button is enabled and calls Pesquisar,
 * which copies the visible fields of the rows as text, lets the search presenter choose one, then
 * moves the cursor and fills the edit. Calling Pesquisar directly skips the enabled check.
 * OnBeforePesq may open or swap the table, so the data source is read after it has run.
 */
#include "host/BtnPesquisa.h"

#include "host/Glyphs.h"
#include "host/Presenters.h"
#include "toolkit/Exceptions.h"

namespace host {

TBtnPesquisa::TBtnPesquisa(tk::TComponent* owner, std::string name) : tk::TSpeedButton(owner, std::move(name))
{
    SetGlyph(HostGlyph("pesquisar"));
    SetShowHint(true);
    SetBounds(0, 0, 21, 21);
}

void TBtnPesquisa::Click()
{
    if (!EnabledWithParents())
        return;
    Pesquisar();
}

bool TBtnPesquisa::Pesquisar()
{
    bool canSearch = true;
    if (OnBeforePesq)
        OnBeforePesq(*this, canSearch);
    if (!canSearch)
        return false;

    tk::TClientDataSet* dataSet = dataSource_ ? dataSource_->DataSet() : nullptr;
    if (!dataSet || !dataSet->Active())
        throw tk::Exception("Pesquisa " + title_ + ": a lista não está aberta");

    SearchRequest request;
    request.title = title_;
    std::vector<tk::TField*> shown;
    for (int i = 0; i < dataSet->FieldCount(); ++i) {
        tk::TField& field = dataSet->Field(i);
        if (field.Visible()) {
            shown.push_back(&field);
            request.columns.push_back(field.DisplayLabel());
        }
    }
    // Rows are read where they are, without moving the cursor: the search
    // must not run the table's scroll events for rows nobody picked.
    const int rowCount = dataSet->RecordCount();
    for (int recNo = 1; recNo <= rowCount; ++recNo) {
        tk::TClientDataSet::DrawRowScope row(*dataSet, recNo);
        std::vector<std::string> texts;
        for (tk::TField* field : shown)
            texts.push_back(field->DisplayText());
        request.rows.push_back(std::move(texts));
    }
    request.currentRow = dataSet->RecNo() - 1;

    const auto picked = SearchPresenter().ChooseRow(request);
    // An index outside 0 to rowCount - 1 counts as a cancel, leaving the cursor and the edit as
    // they were.
    if (!picked || *picked < 0 || *picked >= rowCount)
        return false;

    // Rows count from 0 and records from 1, so row 2 is record 3. The move comes first because the
    // key is read from the current record.
    dataSet->SetRecNo(*picked + 1);
    if (edit_) {
        tk::TField& key = keyField_.empty() ? dataSet->Field(0) : dataSet->FieldByName(keyField_);
        edit_->SetText(key.AsString());
    }
    if (OnAfterPesq)
        OnAfterPesq(*this);
    return true;
}

}  // namespace host
