#pragma once
// The search button: lists the rows of its data source under its title and
// writes the row the user picks into its associated edit.

#include <functional>
#include <string>

#include "toolkit/DataSet.h"
#include "toolkit/StdCtrls.h"

namespace host {

/// A speed button that searches. A click runs, in order:
///  1. OnBeforePesq(sender, canSearch): usually opens the data source's
///     table in its list mode; setting canSearch to false stops here;
///  2. the search presenter (host/Presenters.h) offers the table's rows
///     (the display texts of its visible fields, titled with their display
///     labels) under the button's title;
///  3. on a pick: the table's cursor moves to the picked row, the text of
///     the key field (KeyField, else the table's first field) goes into the
///     associated edit (its change event runs), then OnAfterPesq(sender).
/// A cancelled search writes nothing and runs no after-event. A table that
/// is closed after OnBeforePesq raises tk::Exception naming the title.
class TBtnPesquisa : public tk::TSpeedButton {
public:
    explicit TBtnPesquisa(tk::TComponent* owner = nullptr, std::string name = {});

    const std::string& Title() const { return title_; }
    void SetTitle(std::string title) { title_ = std::move(title); }
    tk::TCustomEdit* AssociatedEdit() const { return edit_; }
    void SetAssociatedEdit(tk::TCustomEdit* edit) { edit_ = edit; }
    tk::TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(tk::TDataSource* source) { dataSource_ = source; }
    /// The field written into the edit; "" for the table's first field.
    const std::string& KeyField() const { return keyField_; }
    void SetKeyField(std::string fieldName) { keyField_ = std::move(fieldName); }

    /// The click: the search described above (when enabled).
    void Click() override;
    /// Runs the search; true when the user picked a row.
    bool Pesquisar();

    std::function<void(tk::TObject& sender, bool& canSearch)> OnBeforePesq;
    std::function<void(tk::TObject& sender)> OnAfterPesq;

private:
    std::string title_;
    tk::TCustomEdit* edit_ = nullptr;
    tk::TDataSource* dataSource_ = nullptr;
    std::string keyField_;
};

}  // namespace host
