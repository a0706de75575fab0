#pragma once
// Queries on the host database: the connection objects of the host data
// module `dtmDBGeral` and the query component `TADOIBQuery`.
//
// The host database is an SQLite file named by the HostDatabase setting,
// opened read-only: the screens only ever look things up in it.
//
//     qryFilial.SQL().Add("SELECT F.CDFILIAL, F.NMFILIAL FROM FILIAL F");
//     qryFilial.SQL().Add("WHERE (F.CDFILIAL = :P_FILIAL OR :P_TFILIAL = 'T')");
//     qryFilial.Close();
//     qryFilial.ParamByName("P_FILIAL").SetAsString(code);
//     qryFilial.ParamByName("P_TFILIAL").SetAsString("");
//     qryFilial.Open();
//     if (qryFilial.IsEmpty()) ...

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/DataSet.h"
#include "wire/Value.h"

struct sqlite3;

namespace host {

/// The connection to the host database (`adcGeral`). It opens the file that
/// the HostDatabase setting names at the moment of opening, read-only, and
/// opens it again when the setting has changed since (a test or a front end
/// may point the host at another file).
class THostConnection {
public:
    explicit THostConnection(std::string name);
    ~THostConnection();
    THostConnection(const THostConnection&) = delete;
    THostConnection& operator=(const THostConnection&) = delete;

    const std::string& Name() const { return name_; }

    /// Opens the file read-only when it is not open yet or the setting now
    /// names another file. A missing or unreadable file raises tk::Exception
    /// naming it.
    void Open();
    void Close();
    bool Connected() const { return db_ != nullptr; }
    /// The file open now ("" when closed).
    const std::string& DatabaseFile() const { return file_; }

    /// The open handle, for the query component; opens first.
    sqlite3* Handle();

private:
    std::string name_;
    std::string file_;
    sqlite3* db_ = nullptr;
};

/// The database object of the data module (`dtbGeral`): names the
/// connection it works through.
class THostDatabase {
public:
    THostDatabase(std::string name, THostConnection& connection) : name_(std::move(name)), connection_(connection) {}
    const std::string& Name() const { return name_; }
    THostConnection& Connection() const { return connection_; }
    bool Connected() const { return connection_.Connected(); }

private:
    std::string name_;
    THostConnection& connection_;
};

/// The transaction object of the data module (`ibtGeral`). Queries run
/// without it (each statement reads one consistent state); a caller that
/// wants several reads from one state brackets them with
/// StartTransaction/Commit.
class THostTransaction {
public:
    THostTransaction(std::string name, THostDatabase& database) : name_(std::move(name)), database_(database) {}
    const std::string& Name() const { return name_; }
    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const { return active_; }

private:
    std::string name_;
    THostDatabase& database_;
    bool active_ = false;
};

/// The host data module: the connection objects every host query uses.
class TdtmDBGeral {
public:
    TdtmDBGeral();
    THostConnection adcGeral;
    THostDatabase dtbGeral;
    THostTransaction ibtGeral;
};

/// The process's host data module.
TdtmDBGeral& dtmDBGeral();

/// A named parameter of a query. A parameter without a value is an error
/// when the query opens; SetAsString("") is a value (the empty text), not
/// a null.
class TParam {
public:
    explicit TParam(std::string name) : name_(std::move(name)) {}
    const std::string& Name() const { return name_; }

    void SetAsString(const std::string& value) { value_ = value; assigned_ = true; }
    void SetAsInteger(std::int64_t value) { value_ = value; assigned_ = true; }
    void SetAsFloat(double value) { value_ = value; assigned_ = true; }
    /// Stores SQL NULL.
    void SetNull() { value_ = wire::Value{}; assigned_ = true; }
    /// Forgets the value: the query refuses to open until it is set again.
    void Clear() { value_ = wire::Value{}; assigned_ = false; }

    bool Assigned() const { return assigned_; }
    const wire::Value& Value() const { return value_; }
    std::string AsString() const;

private:
    std::string name_;
    wire::Value value_;
    bool assigned_ = false;
};

/// The text of a query, line by line.
class TSQLLines {
public:
    void Add(std::string line) { lines_.push_back(std::move(line)); }
    void Clear() { lines_.clear(); }
    int Count() const { return static_cast<int>(lines_.size()); }
    const std::string& operator[](int index) const { return lines_.at(static_cast<std::size_t>(index)); }
    /// The lines joined with '\n'.
    std::string Text() const;
    void SetText(std::string_view text);  ///< splits at line ends

private:
    std::vector<std::string> lines_;
};

/// A read-only query on the host database whose result is a table: a data
/// source can bind it, and fields declared on it (AddField) are checked when
/// it opens (a result without a declared column fails to open and leaves
/// the query closed).
///
/// Parameters are written in the text as `:NAME` (outside quoted text and
/// comments) and are always bound as SQLite parameters, never spliced into
/// the text, whatever characters their values hold. A name used twice in
/// the text is one parameter and binds at both places.
class TADOIBQuery : public tk::TClientDataSet {
public:
    /// Without a connection the query uses `dtmDBGeral().adcGeral`.
    explicit TADOIBQuery(std::string name = {}, THostConnection* connection = nullptr);

    TSQLLines& SQL() { return sql_; }
    const TSQLLines& SQL() const { return sql_; }

    void SetConnection(THostConnection* connection) { connection_ = connection; }
    THostConnection& Connection() const;

    /// The parameters of the current text, in order of first use. Values
    /// of names that stay in the text are kept when the text changes.
    std::vector<std::string> ParamNames();
    /// Raises tk::Exception when the text has no parameter of that name
    /// (names compare without regard to ASCII case).
    TParam& ParamByName(std::string_view name);

    /// Runs the text and loads its rows: the cursor is on the first row,
    /// after-open and after-scroll fire. SQL errors, a parameter without a
    /// value and a result that lacks a declared field raise (tk::Exception,
    /// tk::EDatabaseError) and leave the query closed.
    void Open();
    void SetActive(bool active) { active ? Open() : Close(); }

private:
    void SyncParams();

    TSQLLines sql_;
    THostConnection* connection_;
    std::string scannedText_;
    bool scanned_ = false;
    std::vector<TParam> params_;
};

namespace detail {
/// The parameter names of an SQL text, in order of first use, each once.
std::vector<std::string> ScanParamNames(std::string_view sql);
}  // namespace detail

}  // namespace host
