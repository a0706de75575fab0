// Fields of a TClientDataSet: settings, typed reads and writes, texts.

#include <cmath>

#include "toolkit/DataSet.h"
#include "toolkit/DataSetImpl.h"
#include "toolkit/DateTime.h"
#include "toolkit/EditMask.h"
#include "toolkit/Utf8.h"

namespace tk {

namespace {

// Reads and writes a field's value in the forms callers want, over the few value types a table
// stores. Reads start at AsValue, which resolves the active row, and each typed read converts what
// it finds, with a null giving 0, false or empty text. The typed writes first convert to suit the
// field's kind and then go through SetValue, which normalizes the value, puts the row in edit,
// stores into the edit buffer and only then notifies. DisplayText, Text and SetText let an
// attached handler replace the built-in conversion.
bool IsStringKind(wire::FieldKind kind) { return kind == wire::FieldKind::String || kind == wire::FieldKind::FixedString; }

// Strips only the space character, so tabs and line breaks stay. The result is a view into the
// caller's text and is valid only as long as that text.
std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

// Each kind's branch either returns with `v` in the type the field stores or throws through
// `refuse`. Text is never parsed here and numbers are never turned into text, so the typed setters
// must convert before they call SetValue.
void TClientDataSet::Impl::Normalize(wire::Value& v, const TField& field, std::size_t row) const
{
    auto where = [&] {
        return Who() + "field '" + field.FieldName() + "'" + (row == 0 ? std::string{} : " in row " + std::to_string(row));
    };
    auto refuse = [&] {
        auto withArticle = [](const std::string& word) {
            return (std::string("aeiou").find(word[0]) != std::string::npos ? "an " : "a ") + word;
        };
        throw EDatabaseError(where() + ": " + withArticle(detail::ValueKindName(v)) + " value does not fit " +
                             withArticle(FieldKindName(field.Kind())) + " field");
    };
    // A null fits every kind, which is what lets Clear work on any field.
    if (wire::IsNull(v)) return;
    switch (field.Kind()) {
    case wire::FieldKind::String:
    case wire::FieldKind::FixedString: {
        auto text = std::get_if<std::string>(&v);
        // `refuse` throws, so `text` is not null below this line.
        if (!text) refuse();
        if (text->empty()) {
            v = wire::Value{};
            return;
        }
        // A size of 0 means no limit. UTF-8 never has more characters than bytes, so only a text
        // with too many bytes needs counting: "ação" is 6 bytes but 4 characters and fits a size
        // of 5.
        if (field.Size() > 0 && text->size() > static_cast<std::size_t>(field.Size())) {
            // Bytes above the size may still be few enough characters.
            std::size_t length = Utf8Length(*text);
            if (length > static_cast<std::size_t>(field.Size()))
                throw EDatabaseError(where() + ": '" + *text + "' has " + std::to_string(length) +
                                     " characters, more than the field's size of " + std::to_string(field.Size()));
        }
        return;
    }
    case wire::FieldKind::DateTime:
    case wire::FieldKind::Float: {
        double d = 0;
        if (auto p = std::get_if<double>(&v))
            d = *p;
        else if (auto i = std::get_if<std::int64_t>(&v))
            d = static_cast<double>(*i);
        else
            refuse();
        // Only dates treat 0 as null; a Float field keeps its 0. An integer given to either kind
        // is stored as a double.
        if (field.Kind() == wire::FieldKind::DateTime && d == 0)
            v = wire::Value{};  // 0 is "no date"
        else if (!std::holds_alternative<double>(v))
            v = d;
        return;
    }
    case wire::FieldKind::Integer: {
        if (std::holds_alternative<std::int64_t>(v)) return;
        // Accepts whole numbers only: 3.0 becomes 3, while 3.5 is refused. The bound keeps the
        // cast inside the 64-bit range and stops infinities; NaN fails the comparison with itself.
        if (auto p = std::get_if<double>(&v); p && std::trunc(*p) == *p && std::fabs(*p) < 9.2e18) {
            v = static_cast<std::int64_t>(*p);
            return;
        }
        refuse();
        return;
    }
    case wire::FieldKind::Boolean:
        if (std::holds_alternative<bool>(v)) return;
        refuse();
        return;
    }
    refuse();
}

TField::TField(TClientDataSet& owner, std::string name, wire::FieldKind kind, int size, int index)
    : owner_(owner), name_(std::move(name)), kind_(kind), size_(size), index_(index)
{
}

const std::string& TField::DisplayLabel() const { return displayLabel_.empty() ? name_ : displayLabel_; }

// An explicit width wins, then the field's size, then a default by kind; 5 is the length of
// "False".
int TField::DisplayWidth() const
{
    if (displayWidth_ > 0) return displayWidth_;
    if (size_ > 0) return size_;
    switch (kind_) {
    case wire::FieldKind::Boolean: return 5;
    case wire::FieldKind::DateTime: return 10;
    default: return 10;
    }
}

bool TField::IsNull() const { return wire::IsNull(AsValue()); }

// The reference may point at the column's scratch cell or its edit buffer slot, so a later read or
// write of the same column can change it. Copy the value to keep it.
const wire::Value& TField::AsValue() const { return owner_.impl_->ValueAt(index_); }

std::string TField::AsString() const
{
    const wire::Value& v = AsValue();
    const FormatSettings& settings = owner_.impl_->settings;
    switch (v.index()) {
    case 0: return {};
    case 1: return std::get<std::string>(v);
    case 2:
        // Dates and floats are both held as doubles, so the field's kind decides how the number is
        // written.
        if (kind_ == wire::FieldKind::DateTime) return DateTimeToStr(std::get<double>(v), settings);
        return FloatToStr(std::get<double>(v), settings);
    case 3: return std::to_string(std::get<std::int64_t>(v));
    default: return std::get<bool>(v) ? "True" : "False";
    }
}

wire::TDateTime TField::AsDateTime() const
{
    const wire::Value& v = AsValue();
    switch (v.index()) {
    case 0: return 0;
    case 1: return StrToDateTime(std::get<std::string>(v), owner_.impl_->settings);
    case 2: return std::get<double>(v);
    case 3: return static_cast<double>(std::get<std::int64_t>(v));
    default: throw EDatabaseError(owner_.impl_->Who() + "field '" + name_ + "' cannot be read as a date");
    }
}

double TField::AsFloat() const
{
    const wire::Value& v = AsValue();
    switch (v.index()) {
    case 0: return 0;
    case 1: return StrToFloat(std::get<std::string>(v), owner_.impl_->settings);
    case 2: return std::get<double>(v);
    case 3: return static_cast<double>(std::get<std::int64_t>(v));
    default: return std::get<bool>(v) ? 1 : 0;
    }
}

std::int64_t TField::AsInteger() const
{
    const wire::Value& v = AsValue();
    switch (v.index()) {
    case 0: return 0;
    case 1: return StrToInt(std::get<std::string>(v));
    // Rounds halves away from zero: 2.5 reads as 3 and -2.5 as -3.
    case 2: return std::llround(std::get<double>(v));
    case 3: return std::get<std::int64_t>(v);
    default: return std::get<bool>(v) ? 1 : 0;
    }
}

bool TField::AsBoolean() const
{
    const wire::Value& v = AsValue();
    switch (v.index()) {
    case 0: return false;
    case 1: {
        const auto& s = std::get<std::string>(v);
        // The match is exact, with no trimming, and any other text reads as false without an
        // error.
        return s == "S" || s == "True" || s == "true" || s == "1";
    }
    case 2: return std::get<double>(v) != 0;
    case 3: return std::get<std::int64_t>(v) != 0;
    default: return std::get<bool>(v);
    }
}

void TField::SetValue(wire::Value value)
{
    TClientDataSet& ds = owner_;
    auto& im = *ds.impl_;
    im.CheckActive();
    if (readOnly_) throw EDatabaseError(im.Who() + "field '" + name_ + "' cannot be modified");
    // A draw-time write that waits for a later paint is ignored (outside a
    // draw scope every write applies).
    if (im.drawRecNo != 0 && im.eventRec == detail::kNoRow && !ds.CanWriteDrawRow()) return;
    // Checked before the table goes into edit: a refused value changes nothing.
    im.Normalize(value, *this, 0);
    // An edit open on another row does not count: the write must land in the active row, which a
    // draw or an event can redirect.
    if (!im.Editing() || im.editRec != im.ActiveRecord()) {
        // Outside an edit of this row, the value it already holds starts no
        // edit: nothing stored, nobody told.
        if (detail::SameValue(AsValue(), value)) return;
        ds.Edit();
        // WriteEdit stores into whichever row is in edit, so the write is dropped if Edit did not
        // leave this row in edit.
        if (!im.Editing() || im.editRec != im.ActiveRecord()) return;
    }
    // In an edit every write counts, equal or not: the row is modified, its
    // post logs it and the delta carries the column. Only a new value is
    // told to the bound controls and the change handler.
    const bool same = detail::SameValue(im.EditValue(index_), value);
    im.WriteEdit(index_, std::move(value));
    im.modified = true;
    if (same) return;
    // The value is already stored and the row marked modified, so listeners read the new state;
    // bound controls hear before OnChange.
    im.Notify(DataEvent::RecordChanged, this);
    if (OnChange) {
        auto handler = OnChange;  // a copy: the handler may detach itself
        handler(*this);
    }
}

void TField::SetAsString(const std::string& text)
{
    const FormatSettings& settings = owner_.impl_->settings;
    // String fields keep the text with its blanks; "  " is stored as it is, while for other kinds
    // it clears the field.
    if (IsStringKind(kind_)) {
        SetValue(text.empty() ? wire::Value{} : wire::Value{text});
        return;
    }
    if (TrimBlanks(text).empty()) {
        SetValue(wire::Value{});
        return;
    }
    switch (kind_) {
    case wire::FieldKind::DateTime: SetValue(StrToDateTime(text, settings)); break;
    case wire::FieldKind::Float: SetValue(StrToFloat(text, settings)); break;
    case wire::FieldKind::Integer: SetValue(StrToInt(text)); break;
    case wire::FieldKind::Boolean: {
        // Only this kind is matched on the trimmed text, and case matters: " True " is accepted,
        // "TRUE" raises EConvertError.
        auto t = TrimBlanks(text);
        if (t == "True" || t == "true" || t == "S" || t == "1")
            SetValue(true);
        else if (t == "False" || t == "false" || t == "N" || t == "0")
            SetValue(false);
        else
            throw EConvertError("'" + text + "' is not a valid boolean value");
        break;
    }
    default: break;
    }
}

void TField::SetAsDateTime(wire::TDateTime value)
{
    // Reverses AsDateTime, which reads null as 0; this clears the field whatever its kind.
    if (value == 0) {
        SetValue(wire::Value{});
        return;
    }
    switch (kind_) {
    case wire::FieldKind::String:
    case wire::FieldKind::FixedString: SetValue(DateToStr(value, owner_.impl_->settings)); break;
    // Drops the fraction instead of rounding: 45000.75 is stored as 45000.
    case wire::FieldKind::Integer: SetValue(static_cast<std::int64_t>(std::trunc(value))); break;
    // A Boolean field also lands here, and Normalize refuses the double.
    default: SetValue(value); break;
    }
}

void TField::SetAsFloat(double value)
{
    if (IsStringKind(kind_)) {
        SetValue(FloatToStr(value, owner_.impl_->settings));
    } else if (kind_ == wire::FieldKind::Boolean) {
        SetValue(value != 0);
    } else if (kind_ == wire::FieldKind::Integer) {
        // Rounded first because Normalize refuses a fraction: 2.5 is stored as 3.
        SetValue(static_cast<std::int64_t>(std::llround(value)));
    } else {
        SetValue(value);
    }
}

void TField::SetAsInteger(std::int64_t value)
{
    if (IsStringKind(kind_)) {
        SetValue(std::to_string(value));
    } else if (kind_ == wire::FieldKind::Boolean) {
        SetValue(value != 0);
    } else {
        // Normalize widens the integer for Float and DateTime fields, so 7 becomes 7.0 and a 0
        // date becomes null.
        SetValue(value);
    }
}

// Strings get the spellings AsBoolean recognizes, so the value reads back unchanged. Numeric kinds
// get 1 or 0, and in a DateTime field that 0 ends up as null.
void TField::SetAsBoolean(bool value)
{
    if (IsStringKind(kind_))
        SetValue(std::string(value ? "True" : "False"));
    else if (kind_ == wire::FieldKind::Boolean)
        SetValue(value);
    else
        SetValue(std::int64_t{value ? 1 : 0});
}

void TField::Clear() { SetValue(wire::Value{}); }

std::string TField::DisplayText() const
{
    // The handler is asked even when the value is null, and its text is returned as it leaves it.
    // The `true` asks for display text; Text passes `false`.
    if (OnGetText) {
        auto handler = OnGetText;  // a copy: the handler may detach itself
        std::string text;
        handler(const_cast<TField&>(*this), text, true);
        return text;
    }
    const wire::Value& v = AsValue();
    // Must come before the mask step, where std::get would throw on a null.
    if (wire::IsNull(v)) return {};
    const FormatSettings& settings = owner_.impl_->settings;
    if (!displayFormat_.empty()) {
        // The format applies to Float and integer values only; a date skips it and falls through
        // to AsString.
        if (auto d = std::get_if<double>(&v); d && kind_ == wire::FieldKind::Float) return FormatFloat(displayFormat_, *d, settings);
        if (auto i = std::get_if<std::int64_t>(&v)) return FormatInteger(displayFormat_, *i, settings);
    }
    if (!editMask_.empty() && IsStringKind(kind_))
        return FormatMaskText(editMask_, std::get<std::string>(v), settings);
    return AsString();
}

// Ignores the display format and the edit mask, unlike DisplayText.
std::string TField::Text() const
{
    if (OnGetText) {
        auto handler = OnGetText;  // a copy: the handler may detach itself
        std::string text;
        handler(const_cast<TField&>(*this), text, false);
        return text;
    }
    return AsString();
}

void TField::SetText(const std::string& text)
{
    // The handler replaces the write entirely: nothing is stored unless it sets the field itself.
    if (OnSetText) {
        auto handler = OnSetText;  // a copy: the handler may detach itself
        handler(*this, text);
        return;
    }
    SetAsString(text);
}

}  // namespace tk
