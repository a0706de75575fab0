#pragma once
// The business of the object "KVB17400.rdmApurFatGM": clients of a branch,
// calculation-control records, purchase invoices and the two calculations,
// over the store. It implements the same interface the screen calls through
// its connection, so tests (and the dispatcher) call it in-process.
//
// Every "Get" reads; every other method is one write transaction. A refusal
// is a ServerResult failure with a message for the clerk (for the two drawing
// methods a wire::ServerError), and leaves the store as it was.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <string>

#include "server/ServedObject.h"
#include "server/Store.h"
#include "wire/Methods.h"
#include "wire/ServerObject.h"

namespace server {

/// A request the business turns down, with the clerk's message.
class Refusal : public wire::ServerError {
public:
    using wire::ServerError::ServerError;
};

/// Calculation amounts, in cents and basis points.
struct Tariff {
    std::int64_t feeCents = 15000;        ///< per calculated client: 150,00
    std::int64_t invoiceBasisPoints = 200;  ///< 2 % of the counted invoices' total (mixed management)
};

/// The percentage part of an amount: total × basisPoints / 10000, rounded
/// half away from zero to the cent, in integer arithmetic.
std::int64_t PercentOf(std::int64_t totalCents, std::int64_t basisPoints);

class RdmApurFatGM : public ServedObject {
public:
    explicit RdmApurFatGM(Store& store, Tariff tariff = {});

    /// Timestamp written with reservations and calculations (UTC ISO 8601);
    /// replaceable for tests.
    std::function<std::string()> Now;

    // The methods of wire/Methods.def, and the packet methods encoded: their
    // rows written into the wire encoding as they are read (what the
    // dispatcher sends), the same rows with no wire::DataPacket in between.
#define SERVER_METHOD_Packet(Name, ...) \
    ::wire::ServerResult Name(WIRE_PARAMS(__VA_ARGS__)) override; \
    std::optional<EncodedResult> Name##Encoded(WIRE_PARAMS(__VA_ARGS__)) override;
#define SERVER_METHOD_Text(Name, ...) std::string Name(WIRE_PARAMS(__VA_ARGS__)) override;
#define SERVER_METHOD_Status(Name, ...) ::wire::ServerResult Name(WIRE_PARAMS(__VA_ARGS__)) override;
#define SERVER_METHOD(Name, Reply, Effect, ...) SERVER_METHOD_##Reply(Name, __VA_ARGS__)
#include "wire/Methods.def"
#undef SERVER_METHOD
#undef SERVER_METHOD_Packet
#undef SERVER_METHOD_Text
#undef SERVER_METHOD_Status

private:
    template <class Sink>
    auto ReadFiliFatur(const std::string& branch);
    template <class Sink>
    auto ReadLatestRecord(const std::string& client, const std::string& branch, bool lockedOnly);
    template <class Sink>
    auto ReadApurCliente(const std::string& client, const std::string& branch);
    template <class Sink>
    auto ReadParamFilial(const std::string& branch);
    template <class Sink>
    auto ReadClienFilial(const std::string& branch, const std::string& proc);
    template <class Sink>
    auto ReadNotaFiscal(const std::string& branch, const std::string& cdEmprAtac, wire::TDateTime start,
                        wire::TDateTime end, const std::string& cdFilial, const std::string& nrApuracFat);

    struct Record;
    std::optional<Record> FindRecord(const std::string& number);
    std::optional<std::string> OpenRecordOf(const std::string& client, const std::string& branch);
    void RequireClient(const std::string& client);
    /// Refuses a period of the client at the screen branch that starts on
    /// or before the end of the client's latest locked record there.
    void RequireAfterLocked(const std::string& client, const std::string& branch, double start);
    /// InsertRecord and LockWithCalculation run their transaction's last
    /// statement (Statement::RunLast): the transaction's Commit follows.
    void InsertRecord(const std::string& number, const std::string& ctrlBranch, const std::string& client,
                      double start, double end, const std::string& branch);
    std::string Draw(const std::string& sequence, const std::string& proc, int kind);
    void LockWithCalculation(const Record& rec, const char* kind, const std::string& branch, const std::string& proc,
                             double start, double end, const std::string& lanc, const std::string& flag,
                             std::int64_t count, std::int64_t totalCents, std::int64_t percentCents);
    void ApplyDeltaRow(const wire::Delta& delta, const wire::DeltaRow& row);
    /// The CDEMPRATAC of a branch's parameters ("" when it has none, as the
    /// screen asks for the invoices then).
    std::string EmprAtacOf(const std::string& branch);

    Store& store_;
    Tariff tariff_;
};

/// The clerk's message for a store failure that was not a refusal: what
/// happened and whether anything was recorded, never the store's address or
/// the driver's text (those go to the server's log, standard error).
std::string StoreFailureMessage(const sql::Error& e);

/// Text validation used by the business and the demo generator: trailing
/// blanks dropped, length checked in characters. Throws Refusal.
std::string CheckedText(const std::string& value, const char* name, std::size_t maxChars, bool required);
/// The same for an argument of the method table (its label, width and
/// whether it is required).
std::string CheckedText(const std::string& value, const wire::ArgSpec& arg);
/// Date validation: finite, 0 (no value) or between 01/01/1900 and
/// 31/12/9998. Throws Refusal.
double CheckedDate(double value, const char* name);
double CheckedDate(double value, const wire::ArgSpec& arg);
/// Control numbers and other codes compare without trailing blanks.
std::string TrimRight(std::string_view s);

}  // namespace server
