#pragma once
// The in-memory table the screen keeps its working data in: fields, a cursor,
// states, events, an index, a change log and the links that bind it to
// controls. It behaves like the classic data-aware in-memory tables; the exact
// event sequences are written down in docs/ARCHITECTURE.md (from
// docs/arch/toolkit-data.md).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "wire/Packet.h"
#include "toolkit/Exceptions.h"
#include "toolkit/Format.h"
#include "wire/Value.h"

namespace tk {

class TClientDataSet;
class TDataSource;

enum class DataSetState { Inactive, Browse, Edit, Insert };
const char* DataSetStateName(DataSetState state);  // "closed", "browse", "edit", "insert"

/// A column of a TClientDataSet. Reads and writes go to the table's active
/// row: the cursor row, or the row a grid is drawing (see DrawRowScope).
class TField {
public:
    TField(TClientDataSet& owner, std::string name, wire::FieldKind kind, int size, int index);
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    const std::string& FieldName() const { return name_; }
    wire::FieldKind Kind() const { return kind_; }
    int Size() const { return size_; }
    bool FixedLength() const { return kind_ == wire::FieldKind::FixedString; }
    int Index() const { return index_; }  ///< position among the table's fields
    TClientDataSet& DataSet() const { return owner_; }

    // Settings.
    const std::string& DisplayLabel() const;  ///< the field name when none was set
    void SetDisplayLabel(std::string label) { displayLabel_ = std::move(label); }
    int DisplayWidth() const;                  ///< the size when none was set
    void SetDisplayWidth(int width) { displayWidth_ = width; }
    const std::string& EditMask() const { return editMask_; }
    void SetEditMask(std::string mask) { editMask_ = std::move(mask); }
    const std::string& DisplayFormat() const { return displayFormat_; }
    void SetDisplayFormat(std::string format) { displayFormat_ = std::move(format); }
    bool Visible() const { return visible_; }
    void SetVisible(bool visible) { visible_ = visible; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool Required() const { return required_; }
    void SetRequired(bool required) { required_ = required; }
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }

    // Values of the active row. A field without value reads as "" / 0.
    bool IsNull() const;
    /// The value, read out of the table's column storage: the reference
    /// holds until this field is read again.
    const wire::Value& AsValue() const;
    std::string AsString() const;
    wire::TDateTime AsDateTime() const;
    double AsFloat() const;
    std::int64_t AsInteger() const;
    bool AsBoolean() const;

    /// Writes put the table into edit when it is in browse (like the classic
    /// tables, writing requires edit or insert; a write in browse calls
    /// Edit() first). Storing the value the field already holds stores
    /// nothing, notifies nobody and does not start an edit. After a new value
    /// is stored the links hear RecordChanged, then OnChange runs. A string
    /// longer than the field's size (in characters) and a value of the wrong
    /// kind raise EDatabaseError and change nothing; so does a write to a
    /// read-only field. Under a DrawRowScope a write that CanWriteDrawRow()
    /// refuses is ignored.
    void SetValue(wire::Value value);
    void SetAsString(const std::string& text);  ///< "" stores no value
    void SetAsDateTime(wire::TDateTime value);         ///< 0 stores no value
    void SetAsFloat(double value);
    void SetAsInteger(std::int64_t value);
    void SetAsBoolean(bool value);
    void Clear();

    /// The text shown in a cell: OnGetText with displayText = true when set,
    /// otherwise the value formatted (DisplayFormat for numbers, dd/mm/yyyy
    /// for dates, EditMask applied for strings that have one).
    std::string DisplayText() const;
    /// The text offered for editing: OnGetText with displayText = false when
    /// set, otherwise the plain text of the value.
    std::string Text() const;
    /// Typed text: OnSetText when set, otherwise parsed by kind and stored.
    void SetText(const std::string& text);

    // Events; public members, wired by the form that owns the table.
    std::function<void(TField&)> OnChange;
    std::function<void(TField&, std::string& text, bool displayText)> OnGetText;
    std::function<void(TField&, const std::string& text)> OnSetText;

private:
    TClientDataSet& owner_;
    std::string name_;
    wire::FieldKind kind_;
    int size_;
    int index_;
    std::string displayLabel_;
    int displayWidth_ = 0;
    std::string editMask_;
    std::string displayFormat_;
    bool visible_ = true;
    bool readOnly_ = false;
    bool required_ = false;
    int tag_ = 0;
};

/// What a data link hears. Every notification goes to every link of every
/// data source bound to the table, except while its controls are disabled.
enum class DataEvent {
    ActiveChanged,   ///< opened or closed
    DataSetChanged,  ///< rows replaced, a refresh, the outermost EnableControls
    RecordChanged,   ///< a field of the current row changed (field given)
    Scrolled,        ///< the cursor moved to another row
    StateChanged,    ///< the state changed
    UpdateRecord,    ///< a post is about to store the row: bound controls hand
                     ///< over the edits they still hold (a grid's cell editor)
};

/// Something bound to a data source: a grid, a data-aware text, a navigator.
class TDataLink {
public:
    virtual ~TDataLink();
    virtual void DataEventReceived(DataEvent event, TField* field) = 0;

    /// Binds the link (nullptr unbinds). The link is not notified: it reads
    /// the table's state itself when it attaches.
    void SetDataSource(TDataSource* source);
    TDataSource* DataSource() const { return source_; }
    TClientDataSet* DataSet() const;

private:
    TDataSource* source_ = nullptr;
};

/// Binds a table to controls; fires OnStateChange when the table's state
/// changes (not while the table's controls are disabled; the outermost
/// EnableControls fires it once when the state differs from before).
class TDataSource {
public:
    explicit TDataSource(std::string name = {});
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    const std::string& Name() const { return name_; }
    TClientDataSet* DataSet() const { return dataSet_; }
    /// Binds the source to a table (nullptr unbinds); its links then hear
    /// ActiveChanged. A table unbinds its sources when it is destroyed.
    void SetDataSet(TClientDataSet* dataSet);
    DataSetState State() const;  ///< Inactive when no table is bound

    std::function<void(TDataSource&)> OnStateChange;
    /// After the links heard DataSetChanged, Scrolled or RecordChanged (the
    /// field, or nullptr for the whole row).
    std::function<void(TDataSource&, TField*)> OnDataChange;

    // Used by TDataLink and TClientDataSet.
    void AddLink(TDataLink* link);
    void RemoveLink(TDataLink* link);
    void Notify(DataEvent event, TField* field);

private:
    std::string name_;
    TClientDataSet* dataSet_ = nullptr;
    std::vector<TDataLink*> links_;
};

/// Refused operations and misuse raise this, with a clear message. It is a
/// tk::Exception, so the user-input doors show it like any other failure.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

class TClientDataSet {
public:
    explicit TClientDataSet(std::string name = {});
    ~TClientDataSet();
    TClientDataSet(const TClientDataSet&) = delete;
    TClientDataSet& operator=(const TClientDataSet&) = delete;

    const std::string& Name() const { return name_; }

    // Declared fields, in order. A table without declared fields takes its
    // columns from the first packet it loads.
    TField& AddField(std::string name, wire::FieldKind kind, int size = 0);
    TField& FieldByName(std::string_view name);  ///< raises EDatabaseError when missing
    TField* FindField(std::string_view name);
    int FieldCount() const;
    TField& Field(int index);

    /// Replaces the rows by the packet's rows, opens the table, puts the
    /// cursor on the first row and fires AfterOpen, then AfterScroll. A
    /// packet that lacks a declared column, or holds a value that does not
    /// fit its field (kind, size in characters), fails with EDatabaseError
    /// and leaves the table exactly as it was. Extra columns are kept unread
    /// (they travel in the delta). "" strings and 0 dates load as no value.
    /// A reload drops a row in edit without cancel events.
    void LoadFromPacket(const wire::DataPacket& packet);
    /// The same from a packet the table may take apart: a row whose values
    /// all load as they are becomes the table's row without a copy (a reply
    /// decoded once is the table's storage).
    void LoadFromPacket(wire::DataPacket&& packet);
    void Close();
    bool Active() const { return state_ != DataSetState::Inactive; }
    DataSetState State() const { return state_; }

    bool IsEmpty() const;      ///< a closed table counts as empty
    int RecordCount() const;   ///< 0 when closed

    // Cursor, in index order. Every cursor operation first posts a row in
    // edit when a field was written (an equal value counts) and cancels it
    // otherwise (also when it does not move). On a closed table they raise EDatabaseError.
    void First();
    void Next();
    void Prior();
    void Last();
    /// Moves by `distance` rows, stopping at either end (which sets Eof/Bof).
    void MoveBy(int distance);
    /// Moves to the row at display position recNo (1-based).
    void SetRecNo(int recNo);
    int RecNo() const;   ///< 1-based display position; 0 when empty or closed
    bool Eof() const;
    bool Bof() const;

    /// Puts the cursor row into edit; a row already in edit stays in it; on
    /// an empty table it is Insert() (a before-insert handler may refuse by
    /// raising, which leaves the table in browse and goes on to the caller).
    void Edit();
    /// A blank row at the cursor (Append: after the last row), in insert.
    void Insert();
    void Append();
    /// Stores the row in edit: OnBeforePost (may raise: the row stays in
    /// edit), required fields, the change log, the index, OnAfterPost.
    /// Nothing happens in browse.
    void Post();
    /// Discards the row's pending changes: OnBeforeCancel, OnAfterCancel.
    /// Nothing happens in browse.
    void Cancel();
    /// Deletes the cursor row: OnBeforeDelete, OnAfterDelete, OnAfterScroll.
    void Delete();
    /// A field of the row in edit was written, with a new value or the one
    /// it held: the post logs the row, and the delta carries the column.
    bool Modified() const;
    /// Asks the bound controls to hand over the edits they still hold (a
    /// grid's cell editor) into the row in edit. Post does it by itself; a
    /// check that reads the row before posting calls it first.
    void UpdateRecord();  ///< a field of the row in edit changed
    /// Display position of the row in edit (1-based), 0 in browse. It is the
    /// cursor row except after a draw-time edit (see DrawRowScope).
    int EditRecNo() const;

    // Index: rows kept ordered by one field at all times while open; packet
    // order among equal keys.
    enum class IndexOrder { Ascending, Descending };
    void AddIndex(std::string name, std::string fieldName, IndexOrder order);
    void SetIndexName(std::string name);
    const std::string& IndexName() const { return indexName_; }

    // Change log.
    void SetKeyFields(std::vector<std::string> fieldNames);
    const std::vector<std::string>& KeyFields() const;
    int ChangeCount() const;
    wire::Delta GetDelta() const;
    void MergeChangeLog();  ///< accepts the pending changes; ChangeCount() is 0 after
    /// Whether posts and deletes are kept in the change log (on by default).
    /// A table whose changes never travel as a delta turns it off and saves
    /// keeping every changed row's accepted values. Turning it off accepts
    /// what is pending.
    bool LogChanges() const;
    void SetLogChanges(bool on);

    // Bound controls. The calls nest; the outermost EnableControls sends one
    // DataSetChanged to the links.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }
    /// Tells the links to read everything again (DataSetChanged); silent
    /// while the controls are disabled.
    void Refresh();

    /// Separators and date layout for the fields' texts; starts as
    /// DefaultFormatSettings().
    const FormatSettings& GetFormatSettings() const;
    void SetFormatSettings(FormatSettings settings);

    /// Remote provider name (declared, never used to fetch).
    const std::string& ProviderName() const { return providerName_; }
    void SetProviderName(std::string name) { providerName_ = std::move(name); }

    // Events; public members, detachable at any time.
    std::function<void(TClientDataSet&)> OnBeforeInsert;
    std::function<void(TClientDataSet&)> OnAfterInsert;
    std::function<void(TClientDataSet&)> OnBeforeEdit;
    std::function<void(TClientDataSet&)> OnAfterEdit;
    std::function<void(TClientDataSet&)> OnBeforePost;
    std::function<void(TClientDataSet&)> OnAfterPost;
    std::function<void(TClientDataSet&)> OnBeforeCancel;
    std::function<void(TClientDataSet&)> OnAfterCancel;
    std::function<void(TClientDataSet&)> OnBeforeDelete;
    std::function<void(TClientDataSet&)> OnAfterDelete;
    std::function<void(TClientDataSet&)> OnAfterOpen;
    std::function<void(TClientDataSet&)> OnBeforeClose;
    std::function<void(TClientDataSet&)> OnAfterScroll;

    /// While a grid draws a row, field access reads (and, see the rules in
    /// docs/ARCHITECTURE.md, writes) that row without moving the cursor or
    /// firing scroll events. A draw-time write (Edit() and field writes under
    /// the scope) applies when the table is in browse, and the drawn row then
    /// becomes the row in edit while the cursor stays where it is (the next
    /// Post, Cancel or cursor operation settles that row, without a scroll),
    /// or when the drawn row already is the row in edit. Otherwise it is
    /// ignored; CanWriteDrawRow() tells which case holds. The scope also
    /// holds inside a row event's handler (a grid repainted while a
    /// before-post handler shows a box): the drawn row is read, not the
    /// event's row.
    class DrawRowScope {
    public:
        DrawRowScope(TClientDataSet& dataSet, int recNo);
        ~DrawRowScope();
        DrawRowScope(const DrawRowScope&) = delete;
        DrawRowScope& operator=(const DrawRowScope&) = delete;
    private:
        TClientDataSet& dataSet_;
        int previous_;
        std::uint32_t previousEventRow_;
    };

    /// Whether a field write would apply now: always outside a draw scope;
    /// under one, when the table is in browse or the drawn row is the row
    /// in edit.
    bool CanWriteDrawRow() const;
    /// The display position a grid is drawing (0 outside a DrawRowScope).
    int DrawRecNo() const;

    // Used by data sources.
    void AddDataSource(TDataSource* source);
    void RemoveDataSource(TDataSource* source);

private:
    /// LoadFromPacket; `owned` is the same packet when its rows may be taken.
    void Load(const wire::DataPacket& packet, wire::DataPacket* owned);
    friend class TField;
    struct Impl;
    std::string name_;
    std::string indexName_;
    std::string providerName_;
    DataSetState state_ = DataSetState::Inactive;
    int disableCount_ = 0;
    std::unique_ptr<Impl> impl_;
};

/// Disables a table's bound controls for a scope; enables them on every path.
class ControlsDisabled {
public:
    explicit ControlsDisabled(TClientDataSet& dataSet) : dataSet_(dataSet) { dataSet_.DisableControls(); }
    ~ControlsDisabled() { dataSet_.EnableControls(); }
    ControlsDisabled(const ControlsDisabled&) = delete;
    ControlsDisabled& operator=(const ControlsDisabled&) = delete;
private:
    TClientDataSet& dataSet_;
};

}  // namespace tk
