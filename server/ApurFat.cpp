/*
 * Answers the billing screen's requests against the store: it lists clients, control records and
 * invoices, draws numbers, writes control records, attaches invoices to them and calculates them.
 * A public method hands a lambda to Guarded or GuardedText, which runs it with retries; the lambda
 * checks its arguments first, then works on the shared store_. Lists are read by templates that
 * fill either a packet or the encoded reply, through one of two sinks. A control record starts as
 * a number from Draw, becomes a row through ProInsertCtrlApurFat or ProUpdateCtrlApurFat, and is
 * closed by LockWithCalculation, after which its period and its invoices are refused further
 * changes. Writes check and change rows inside one transaction, and by-reference arguments are
 * assigned only after its commit.
 */
#include "server/ApurFat.h"

#include "server/Journal.h"
#include "server/Metrics.h"
#include "wire/Methods.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <limits>

namespace server {

using wire::ServerResult;
namespace A = wire::args;

namespace {

// Day numbers count from 30/12/1899 as 0, so 2 is 01/01/1900. The limit is exclusive: 2958465.99,
// late on the last day of the year 9999, still lies below it.
constexpr double kMaxDate = 2958466.0;  // 01/01/10000: dates lie below it
constexpr double kFirstPeriodDay = 2.0;        // 01/01/1900
constexpr double kLastPeriodDay = 2958100.0;   // 31/12/9998
constexpr const char* kNotaTab = "Abra novamente a aba de notas de entrada.";

// Counts code points, not bytes, by skipping UTF-8 continuation bytes (binary 10xxxxxx): "São"
// takes four bytes and counts 3. The count is right only for well-formed text, so both callers run
// ValidUtf8 beforehand.
std::size_t CharCount(std::string_view s)
{
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

// Counts the failure, logs its detail and picks the clerk's message by the kind of error. InDoubt
// is the one kind whose message does not say that nothing was saved: the connection fell during
// the commit, so the work may be in the store and repeating it blindly could do it twice.
std::string StoreFailureMessage(const sql::Error& e)
{
    Metrics::Global().StoreError();
    CountStoreFailure(e.GetKind());
    // The detail (the store's address, the driver's text) is for the
    // operator: the server's log keeps it, the clerk's box never shows it.
    std::cerr << "apurfat-server: banco de dados: " << e.what() << std::endl;
    switch (e.GetKind()) {
    case sql::Error::Kind::Conflict:
        return "O servidor não conseguiu gravar a operação sem conflito com outras simultâneas (" +
               std::to_string(kStoreAttempts) + " tentativas); nada foi gravado. Tente novamente.";
    case sql::Error::Kind::Unavailable:
        return "O banco de dados do servidor está indisponível; nada foi gravado. Tente novamente em instantes.";
    case sql::Error::Kind::NoAnswer:
        return "O banco de dados do servidor não respondeu a tempo; nada foi gravado. Tente novamente em instantes.";
    case sql::Error::Kind::Busy:
        return "O servidor está ocupado: nenhuma conexão com o banco de dados ficou livre a tempo; nada foi gravado. "
               "Tente novamente em instantes.";
    case sql::Error::Kind::InDoubt:
        return "A conexão com o banco de dados do servidor caiu ao confirmar a operação, que pode ter sido gravada. "
               "Carregue a filial novamente antes de repeti-la.";
    // Failure leaves the switch for the general message below, which also serves a kind without a
    // case of its own.
    case sql::Error::Kind::Failure: break;
    }
    return "Erro no banco de dados do servidor; nada foi gravado. O registro do servidor tem o detalhe.";
}

namespace {

std::string StoreMessage(const sql::Error& e) { return StoreFailureMessage(e); }

// Runs a method body, turning refusals and store failures into a failure
// reply. A body is one whole transaction (its arguments checked again, its
// references assigned only after its commit), so a transient store failure
// runs it again.
template <class F>
auto Guarded(F&& body) -> decltype(body())
{
    using R = decltype(body());
    // R is the body's own result type, so one wrapper serves both ServerResult and EncodedResult;
    // each has to offer Failure(text). Exceptions other than Refusal and sql::Error pass through
    // to the caller.
    try {
        // The body may run several times, so it has to build its working values from the arguments
        // on each run. A by-reference argument changed before the commit would feed the second run
        // a value the first one had put there.
        return WithRetries(body);
    } catch (const Refusal& e) {
        return R::Failure(e.what());
    } catch (const sql::Error& e) {
        return R::Failure(StoreMessage(e));
    }
}

// The variant for methods that return a bare string and so have no failure reply to fill in. A
// store failure leaves as wire::ServerError with the clerk's message; a Refusal is not caught here
// and reaches the caller as it is.
template <class F>
std::string GuardedText(F&& body)
{
    try {
        return WithRetries(body);
    } catch (const sql::Error& e) {
        throw wire::ServerError(StoreMessage(e));
    }
}

// Lower and upper day bounds of a period; invoice dates are whole days. An
// open end (0) is bound as the lowest or highest double, so the filter is
// always the range "dtentrsaid >= ?3 AND dtentrsaid < ?4", which the index
// nota_periodo (cdfilial, cdempratac, dtentrsaid) serves in every case.
void BindPeriod(sql::Statement& st, int startIdx, int endIdx, double start, double end)
{
    // Rounding the start down takes in the whole first day: 45000.75 is bound as 45000.
    st.Bind(startIdx, start == 0.0 ? std::numeric_limits<double>::lowest() : std::floor(start));
    // The upper bound is exclusive and lies one day after the end, so the last day counts in full:
    // an end of 45030 or 45030.5 is bound as 45031, and an invoice dated 45030 is inside the
    // period.
    st.Bind(endIdx, end == 0.0 ? std::numeric_limits<double>::max() : std::floor(end) + 1.0);
}

// The invoice-entry number of a GM calculation is drawn with this kind.
constexpr int kLancKindGesMinte = 3;

// A record is worked on from its own screen branch only.
template <class Record>
void RequireRecordBranch(const Record& rec, const std::string& branch)
{
    // Compares with the branch of the screen the record was made on (cdfilialtela), not with its
    // ctrlBranch, which may differ. Callers run it inside their transaction, right after
    // FindRecord.
    if (rec.screenBranch != branch)
        throw Refusal("O controle de apuração " + rec.number + " pertence à filial " + rec.screenBranch +
                      ", não à filial " + branch + ".");
}

// A calculation needs both ends, although 0 is a valid "not given" date elsewhere. Only whole days
// are compared, so a period of a single day passes even when the end carries an earlier time of
// day than the start.
void RequireCalcPeriod(double start, double end)
{
    if (start == 0.0) throw Refusal("Data inicial da apuração deve ser informada.");
    if (end == 0.0) throw Refusal("Data final da apuração deve ser informada.");
    if (std::floor(end) < std::floor(start))
        throw Refusal("Data final da apuração deve ser maior ou igual à data inicial.");
}

// "dd/mm/yyyy" of a day number (days since 30/12/1899), for the clerk's messages.
std::string DateText(double value)
{
    using namespace std::chrono;
    // Rounds down to the day and lets the calendar types do the conversion: 2 gives 01/01/1900 and
    // 45000 gives 15/03/2023. The value must be a finite day number within the calendar's range,
    // which CheckedDate ensures for the dates that come as arguments.
    const year_month_day d{sys_days{year{1899} / December / day{30}} + days{static_cast<long>(std::floor(value))}};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u/%02u/%04d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                  static_cast<int>(d.year()));
    return buf;
}

// A control record's period never ends before it starts; compared by whole
// days, and only when both dates are given (an open end is checked by the
// calculation, which needs one).
void RequireEndNotBeforeStart(double start, double end)
{
    // With start 45010.9 and end 45010.1 both round down to 45010 and the period passes; with end
    // 45009 it is refused.
    if (start == 0.0 || end == 0.0 || std::floor(end) >= std::floor(start)) return;
    throw Refusal("Data final da apuração (" + DateText(end) + ") deve ser maior ou igual à data inicial (" +
                  DateText(start) + ").");
}

// Reads one cell of a change packet as text. Null becomes the empty string, so null and "" compare
// as equal in the conflict checks of ApplyDeltaRow. A value that is neither null nor a string is
// refused, with the column named in the message.
std::string ValueText(const wire::Value& v, const std::string& column)
{
    if (wire::IsNull(v)) return {};
    if (const auto* s = std::get_if<std::string>(&v)) {
        bool control = false;
        // Control characters, including the null character and DEL, are refused along with
        // malformed UTF-8, so neither can reach a key lookup, a stored mark or a message.
        for (unsigned char c : *s) control |= c < 0x20 || c == 0x7f;
        if (control || !ValidUtf8(*s))
            throw Refusal("Valor inválido na coluna " + column + " do pacote de alterações: texto malformado.");
        // Trailing spaces are dropped so that a value padded to its column's width equals the
        // unpadded one in the store.
        return TrimRight(*s);
    }
    throw Refusal("Valor inválido na coluna " + column + " do pacote de alterações.");
}

}  // namespace

// Removes trailing spaces only; tabs and leading spaces stay. A text of nothing but spaces becomes
// empty, which CheckedText then treats as not given.
std::string TrimRight(std::string_view s)
{
    auto end = s.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

// Returns the argument trimmed and checked, or throws a Refusal naming it. The order matters:
// UTF-8 is verified before the loop decodes it and before the characters are counted. An empty
// value passes unless it is required. Callers must go on with the returned text, since the
// argument itself may still carry trailing spaces.
std::string CheckedText(const std::string& value, const char* name, std::size_t maxChars, bool required)
{
    std::string v = TrimRight(value);
    if (v.find('\0') != std::string::npos)
        throw Refusal(std::string("Parâmetro \"") + name + "\" inválido: contém caractere nulo.");
    if (!ValidUtf8(v)) throw Refusal(std::string("Parâmetro \"") + name + "\" inválido: texto UTF-8 malformado.");
    // Every text argument is a code: letters (accented Latin ones too) and digits only.
    for (std::size_t i = 0; i < v.size();) {
        // Steps by whole characters. The text is already known to be well-formed, so a two-byte
        // character has its second byte at i + 1 and the read stays within the string.
        const std::size_t len = Utf8Length(v, i);
        char32_t cp = static_cast<unsigned char>(v[i]);
        // Joins five bits of the lead byte with six of the next: "É" is C3 89, which gives (3 <<
        // 6) | 9 = 0xC9. Longer sequences are not decoded; their lead byte is above the ASCII
        // letters and len is not 2, so the test below refuses them.
        if (len == 2) cp = ((cp & 0x1F) << 6) | (static_cast<unsigned char>(v[i + 1]) & 0x3F);
        // The two-byte range 0xC0 to 0x17F holds the accented Latin letters; 0xD7 and 0xF7 are cut
        // out of it because they are the multiplication and division signs.
        const bool letterOrDigit = (cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') ||
                                   (len == 2 && cp >= 0xC0 && cp <= 0x17F && cp != 0xD7 && cp != 0xF7);
        if (!letterOrDigit)
            throw Refusal(std::string("Parâmetro \"") + name + "\" inválido: só admite letras e dígitos.");
        i += len;
    }
    // The limit is in characters, so accented letters do not use up the width twice.
    if (CharCount(v) > maxChars)
        throw Refusal(std::string("Parâmetro \"") + name + "\" inválido: excede " + std::to_string(maxChars) +
                      (maxChars == 1 ? " caractere." : " caracteres."));
    if (required && v.empty()) throw Refusal(std::string("Parâmetro \"") + name + "\" deve ser informado.");
    return v;
}

std::string CheckedText(const std::string& value, const wire::ArgSpec& arg)
{
    // The label is copied into a string to get a null-terminated text for the message; that
    // temporary lives until the call has returned.
    return CheckedText(value, std::string(arg.label).c_str(), arg.width, arg.required);
}

double CheckedDate(double value, const wire::ArgSpec& arg) { return CheckedDate(value, std::string(arg.label).c_str()); }

// Accepts 0 as "not given" and otherwise a day within the period limits. The value comes back
// unchanged, time of day included, so whoever compares or binds it has to round it down.
double CheckedDate(double value, const char* name)
{
    // The finite test comes first because NaN makes both comparisons false and would slip through
    // them.
    if (!std::isfinite(value) || value < 0.0 || value >= kMaxDate)
        throw Refusal(std::string("Parâmetro \"") + name + "\" inválido: data fora do intervalo.");
    // A period's dates: a last day of 31/12/9999 would leave the next
    // period no start to begin on.
    if (value != 0.0 && (std::floor(value) < kFirstPeriodDay || std::floor(value) > kLastPeriodDay))
        throw Refusal(std::string("Parâmetro \"") + name +
                      "\" inválido: a data deve estar entre 01/01/1900 e 31/12/9998.");
    return value;
}

// Takes a share in basis points (10000 is the whole) of an amount in cents, with integers only,
// rounding halves away from zero. The product total * bp has to fit in 64 bits.
std::int64_t PercentOf(std::int64_t total, std::int64_t bp)
{
    const std::int64_t p = total * bp;
    // Division truncates toward zero and the remainder keeps the sign of p, hence the two tests.
    // 12345 at 150 gives 1851750, so q = 185, r = 1750 and the result is 185; 333 at 150 gives q =
    // 4, r = 9950 and so 5; -100 at 50 gives q = 0, r = -5000 and so -1.
    const std::int64_t q = p / 10000, r = p % 10000;
    if (r >= 5000) return q + 1;
    if (r <= -5000) return q - 1;
    return q;
}

// A control record as FindRecord read it; it does not follow later changes to the row. ctrlBranch
// comes from cdfilial and screenBranch from cdfilialtela, and the two are not interchangeable.
// locked is "S" once the record has been calculated. A start or end of 0 is treated as open.
// FindRecord fills the fields by position, so their order must match its column list.
struct RdmApurFatGM::Record {
    std::string number, ctrlBranch, client, screenBranch, locked;
    double start = 0, end = 0;
};

// Now is a replaceable clock that starts as UtcTimestamp; it stamps the number reservations and
// the calculations.
RdmApurFatGM::RdmApurFatGM(Store& store, Tariff tariff) : Now(UtcTimestamp), store_(store), tariff_(tariff) {}

// ---- reads ---------------------------------------------------------------

// The client list and the invoice list are read into a sink: a
// wire::DataPacket for the in-process interface, or the wire encoding for the
// dispatcher (rows go from the statement straight into the reply bytes).
namespace {

// Builds the reply as a packet in memory. The reader calls Row() before the cells of a row, then
// one cell call per column in the declared order, as cells are only appended and carry no column
// name. Result() moves the packet out, so it is called once, at the end.
class BuildSink {
public:
    explicit BuildSink(std::vector<wire::PacketColumn> columns) { packet_.columns = std::move(columns); }
    void Row()
    {
        // The pointer is taken afresh for every row: adding a row may move the earlier ones in
        // memory, which leaves an older pointer dangling.
        row_ = &packet_.rows.emplace_back();
        row_->reserve(packet_.columns.size());
    }
    void Text(std::string_view s) { row_->emplace_back(std::in_place_index<1>, s); }
    void Null() { row_->emplace_back(); }
    void Float(double d) { row_->emplace_back(d); }
    ServerResult Result() { return ServerResult::Packet(std::move(packet_)); }

private:
    wire::DataPacket packet_;
    std::vector<wire::Value>* row_ = nullptr;
};

// Offers the same calls as BuildSink but writes straight into the encoder, so a long list is never
// held as separate values. The two must keep the same interface, because the readers are templates
// over either.
class EncodeSink {
public:
    explicit EncodeSink(const std::vector<wire::PacketColumn>& columns) : encoder_(columns) {}
    void Row() { encoder_.BeginRow(); }
    void Text(std::string_view s) { encoder_.Text(s); }
    void Null() { encoder_.Null(); }
    void Float(double d) { encoder_.Float(d); }
    EncodedResult Result() { return EncodedResult{true, {}, encoder_.Finish()}; }

private:
    protocol::PacketEncoder encoder_;
};

template <class Sink>
void DateCell(Sink& sink, const sql::Statement& st, int col)
{
    // Keeps a missing date apart from day 0: a null cell goes out as null instead of as a number.
    if (st.IsNull(col)) sink.Null();
    else sink.Float(st.Real(col));
}

// The declared columns of each method's reply, as the sinks take them.
const std::vector<wire::PacketColumn>& Columns(wire::Method method)
{
    // Built once, on the first call, and shared from then on; the language makes the
    // initialisation of a local static thread-safe. The array is indexed by the method's id, so
    // every id has to be below kMethodCount.
    static const auto all = [] {
        std::array<std::vector<wire::PacketColumn>, wire::kMethodCount> columns;
        for (const auto& m : wire::Methods()) columns[static_cast<std::size_t>(m.id)] = wire::ReplyColumns(m.id);
        return columns;
    }();
    return all[static_cast<std::size_t>(method)];
}

}  // namespace

// The return type is deduced, so each Read template has to be defined above the methods that call
// it.
template <class Sink>
auto RdmApurFatGM::ReadClienFilial(const std::string& branchArg, const std::string& procArg)
{
    const auto branch = CheckedText(branchArg, A::GetClienFilial::branch);
    // Checked so that a malformed value is refused, but the result is not used: the list depends
    // on the branch alone.
    CheckedText(procArg, A::GetClienFilial::proc);
    // Both statements see the same state of the store.
    ReadTransaction tx(store_);
    // The branch's "G" clients (a service with a product without parameters),
    // sorted: one pass over them alongside the list, no lookup per client.
    std::vector<std::string> gClients;
    {
        // Its own block ends this statement before the list's statement is opened.
        sql::Statement g(store_.Db(),
                         // From the few products without parameters to their services (CROSS JOIN
                         // keeps that order; the planner would start from the branch's clients).
                         "SELECT s.cdcliente FROM produto p CROSS JOIN servico_cliente s CROSS JOIN cliente c"
                         " WHERE p.idparametrizado = 'N' AND s.cdproduto = p.cdproduto"
                         " AND c.cdcliente = s.cdcliente AND c.cdfilial = ?1");
        g.Bind(1, branch);
        while (g.Step()) gClients.emplace_back(g.TextView(0));
    }
    // Byte order, as the list's ORDER BY (BINARY collation); repeats do no harm.
    std::sort(gClients.begin(), gClients.end());
    // Read from the covering index cliente_lista, in code order.
    sql::Statement st(store_.Db(),
                      "SELECT cdcliente, nrinsjurclie, nmrazsocclie, idtpijurclie, idclienprin"
                      " FROM cliente WHERE cdfilial = ?1 ORDER BY cdcliente");
    st.Bind(1, branch);
    Sink sink(Columns(wire::Method::GetClienFilial));
    // Position in gClients, which only moves forward. With clients A1, A2, A3 and gClients A2, A2:
    // A1 finds A2 ahead and gets "N"; A2 matches and gets "G"; at A3 both entries are skipped and
    // it gets "N". This works only while both sides are in the same byte order.
    std::size_t g = 0;
    while (st.Step()) {
        const auto code = st.TextView(0);
        while (g < gClients.size() && std::string_view(gClients[g]) < code) ++g;
        const bool isG = g < gClients.size() && gClients[g] == code;
        // The cells below follow the reply's declared column order, and columns without a stored
        // value are filled with null or empty text. Leaving one out would shift every later cell
        // into the wrong column.
        sink.Row();
        sink.Text(code);
        sink.Text(st.TextView(1));
        sink.Text(st.TextView(2));
        sink.Null();
        sink.Null();
        // A client that can be marked starts as "N", since marks are not kept in the store; "G"
        // tells the screen that the client cannot be marked.
        sink.Text(isG ? "G" : "N");
        sink.Text(st.TextView(3));
        sink.Text({});
        sink.Text({});
        sink.Text(st.TextView(4));
        sink.Text({});
    }
    return sink.Result();
}

ServerResult RdmApurFatGM::GetClienFilial(const std::string& branch, const std::string& proc)
{
    // The in-process form of the list. It shares its reader with the encoded form below, so a
    // change to the query or the cells reaches both.
    return Guarded([&] { return ReadClienFilial<BuildSink>(branch, proc); });
}

std::optional<EncodedResult> RdmApurFatGM::GetClienFilialEncoded(const std::string& branch, const std::string& proc)
{
    // The optional always holds a value here: a refusal or a store failure is also an
    // EncodedResult, made by its Failure.
    return Guarded([&] { return ReadClienFilial<EncodeSink>(branch, proc); });
}

namespace {

}  // namespace

template <class Sink>
auto RdmApurFatGM::ReadFiliFatur(const std::string& branchArg)
{
    const auto branch = CheckedText(branchArg, A::GetFiliFatur::branch);
    // The reply says whether the branch is listed in filial_fatur: its own code comes back in a
    // row, or there are no rows. An unknown branch is therefore an empty list and not an error.
    sql::Statement st(store_.Db(), "SELECT cdfilial FROM filial_fatur WHERE cdfilial = ?1");
    st.Bind(1, branch);
    Sink sink(Columns(wire::Method::GetFiliFatur));
    while (st.Step()) {
        sink.Row();
        sink.Text(st.TextView(0));
    }
    return sink.Result();
}

ServerResult RdmApurFatGM::GetFiliFatur(const std::string& branch)
{
    return Guarded([&] { return ReadFiliFatur<BuildSink>(branch); });
}

std::optional<EncodedResult> RdmApurFatGM::GetFiliFaturEncoded(const std::string& branch)
{
    return Guarded([&] { return ReadFiliFatur<EncodeSink>(branch); });
}

// The client's latest record at the screen branch (GetDtApuracao), or its
// latest calculated one (GetDtApurBloq, whose columns come in another order).
template <class Sink>
auto RdmApurFatGM::ReadLatestRecord(const std::string& clientArg, const std::string& branchArg, bool lockedOnly)
{
    // The argument rules of GetDtApuracao serve both methods, so the two have to accept the same
    // client and branch codes.
    const auto client = CheckedText(clientArg, A::GetDtApuracao::client);
    const auto branch = CheckedText(branchArg, A::GetDtApuracao::branch);
    sql::Statement st(store_.Db(),
                      lockedOnly ? "SELECT dtiniapurac, dtfimapurac, idbloqueado, cdfilial, nrapuracfat FROM ctrl_apurfat"
                                   " WHERE cdcliente = ?1 AND cdfilialtela = ?2 AND idbloqueado = 'S'"
                                   " ORDER BY nrordem DESC LIMIT 1"
                                 : "SELECT dtiniapurac, dtfimapurac, idbloqueado, nrapuracfat, cdfilial FROM ctrl_apurfat"
                                   " WHERE cdcliente = ?1 AND cdfilialtela = ?2 ORDER BY nrordem DESC LIMIT 1");
    st.Bind(1, client).Bind(2, branch);
    // The last two columns are swapped between the two queries, so the column set has to be chosen
    // by the same flag as the SQL. Otherwise the number and the branch would change places under
    // their headings.
    Sink sink(Columns(lockedOnly ? wire::Method::GetDtApurBloq : wire::Method::GetDtApuracao));
    // At most one row is sent, and none when the client has no such record. "Latest" means the
    // highest nrordem, the order of insertion, and not the latest period.
    if (st.Step()) {
        sink.Row();
        DateCell(sink, st, 0);
        DateCell(sink, st, 1);
        for (int c = 2; c < 5; ++c) sink.Text(st.TextView(c));
    }
    return sink.Result();
}

ServerResult RdmApurFatGM::GetDtApuracao(const std::string& client, const std::string& branch)
{
    return Guarded([&] { return ReadLatestRecord<BuildSink>(client, branch, false); });
}

std::optional<EncodedResult> RdmApurFatGM::GetDtApuracaoEncoded(const std::string& client, const std::string& branch)
{
    return Guarded([&] { return ReadLatestRecord<EncodeSink>(client, branch, false); });
}

ServerResult RdmApurFatGM::GetDtApurBloq(const std::string& client, const std::string& branch)
{
    return Guarded([&] { return ReadLatestRecord<BuildSink>(client, branch, true); });
}

std::optional<EncodedResult> RdmApurFatGM::GetDtApurBloqEncoded(const std::string& client, const std::string& branch)
{
    return Guarded([&] { return ReadLatestRecord<EncodeSink>(client, branch, true); });
}

template <class Sink>
auto RdmApurFatGM::ReadApurCliente(const std::string& clientArg, const std::string& branchArg)
{
    const auto client = CheckedText(clientArg, A::GetApurCliente::client);
    const auto branch = CheckedText(branchArg, A::GetApurCliente::branch);
    sql::Statement st(store_.Db(),
                      "SELECT dtiniapurac FROM apuracao WHERE cdcliente = ?1 AND cdfilial = ?2 ORDER BY nrapuracao");
    st.Bind(1, client).Bind(2, branch);
    Sink sink(Columns(wire::Method::GetApurCliente));
    while (st.Step()) {
        sink.Row();
        DateCell(sink, st, 0);
    }
    return sink.Result();
}

ServerResult RdmApurFatGM::GetApurCliente(const std::string& client, const std::string& branch)
{
    return Guarded([&] { return ReadApurCliente<BuildSink>(client, branch); });
}

std::optional<EncodedResult> RdmApurFatGM::GetApurClienteEncoded(const std::string& client, const std::string& branch)
{
    return Guarded([&] { return ReadApurCliente<EncodeSink>(client, branch); });
}

template <class Sink>
auto RdmApurFatGM::ReadParamFilial(const std::string& branchArg)
{
    const auto branch = CheckedText(branchArg, A::GetParamFilial::branch);
    // Gives the branch's CDEMPRATAC, the code that ties invoices to it in the invoice queries;
    // there are no rows when the branch has no parameters.
    sql::Statement st(store_.Db(), "SELECT cdempratac FROM param_filial WHERE cdfilial = ?1");
    st.Bind(1, branch);
    Sink sink(Columns(wire::Method::GetParamFilial));
    while (st.Step()) {
        sink.Row();
        sink.Text(st.TextView(0));
    }
    return sink.Result();
}

ServerResult RdmApurFatGM::GetParamFilial(const std::string& branch)
{
    return Guarded([&] { return ReadParamFilial<BuildSink>(branch); });
}

std::optional<EncodedResult> RdmApurFatGM::GetParamFilialEncoded(const std::string& branch)
{
    return Guarded([&] { return ReadParamFilial<EncodeSink>(branch); });
}

template <class Sink>
auto RdmApurFatGM::ReadNotaFiscal(const std::string& branchArg, const std::string& emprArg, wire::TDateTime start,
                                  wire::TDateTime end, const std::string& cdFilialArg, const std::string& nrArg)
{
    // Lists the branch's invoices in the period that are free or already belong to the given
    // control record. Either end of the period may be 0 for open, and an end before the start
    // gives an empty list, as their order is not checked here. cdFilial is only checked and does
    // not narrow the list.
    const auto branch = CheckedText(branchArg, A::GetNotaFiscal::branch);
    const auto empr = CheckedText(emprArg, A::GetNotaFiscal::cdEmprAtac);
    CheckedDate(start, A::GetNotaFiscal::start);
    CheckedDate(end, A::GetNotaFiscal::end);
    CheckedText(cdFilialArg, A::GetNotaFiscal::cdFilial);
    const auto nr = CheckedText(nrArg, A::GetNotaFiscal::nrApuracFat);
#define NOTA_FISCAL_LIST(ATTACHED)                                                                         \
    "SELECT cdfiliapfatu, nrapfatutnf, cdfilirece, nrlanctonf, dtentrsaid, dtemissao,"                      \
    " cdserieentr, nrnotafisc, vrnotafisc, cdfilial, idtpijurforn, nrinsjurforn,"                          \
    " nmrazsocforn, nrmrdpapur FROM nota_fiscal"                                                           \
    " WHERE cdfilial = ?1 AND cdempratac = ?2 AND dtentrsaid >= ?3 AND dtentrsaid < ?4"                    \
    " AND " ATTACHED " ORDER BY dtentrsaid, cdfilirece, nrlanctonf"
    sql::Statement st(store_.Db(),
                      // On SQLite the unary plus keeps the planner off nota_apuracao
                      // (every unattached invoice of the store) for the attachment
                      // test; PostgreSQL has no such operator on text, nor needs it.
                      sql::PerDialect{NOTA_FISCAL_LIST("(+nrapfatutnf = '' OR +nrapfatutnf = ?5)"),
                                      NOTA_FISCAL_LIST("(nrapfatutnf = '' OR nrapfatutnf = ?5)")});
#undef NOTA_FISCAL_LIST
    // With an empty control number both halves of the attachment test ask for '', so only free
    // invoices are listed.
    st.Bind(1, branch).Bind(2, empr).Bind(5, nr);
    BindPeriod(st, 3, 4, start, end);
    Sink sink(Columns(wire::Method::GetNotaFiscal));
    while (st.Step()) {
        sink.Row();
        for (int c = 0; c < 4; ++c) sink.Text(st.TextView(c));
        DateCell(sink, st, 4);
        DateCell(sink, st, 5);
        sink.Text(st.TextView(6));
        sink.Text(st.TextView(7));
        // Exact cents become the float the screen's field declares only here.
        sink.Float(static_cast<double>(st.Int(8)) / 100.0);
        for (int c = 9; c < 14; ++c) sink.Text(st.TextView(c));
    }
    return sink.Result();
}

ServerResult RdmApurFatGM::GetNotaFiscal(const std::string& branch, const std::string& cdEmprAtac, wire::TDateTime start,
                                         wire::TDateTime end, const std::string& cdFilial, const std::string& nr)
{
    return Guarded([&] { return ReadNotaFiscal<BuildSink>(branch, cdEmprAtac, start, end, cdFilial, nr); });
}

std::optional<EncodedResult> RdmApurFatGM::GetNotaFiscalEncoded(const std::string& branch,
                                                                const std::string& cdEmprAtac, wire::TDateTime start,
                                                                wire::TDateTime end, const std::string& cdFilial,
                                                                const std::string& nr)
{
    return Guarded([&] { return ReadNotaFiscal<EncodeSink>(branch, cdEmprAtac, start, end, cdFilial, nr); });
}

// ---- numbers -------------------------------------------------------------

// A counter gives out numbers up to ten digits.
constexpr std::int64_t kLastNumber = 9'999'999'999LL;

// Draws the next number of a counter, reserves it in a table and returns it as ten digits: 42
// becomes "0000000042". Kind 0 reserves a control number in nr_apuracfat; any other kind reserves
// an entry number in lanc_nfaf under that kind. The reservation is what InsertRecord and
// ProApurac_GesMinte look for later, so a number that was not drawn here is refused there.
std::string RdmApurFatGM::Draw(const std::string& sequence, const std::string& proc, int kind)
{
    if (store_.Dialect() == sql::Dialect::Postgres) {
        // One statement in one round trip: the number from the counter's
        // sequence (no lock kept until commit) and its reservation, committed
        // together. A draw whose answer is lost leaves at most a gap, so it
        // is run again like any transient failure.
        sql::Statement st(store_.Db(),
                          kind == 0 ? "WITH n AS (SELECT apurfat_proximo(?1) AS v)"
                                      " INSERT INTO nr_apuracfat (nrapuracfat, cdfiliproc, dtreserva)"
                                      " SELECT lpad(v::TEXT, 10, '0'), ?2, ?3 FROM n WHERE v <= 9999999999"
                                      " RETURNING nrapuracfat"
                                    : "WITH n AS (SELECT apurfat_proximo(?1) AS v)"
                                      " INSERT INTO lanc_nfaf (cdfiliproc, idtipo, nrlancnfaf, dtreserva)"
                                      " SELECT ?2, ?4, lpad(v::TEXT, 10, '0'), ?3 FROM n WHERE v <= 9999999999"
                                      " RETURNING nrlancnfaf");
        st.Bind(1, sequence).Bind(2, proc).Bind(3, Now());
        // Only the second statement has a fourth parameter.
        if (kind != 0) st.Bind(4, kind);
        // The WHERE lets no row through above ten digits, so no row means that the counter has run
        // out. Without that filter lpad would cut an eleven-digit number down to ten and produce a
        // wrong one.
        if (!st.Step()) throw Refusal("A sequência " + sequence + " esgotou seus números.");
        std::string number = st.Text(0);
        st.Run();
        return number;
    }
    // The counter's step and the reservation commit together, so a number is never reserved twice
    // and a failed draw leaves no reservation behind.
    WriteTransaction tx(store_, sql::Connection::TxMode::Counter);
    // The first draw creates the counter at 1; later ones add 1 to the stored value. Doing it in
    // one statement leaves no gap between reading and writing the counter.
    sql::Statement up(store_.Db(),
                      "INSERT INTO sequencia (nmsequencia, nrultimo) VALUES (?1, 1)"
                      " ON CONFLICT (nmsequencia) DO UPDATE SET nrultimo = sequencia.nrultimo + 1 RETURNING nrultimo");
    up.Bind(1, sequence);
    if (!up.Step()) throw sql::Error("sequência " + sequence + " não retornou valor", 0);
    const std::int64_t value = up.Int(0);
    // Ends the statement before the commit: SQLite refuses to commit while a write statement is
    // still in progress.
    up.Reset();
    // Thrown before the commit, so neither the counter's step nor a reservation is kept.
    if (value > kLastNumber) throw Refusal("A sequência " + sequence + " esgotou seus números.");
    char buf[32];
    std::snprintf(buf, sizeof buf, "%010lld", static_cast<long long>(value));
    const std::string number = buf;
    if (kind == 0) {
        sql::Statement ins(store_.Db(), "INSERT INTO nr_apuracfat (nrapuracfat, cdfiliproc, dtreserva) VALUES (?1, ?2, ?3)");
        ins.Bind(1, number).Bind(2, proc).Bind(3, Now()).Run();
    } else {
        // The parameters are numbered differently from the PostgreSQL statement above: here ?2 is
        // the kind and ?4 the time of reservation.
        sql::Statement ins(store_.Db(),
                           "INSERT INTO lanc_nfaf (cdfiliproc, idtipo, nrlancnfaf, dtreserva) VALUES (?1, ?2, ?3, ?4)");
        ins.Bind(1, proc).Bind(2, kind).Bind(3, number).Bind(4, Now()).Run();
    }
    tx.Commit();
    return number;
}

std::string RdmApurFatGM::ProPrxApurFat(const std::string& procArg)
{
    return GuardedText([&] {
        const auto proc = CheckedText(procArg, A::ProPrxApurFat::proc);
        // One counter serves every branch, so control numbers are unique across the whole store.
        return Draw("APURFAT", proc, 0);
    });
}

std::string RdmApurFatGM::ProPrxLancNFAF(const std::string& procArg, int kind)
{
    return GuardedText([&] {
        const auto proc = CheckedText(procArg, A::ProPrxLancNFAF::proc);
        // Kind 0 has to be kept out, because Draw takes it to mean a control number and would
        // reserve in the other table.
        if (kind < 1 || kind > 99) throw Refusal("Parâmetro \"tipo\" inválido: deve estar entre 1 e 99.");
        // Each pair of proc and kind has a counter of its own: proc "01" with kind 3 draws from
        // "LANCNFAF/01/3". The same number can thus occur under two procs, which is why later
        // lookups also compare cdfiliproc.
        return Draw("LANCNFAF/" + proc + "/" + std::to_string(kind), proc, kind);
    });
}

// ---- control records -----------------------------------------------------

std::optional<RdmApurFatGM::Record> RdmApurFatGM::FindRecord(const std::string& number)
{
    // Looks a record up by its number alone. Callers have to compare the client and the branch
    // themselves, and they call it inside their write transaction, so that the decision and the
    // change rest on the same state.
    sql::Statement st(store_.Db(),
                      "SELECT nrapuracfat, cdfilial, cdcliente, cdfilialtela, idbloqueado, dtiniapurac, dtfimapurac"
                      " FROM ctrl_apurfat WHERE nrapuracfat = ?1");
    st.Bind(1, number);
    if (!st.Step()) return std::nullopt;
    return Record{st.Text(0), st.Text(1), st.Text(2), st.Text(3), st.Text(4), st.Date(5), st.Date(6)};
}

std::optional<std::string> RdmApurFatGM::OpenRecordOf(const std::string& client, const std::string& branch)
{
    // Finds the client's uncalculated record at this screen branch. There is meant to be at most
    // one: both methods that insert a record ask here first.
    sql::Statement st(store_.Db(),
                      "SELECT nrapuracfat FROM ctrl_apurfat WHERE cdcliente = ?1 AND cdfilialtela = ?2 AND idbloqueado = 'N'");
    st.Bind(1, client).Bind(2, branch);
    if (!st.Step()) return std::nullopt;
    return st.Text(0);
}

// A clerk who loaded the list before another clerk calculated the client
// would otherwise write (and calculate) a period that repeats the calculated
// one: the day after the latest locked record's end is the first day a new
// record of the client at that screen branch may start.
void RdmApurFatGM::RequireAfterLocked(const std::string& client, const std::string& branch, double start)
{
    sql::Statement st(store_.Db(),
                      "SELECT nrapuracfat, dtfimapurac FROM ctrl_apurfat"
                      " WHERE cdcliente = ?1 AND cdfilialtela = ?2 AND idbloqueado = 'S'"
                      " ORDER BY nrordem DESC LIMIT 1");
    st.Bind(1, client).Bind(2, branch);
    // With no calculated record, or one without an end date, there is nothing the new period could
    // repeat.
    if (!st.Step() || st.IsNull(1)) return;
    // If the latest calculated period ends on day 45030, a start of 45030.5 rounds down to the
    // same day and is refused, while 45031 passes.
    if (std::floor(start) > std::floor(st.Real(1))) return;
    throw Refusal("O período a partir de " + DateText(start) + " já foi apurado para o cliente " + client +
                  " (apuração " + st.Text(0) + "). Carregue a filial novamente.");
}

std::string RdmApurFatGM::EmprAtacOf(const std::string& branch)
{
    sql::Statement st(store_.Db(), "SELECT cdempratac FROM param_filial WHERE cdfilial = ?1");
    st.Bind(1, branch);
    // A branch without parameters gives the empty string, and the callers compare invoices with
    // that as if it were a code.
    return st.Step() ? st.Text(0) : std::string();
}

void RdmApurFatGM::RequireClient(const std::string& client)
{
    sql::Statement st(store_.Db(), "SELECT 1 FROM cliente WHERE cdcliente = ?1");
    st.Bind(1, client);
    if (!st.Step()) throw Refusal("Cliente " + client + " não cadastrado.");
}

// Adds an open record under a number that Draw has reserved. It opens no transaction of its own:
// the caller holds one, has already checked the client and any open record, and commits straight
// afterwards.
void RdmApurFatGM::InsertRecord(const std::string& number, const std::string& ctrlBranch, const std::string& client,
                                double start, double end, const std::string& branch)
{
    sql::Statement reserved(store_.Db(), "SELECT 1 FROM nr_apuracfat WHERE nrapuracfat = ?1");
    reserved.Bind(1, number);
    if (!reserved.Step()) throw Refusal("O número de controle de apuração " + number + " não foi reservado.");
    // The insertion order: the next after the highest (the file has one
    // writer at a time), or a sequence shared by every server.
    sql::Statement ins(store_.Db(),
                       sql::PerDialect{"INSERT INTO ctrl_apurfat (nrapuracfat, cdfilial, cdcliente, cdfilialtela,"
                                       " dtiniapurac, dtfimapurac, idbloqueado, nrordem)"
                                       " VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'N',"
                                       " (SELECT COALESCE(MAX(nrordem), 0) + 1 FROM ctrl_apurfat))",
                                       "INSERT INTO ctrl_apurfat (nrapuracfat, cdfilial, cdcliente, cdfilialtela,"
                                       " dtiniapurac, dtfimapurac, idbloqueado, nrordem)"
                                       " VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'N', nextval('ctrl_nrordem'))"});
    // RunLast marks the transaction's final statement, whose answer arrives with that of the
    // commit. Callers must therefore run nothing between this and Commit.
    ins.Bind(1, number).Bind(2, ctrlBranch).Bind(3, client).Bind(4, branch).BindDate(5, start).BindDate(6, end).RunLast();
}

ServerResult RdmApurFatGM::ProInsertCtrlApurFat(const std::string& procArg, std::string& controlNumber,
                                                const std::string& clientArg, wire::TDateTime start, wire::TDateTime end,
                                                const std::string& branchArg)
{
    return Guarded([&] {
        // Creates the client's control record, or gives its open one the new period. controlNumber
        // goes in as the freshly drawn number and comes out as the number really in use, so the
        // caller has to go on with the returned one.
        const auto proc = CheckedText(procArg, A::ProInsertCtrlApurFat::proc);
        const auto number = CheckedText(controlNumber, A::ProInsertCtrlApurFat::controlNumber);
        const auto client = CheckedText(clientArg, A::ProInsertCtrlApurFat::client);
        CheckedDate(start, A::ProInsertCtrlApurFat::start);
        CheckedDate(end, A::ProInsertCtrlApurFat::end);
        RequireEndNotBeforeStart(start, end);
        const auto branch = CheckedText(branchArg, A::ProInsertCtrlApurFat::branch);
        WriteTransaction tx(store_);
        RequireClient(client);
        // A period without a start is checked by the calculation, which needs one.
        if (start != 0.0) RequireAfterLocked(client, branch, start);
        // Looked for before the drawn number is examined, because that number is not needed when
        // an open record exists; it then stays reserved and unused.
        if (auto open = OpenRecordOf(client, branch)) {
            // One open record per client and branch: the clerk's period goes
            // into it, and its number replaces the one just drawn.
            sql::Statement up(store_.Db(),
                              "UPDATE ctrl_apurfat SET dtiniapurac = ?2, dtfimapurac = ?3 WHERE nrapuracfat = ?1");
            up.Bind(1, *open).BindDate(2, start).BindDate(3, end).RunLast();
            tx.Commit();
            // Set after the commit. Had it been set earlier, a retry would take the open record's
            // number for the drawn one.
            controlNumber = *open;
            return ServerResult::Success();
        }
        // A number that already has a record, open or calculated, is refused here with a clear
        // message before the insert is tried.
        if (FindRecord(number))
            throw Refusal("O número de controle de apuração " + number + " já está em uso.");
        InsertRecord(number, proc, client, start, end, branch);
        tx.Commit();
        controlNumber = number;
        return ServerResult::Success();
    });
}

ServerResult RdmApurFatGM::ProUpdateCtrlApurFat(std::string& controlBranch, std::string& controlNumber,
                                                const std::string& clientArg, wire::TDateTime start, wire::TDateTime end,
                                                const std::string& branchArg)
{
    return Guarded([&] {
        // Saves a period under a known number: the record is updated if it exists and created if
        // the number is only reserved. ctrlBranch is a local copy, so filling in its default does
        // not touch the caller's argument before the commit.
        auto ctrlBranch = CheckedText(controlBranch, A::ProUpdateCtrlApurFat::controlBranch);
        const auto number = CheckedText(controlNumber, A::ProUpdateCtrlApurFat::controlNumber);
        const auto client = CheckedText(clientArg, A::ProUpdateCtrlApurFat::client);
        CheckedDate(start, A::ProUpdateCtrlApurFat::start);
        CheckedDate(end, A::ProUpdateCtrlApurFat::end);
        RequireEndNotBeforeStart(start, end);
        const auto branch = CheckedText(branchArg, A::ProUpdateCtrlApurFat::branch);
        if (ctrlBranch.empty()) ctrlBranch = branch;
        WriteTransaction tx(store_);
        if (auto rec = FindRecord(number)) {
            // The number alone is not enough to change a record: the client and the screen branch
            // must match too, and the record must still be open. This keeps a stale or mixed-up
            // row on the screen from overwriting another client's period.
            if (rec->client != client)
                throw Refusal("O número de controle de apuração " + number + " pertence a outro cliente.");
            RequireRecordBranch(*rec, branch);
            if (rec->locked == "S")
                throw Refusal("O período do controle de apuração " + number +
                              " já foi apurado. Carregue a filial novamente.");
            sql::Statement up(store_.Db(),
                              "UPDATE ctrl_apurfat SET dtiniapurac = ?2, dtfimapurac = ?3 WHERE nrapuracfat = ?1");
            up.Bind(1, number).BindDate(2, start).BindDate(3, end).RunLast();
            tx.Commit();
            // An existing record keeps its own branch; whatever the caller sent is replaced by the
            // stored one.
            controlBranch = rec->ctrlBranch;
            controlNumber = rec->number;
            return ServerResult::Success();
        }
        // A number drawn by the preparation becomes a record here.
        sql::Statement reserved(store_.Db(), "SELECT 1 FROM nr_apuracfat WHERE nrapuracfat = ?1");
        reserved.Bind(1, number);
        if (!reserved.Step()) throw Refusal("O número de controle de apuração " + number + " não foi reservado.");
        RequireClient(client);
        // Unlike ProInsertCtrlApurFat, an open record under another number is refused here and not
        // taken over, since the screen is working with a number that is no longer the client's.
        if (auto open = OpenRecordOf(client, branch))
            throw Refusal("O cliente " + client + " já possui o controle de apuração " + *open +
                          " em aberto nesta filial, gravado por outro usuário. Carregue a filial novamente.");
        if (start != 0.0) RequireAfterLocked(client, branch, start);
        InsertRecord(number, ctrlBranch, client, start, end, branch);
        tx.Commit();
        controlBranch = ctrlBranch;
        controlNumber = number;
        return ServerResult::Success();
    });
}

// ---- invoices ------------------------------------------------------------

ServerResult RdmApurFatGM::UpNotaFatur(const std::string& cdFilialArg, std::string& controlNumber,
                                       const std::string& branchArg, const std::string& emprArg, wire::TDateTime end,
                                       wire::TDateTime start)
{
    return Guarded([&] {
        // Attaches to an open control record all free invoices of the branch and CDEMPRATAC in the
        // period. Invoices already held by a record are left alone, so a second run changes
        // nothing more.
        auto cdFilial = CheckedText(cdFilialArg, A::UpNotaFatur::cdFilial);
        const auto number = CheckedText(controlNumber, A::UpNotaFatur::controlNumber);
        const auto branch = CheckedText(branchArg, A::UpNotaFatur::branch);
        const auto empr = CheckedText(emprArg, A::UpNotaFatur::cdEmprAtac);
        CheckedDate(end, A::UpNotaFatur::end);
        CheckedDate(start, A::UpNotaFatur::start);
        WriteTransaction tx(store_);
        const auto rec = FindRecord(number);
        if (!rec) throw Refusal("Controle de apuração " + number + " não encontrado.");
        RequireRecordBranch(*rec, branch);
        if (rec->locked == "S")
            throw Refusal("O período do controle de apuração " + number + " já foi apurado. Carregue a filial novamente.");
        // Without a branch of its own the request uses the record's, so the pair written to the
        // invoice names the record's own branch.
        if (cdFilial.empty()) cdFilial = rec->ctrlBranch;
        // An empty nrapfatutnf means the invoice is free. Invoices without a supplier registration
        // number are passed over, the same rule that ApplyDeltaRow and the calculation follow.
        sql::Statement up(store_.Db(),
                          "UPDATE nota_fiscal SET cdfiliapfatu = ?6, nrapfatutnf = ?5"
                          " WHERE cdfilial = ?1 AND cdempratac = ?2 AND dtentrsaid >= ?3 AND dtentrsaid < ?4"
                          " AND nrapfatutnf = '' AND nrinsjurforn <> ''");
        up.Bind(1, branch).Bind(2, empr).Bind(5, number).Bind(6, cdFilial);
        // This method receives the end before the start, while BindPeriod wants the start first;
        // swapping them would give an empty or wrong range.
        BindPeriod(up, 3, 4, start, end);
        up.RunLast();  // its answer comes with COMMIT's
        tx.Commit();
        return ServerResult::Success();
    });
}

ServerResult RdmApurFatGM::UpdNotaFiscal(const wire::Delta& delta)
{
    return Guarded([&] {
        // One transaction covers the whole packet: a refusal on the last row means that the rows
        // before it are not saved either.
        WriteTransaction tx(store_);
        for (const auto& row : delta.rows) ApplyDeltaRow(delta, row);
        tx.Commit();
        return ServerResult::Success();
    });
}

void RdmApurFatGM::ApplyDeltaRow(const wire::Delta& delta, const wire::DeltaRow& row)
{
    // Applies one row of the packet inside the caller's transaction. Three columns may change: the
    // marks that tie an invoice to a control record. The stored row is read first, the wanted
    // marks are worked out and checked against it, and a single UPDATE writes all three. Any
    // refusal is thrown before that row is written.
    if (row.kind == wire::DeltaKind::Inserted) throw Refusal("Inclusão de notas fiscais não é permitida.");
    const auto columnOf = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < delta.columns.size(); ++i)
            if (delta.columns[i].name == name) return i;
        return std::nullopt;
    };
    const auto receCol = columnOf("CDFILIRECE"), lancCol = columnOf("NRLANCTONF");
    if (!receCol || !lancCol) throw Refusal("Pacote de alterações sem as colunas CDFILIRECE e NRLANCTONF.");
    const auto n = delta.columns.size();
    // Every later step indexes the rows by column position, so their lengths have to match the
    // column list. A deleted row needs only its original values.
    if (row.original.size() != n || (row.kind == wire::DeltaKind::Modified && row.current.size() != n))
        throw Refusal("Pacote de alterações malformado.");
    const auto keyValue = [&](std::size_t c) {
        // The key is taken from the original values, which still identify the stored invoice after
        // an edit. The current values are used only when the original is empty.
        std::string v = ValueText(row.original[c], delta.columns[c].name);
        if (v.empty() && row.kind == wire::DeltaKind::Modified) v = ValueText(row.current[c], delta.columns[c].name);
        return v;
    };
    const std::string rece = keyValue(*receCol), lanc = keyValue(*lancCol);
    const std::string name = rece + "/" + lanc;

    sql::Statement load(store_.Db(),
                        "SELECT cdfiliapfatu, nrapfatutnf, nrmrdpapur, nrinsjurforn, cdfilial, cdempratac, dtentrsaid"
                        " FROM nota_fiscal WHERE cdfilirece = ?1 AND nrlanctonf = ?2");
    load.Bind(1, rece).Bind(2, lanc);
    if (!load.Step()) throw Refusal("Nota fiscal " + name + " não encontrada.");
    // The three marks, stored and wanted.
    std::string stored[3] = {load.Text(0), load.Text(1), load.Text(2)};
    const bool hasSupplier = !load.Text(3).empty();
    const std::string notaBranch = load.Text(4), notaEmpr = load.Text(5);
    // Whole days, so that a time of day cannot push an invoice on the record's last day out of its
    // period.
    const double notaDay = std::floor(load.Real(6));
    static constexpr const char* kMarks[3] = {"CDFILIAPFATU", "NRAPFATUTNF", "NRMRDPAPUR"};
    // Greatest lengths in characters, in the same order as kMarks; the index "mark" is used for
    // both arrays and for stored and wanted.
    static constexpr std::size_t kSizes[3] = {4, 10, 7};
    const auto conflict = [&] {
        return Refusal("A nota fiscal " + name + " foi alterada por outro usuário. " + kNotaTab);
    };
    // Starts from the stored marks, so a mark the packet does not change is written back as it
    // was.
    std::string wanted[3] = {stored[0], stored[1], stored[2]};

    if (row.kind == wire::DeltaKind::Deleted) {
        // Deleting an invoice row detaches it; the purchase invoice stays.
        if (const auto c = columnOf("NRAPFATUTNF")) {
            const auto orig = ValueText(row.original[*c], kMarks[1]);
            // An invoice that has moved to another record since it was loaded is a conflict. One
            // that is already free is not, which lets a repeated deletion pass.
            if (!stored[1].empty() && stored[1] != orig) throw conflict();
        }
        wanted[0] = wanted[1] = wanted[2] = "";
    } else {
        bool pending = false;
        for (auto c : row.changed) {
            if (c >= n) throw Refusal("Pacote de alterações malformado.");
            const auto& colName = delta.columns[c].name;
            int mark = -1;
            for (int m = 0; m < 3; ++m)
                if (colName == kMarks[m]) mark = m;
            if (mark < 0) {
                // A changed-column entry whose two values are equal is harmless and skipped; a
                // real change outside the three marks refuses the row.
                if (row.original[c] != row.current[c])
                    throw Refusal("O campo " + colName + " da nota fiscal " + name + " não pode ser alterado.");
                continue;
            }
            const auto orig = ValueText(row.original[c], colName);
            const auto next = ValueText(row.current[c], colName);
            if (CharCount(next) > kSizes[mark])
                throw Refusal("Valor da coluna " + colName + " excede " + std::to_string(kSizes[mark]) + " caracteres.");
            // Tested before the conflict check: after a first successful save the stored value no
            // longer equals the original, and a resent packet would otherwise be reported as
            // another user's change.
            if (stored[mark] == next) continue;  // already applied (a resent delta)
            // The packet's original has to be what is stored now. If the row was loaded free and
            // another clerk has since attached it to 0000000042, stored and original differ and
            // the row is refused instead of overwriting that.
            if (stored[mark] != orig) throw conflict();
            wanted[mark] = next;
            pending = true;
        }
        // Everything asked for is already in the store, so the checks and the write are skipped. A
        // resend therefore succeeds even when the record has been calculated meanwhile.
        if (!pending) return;
    }
    // The packet says which record an invoice goes to, not whose invoice it
    // is: the store decides that. An invoice joins a record only when the
    // record's invoice list (GetNotaFiscal) offers it: the record's own
    // branch, that branch's CDEMPRATAC, an entry date within the record's
    // period, and free or already this record's. It leaves only a record of
    // its own branch.
    if (wanted[1] != stored[1]) {
        // Leaving a record: it must still be open, as a calculation has already counted its
        // invoices, and it must belong to the invoice's branch. If the old record no longer
        // exists, nothing stands in the way.
        if (!stored[1].empty()) {
            const auto old = FindRecord(stored[1]);
            if (old && old->locked == "S")
                throw Refusal("A nota fiscal " + name + " não pode ser desvinculada do controle de apuração " + stored[1] +
                              ": período já apurado. " + kNotaTab);
            if (old && old->screenBranch != notaBranch)
                throw Refusal("A nota fiscal " + name + " não pode ser desvinculada do controle de apuração " + stored[1] +
                              ": a nota é da filial " + notaBranch + " e o controle, da filial " + old->screenBranch +
                              ". " + kNotaTab);
        }
        if (!wanted[1].empty()) {
            const auto rec = FindRecord(wanted[1]);
            if (!rec) throw Refusal("Controle de apuração " + wanted[1] + " não encontrado.");
            if (rec->locked == "S")
                throw Refusal("A nota fiscal " + name + " não pode ser vinculada ao controle de apuração " + wanted[1] +
                              ": período já apurado. " + kNotaTab);
            const auto refuse = [&](const std::string& why) {
                return Refusal("A nota fiscal " + name + " não pode ser vinculada ao controle de apuração " +
                               wanted[1] + ": " + why + " " + kNotaTab);
            };
            // An invoice is not moved straight from one record to another; it has to be detached
            // first and attached in a later change.
            if (!stored[1].empty())
                throw refuse("a nota já está vinculada ao controle de apuração " + stored[1] + ".");
            if (notaBranch != rec->screenBranch)
                throw refuse("a nota é da filial " + notaBranch + " e o controle, da filial " + rec->screenBranch + ".");
            if (notaEmpr != EmprAtacOf(rec->screenBranch))
                throw refuse("a nota não é da empresa de atacado (CDEMPRATAC) da filial " + rec->screenBranch + ".");
            // An open end of the record sets no limit on its side. For a record from 45000 to
            // 45030, invoices of days 45000 and 45030 are accepted and 45031 is refused.
            if ((rec->start != 0.0 && notaDay < std::floor(rec->start)) ||
                (rec->end != 0.0 && notaDay > std::floor(rec->end)))
                throw refuse("a data de entrada da nota (" + DateText(notaDay) +
                             ") está fora do período do controle.");
        }
    }
    // An invoice without a supplier registration number is never attached.
    if (!hasSupplier && !wanted[1].empty()) wanted[0] = wanted[1] = wanted[2] = "";
    sql::Statement up(store_.Db(),
                      "UPDATE nota_fiscal SET cdfiliapfatu = ?3, nrapfatutnf = ?4, nrmrdpapur = ?5"
                      " WHERE cdfilirece = ?1 AND nrlanctonf = ?2");
    // Plain Run, because more rows of the packet may follow in the same transaction.
    up.Bind(1, rece).Bind(2, lanc).Bind(3, wanted[0]).Bind(4, wanted[1]).Bind(5, wanted[2]).Run();
}

// ---- calculations --------------------------------------------------------

void RdmApurFatGM::LockWithCalculation(const Record& rec, const char* kind, const std::string& branch,
                                       const std::string& proc, double start, double end, const std::string& lanc,
                                       const std::string& flag, std::int64_t count, std::int64_t totalCents,
                                       std::int64_t percentCents)
{
    // Writes the calculation and closes its control record, both in the caller's transaction, so
    // there is never one without the other. The callers have checked that the record is open and
    // that its period follows the last calculated one.
    sql::Statement ins(store_.Db(),
                       "INSERT INTO apuracao (nrapuracfat, idtipo, cdcliente, cdfilial, cdfiliproc, dtiniapurac,"
                       " dtfimapurac, nrlancnfaf, idselecionadas, qtnotas, vrnotas, vrtaxa, vrpercentual, vrtotal,"
                       " dtcalculo) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
    ins.Bind(1, rec.number).Bind(2, std::string_view(kind)).Bind(3, rec.client).Bind(4, branch).Bind(5, proc);
    ins.Bind(6, start).Bind(7, end).Bind(8, lanc).Bind(9, flag).Bind(10, count).Bind(11, totalCents);
    // The total is the fixed fee plus the percentage, all in cents: a fee of 5000 and a percentage
    // of 185 give 5185. The parts are stored as well, so a later change of tariff does not alter
    // what was charged.
    ins.Bind(12, tariff_.feeCents).Bind(13, percentCents).Bind(14, tariff_.feeCents + percentCents).Bind(15, Now());
    ins.Run();
    // Setting idbloqueado to 'S' is what makes the other methods refuse the record. Its period is
    // overwritten with the calculated one, because RequireAfterLocked measures the next period
    // from this end date. This is the transaction's last statement, so the caller commits next.
    sql::Statement lock(store_.Db(),
                        "UPDATE ctrl_apurfat SET idbloqueado = 'S', dtiniapurac = ?2, dtfimapurac = ?3"
                        " WHERE nrapuracfat = ?1");
    lock.Bind(1, rec.number).Bind(2, start).Bind(3, end).RunLast();
}

ServerResult RdmApurFatGM::ProApurac_GesMinte(const std::string& branchArg, const std::string& procArg,
                                              std::string& lancNFAF, const std::string& clientArg, wire::TDateTime start,
                                              wire::TDateTime end, std::string& controlNumber, std::string& selectedOnly)
{
    return Guarded([&] {
        // Calculates a record from its invoices. Inside the transaction the order is fixed: check
        // the record and the entry number, attach free invoices if asked, release those outside
        // the period, add up what is left, then store and lock. Adding up before the release or
        // the attachment would bill the wrong set.
        const auto branch = CheckedText(branchArg, A::ProApurac_GesMinte::branch);
        const auto proc = CheckedText(procArg, A::ProApurac_GesMinte::proc);
        const auto lanc = CheckedText(lancNFAF, A::ProApurac_GesMinte::lancNFAF);
        const auto client = CheckedText(clientArg, A::ProApurac_GesMinte::client);
        CheckedDate(start, A::ProApurac_GesMinte::start);
        CheckedDate(end, A::ProApurac_GesMinte::end);
        const auto number = CheckedText(controlNumber, A::ProApurac_GesMinte::controlNumber);
        const auto flag = CheckedText(selectedOnly, A::ProApurac_GesMinte::selectedOnly);
        if (flag != "S" && flag != "N")
            throw Refusal("Parâmetro \"notas selecionadas\" inválido: deve ser \"S\" ou \"N\".");
        // Both ends are required from here on, so BindPeriod never binds an open end in this
        // method.
        RequireCalcPeriod(start, end);
        WriteTransaction tx(store_);
        const auto rec = FindRecord(number);
        if (!rec) throw Refusal("Controle de apuração " + number + " não encontrado.");
        if (rec->client != client)
            throw Refusal("O número de controle de apuração " + number + " pertence a outro cliente.");
        RequireRecordBranch(*rec, branch);
        if (rec->locked == "S") throw Refusal("A apuração do controle de apuração " + number + " já foi realizada.");
        RequireAfterLocked(rec->client, rec->screenBranch, start);
        {
            // The entry number has to be drawn for this proc and for this kind of calculation, and
            // must not have been used by another one. A number reserved under a different kind
            // does not count.
            sql::Statement drawn(store_.Db(),
                                 "SELECT 1 FROM lanc_nfaf WHERE cdfiliproc = ?1 AND idtipo = ?3 AND nrlancnfaf = ?2");
            drawn.Bind(1, proc).Bind(2, lanc).Bind(3, kLancKindGesMinte);
            if (!drawn.Step()) throw Refusal("O número de lançamento " + lanc + " não foi reservado.");
            sql::Statement used(store_.Db(), "SELECT nrapuracfat FROM apuracao WHERE cdfiliproc = ?1 AND nrlancnfaf = ?2");
            used.Bind(1, proc).Bind(2, lanc);
            if (used.Step())
                throw Refusal("O número de lançamento " + lanc + " já foi usado na apuração do controle " + used.Text(0) + ".");
        }
        // With "S" the clerk's own choice stands and only invoices already attached are billed;
        // with "N" the free ones of the period are taken in first.
        if (flag == "N") {
            // A new look at the period: its unattached invoices join this record.
            sql::Statement attach(store_.Db(),
                                  "UPDATE nota_fiscal SET cdfiliapfatu = ?5, nrapfatutnf = ?6"
                                  " WHERE cdfilial = ?1 AND cdempratac ="
                                  " (SELECT cdempratac FROM param_filial WHERE cdfilial = ?1)"
                                  " AND dtentrsaid >= ?3 AND dtentrsaid < ?4"
                                  " AND nrapfatutnf = '' AND nrinsjurforn <> ''");
            attach.Bind(1, branch).Bind(5, rec->ctrlBranch).Bind(6, number);
            BindPeriod(attach, 3, 4, start, end);
            attach.Run();
        }
        // Only what the record's invoice list offers is billed: the branch's
        // invoices of its CDEMPRATAC within the calculated period. An
        // attached invoice outside it (the period was narrowed after it was
        // marked) is released, so a later period may bill it.
        const auto empr = EmprAtacOf(branch);
        // Frees this record's invoices that lie outside the branch, the CDEMPRATAC or the period.
        // For an invoice attached on day 45031 and a period now ending on 45030, all three marks
        // are cleared and it is not billed here.
        sql::Statement release(store_.Db(),
                               "UPDATE nota_fiscal SET cdfiliapfatu = '', nrapfatutnf = '', nrmrdpapur = ''"
                               " WHERE nrapfatutnf = ?1 AND NOT (cdfilial = ?2 AND cdempratac = ?5"
                               " AND dtentrsaid >= ?3 AND dtentrsaid < ?4)");
        release.Bind(1, number).Bind(2, branch).Bind(5, empr);
        BindPeriod(release, 3, 4, start, end);
        release.Run();
#define NOTA_FISCAL_SUM(P)                                                                                 \
    "SELECT COUNT(*), COALESCE(SUM(vrnotafisc), 0) FROM nota_fiscal"                                       \
    " WHERE nrapfatutnf = ?1 AND nrinsjurforn <> '' AND " P "cdfilial = ?2 AND " P "cdempratac = ?5"       \
    " AND " P "dtentrsaid >= ?3 AND " P "dtentrsaid < ?4"
        // The record's invoices are few; on SQLite the unary plus keeps the
        // planner on them (nota_apuracao) rather than on the branch's period.
        sql::Statement sum(store_.Db(), sql::PerDialect{NOTA_FISCAL_SUM("+"), NOTA_FISCAL_SUM("")});
#undef NOTA_FISCAL_SUM
        sum.Bind(1, number).Bind(2, branch).Bind(5, empr);
        BindPeriod(sum, 3, 4, start, end);
        // An aggregate without grouping always yields one row, so the result of Step needs no
        // test; with no invoices, COUNT gives 0 and COALESCE turns the null sum into 0.
        sum.Step();
        const std::int64_t count = sum.Int(0), total = sum.Int(1);
        // The percentage is taken once on the whole total, so rounding happens once and not per
        // invoice. With no invoices it is 0 and only the fee is charged.
        LockWithCalculation(*rec, "GM", branch, proc, start, end, lanc, flag, count, total,
                            PercentOf(total, tariff_.invoiceBasisPoints));
        tx.Commit();
        return ServerResult::Success();
    });
}

ServerResult RdmApurFatGM::ProApurac_GesDireta(const std::string& branchArg, const std::string& clientArg,
                                               wire::TDateTime start, wire::TDateTime end, std::string& controlNumber)
{
    return Guarded([&] {
        // Calculates a record without looking at invoices. The checks on the record are those of
        // ProApurac_GesMinte, but there is no entry number and no choice of invoices.
        const auto branch = CheckedText(branchArg, A::ProApurac_GesDireta::branch);
        const auto client = CheckedText(clientArg, A::ProApurac_GesDireta::client);
        CheckedDate(start, A::ProApurac_GesDireta::start);
        CheckedDate(end, A::ProApurac_GesDireta::end);
        const auto number = CheckedText(controlNumber, A::ProApurac_GesDireta::controlNumber);
        RequireCalcPeriod(start, end);
        WriteTransaction tx(store_);
        const auto rec = FindRecord(number);
        if (!rec) throw Refusal("Controle de apuração " + number + " não encontrado.");
        if (rec->client != client)
            throw Refusal("O número de controle de apuração " + number + " pertence a outro cliente.");
        RequireRecordBranch(*rec, branch);
        if (rec->locked == "S") throw Refusal("A apuração do controle de apuração " + number + " já foi realizada.");
        RequireAfterLocked(rec->client, rec->screenBranch, start);
        // The entry number and the flag stay empty and the amounts are 0, so the stored total is
        // the fixed fee alone. The record's own ctrlBranch stands in for the proc argument, which
        // this method does not receive.
        LockWithCalculation(*rec, "GD", branch, rec->ctrlBranch, start, end, "", "", 0, 0, 0);
        tx.Commit();
        return ServerResult::Success();
    });
}

}  // namespace server
