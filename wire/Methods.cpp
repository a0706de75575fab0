#include "wire/Methods.h"

namespace wire {

namespace {

using A = ArgKind;
using K = FieldKind;

// ---- arguments ----------------------------------------------------------

constexpr ArgKind kText1[] = {A::Text};
constexpr ArgKind kText2[] = {A::Text, A::Text};
// branch, CDEMPRATAC, start, end, control branch, control number
constexpr ArgKind kNotaFiscalArgs[] = {A::Text, A::Text, A::Date, A::Date, A::Text, A::Text};
// proc, ref control number, client, start, end, branch
constexpr ArgKind kInsertCtrlArgs[] = {A::Text, A::Text, A::Text, A::Date, A::Date, A::Text};
// ref control branch, ref control number, client, start, end, branch
constexpr ArgKind kUpdateCtrlArgs[] = {A::Text, A::Text, A::Text, A::Date, A::Date, A::Text};
// proc, kind of number
constexpr ArgKind kLancArgs[] = {A::Text, A::Integer};
// control branch, control number (ref), branch, CDEMPRATAC, end, start
constexpr ArgKind kUpNotaFaturArgs[] = {A::Text, A::Text, A::Text, A::Text, A::Date, A::Date};
// branch, proc, ref entry number, client, start, end, ref control number, ref marked only
constexpr ArgKind kGesMinteArgs[] = {A::Text, A::Text, A::Text, A::Text, A::Date, A::Date, A::Text, A::Text};
// branch, client, start, end, ref control number
constexpr ArgKind kGesDiretaArgs[] = {A::Text, A::Text, A::Date, A::Date, A::Text};
constexpr ArgKind kChangesArgs[] = {A::Changes};

constexpr std::uint32_t kRef1[] = {1};
constexpr std::uint32_t kRef01[] = {0, 1};
constexpr std::uint32_t kRef4[] = {4};
constexpr std::uint32_t kRef267[] = {2, 6, 7};

// ---- reply columns --------------------------------------------------------

constexpr ColumnSpec kClienFilialColumns[] = {
    {"CDCLIENTE", K::String, 21},      {"NRINSJURCLIE", K::String, 20},     {"NMRAZSOCCLIE", K::String, 50},
    {"DTINIAPUR", K::DateTime, 0},     {"DTFINAPUR", K::DateTime, 0},       {"IDCHECKCLIE", K::FixedString, 1},
    {"IDTPIJURCLIE", K::String, 1},    {"IDBLOQDATA", K::FixedString, 1},   {"NRAPURACFAT", K::FixedString, 10},
    {"IDCLIENPRIN", K::String, 1},     {"CDFILIAL", K::FixedString, 4},
};
constexpr ColumnSpec kFiliFaturColumns[] = {{"CDFILIAL", K::String, 4}};
constexpr ColumnSpec kDtApuracaoColumns[] = {
    {"DTINIAPURAC", K::DateTime, 0}, {"DTFIMAPURAC", K::DateTime, 0}, {"IDBLOQUEADO", K::String, 1},
    {"NRAPURACFAT", K::String, 10},  {"CDFILIAL", K::String, 4},
};
constexpr ColumnSpec kApurClienteColumns[] = {{"DTINIAPURAC", K::DateTime, 0}};
constexpr ColumnSpec kDtApurBloqColumns[] = {
    {"DTINIAPURAC", K::DateTime, 0}, {"DTFIMAPURAC", K::DateTime, 0}, {"IDBLOQUEADO", K::String, 1},
    {"CDFILIAL", K::String, 4},      {"NRAPURACFAT", K::String, 10},
};
constexpr ColumnSpec kParamFilialColumns[] = {{"CDEMPRATAC", K::String, 2}};
constexpr ColumnSpec kNotaFiscalColumns[] = {
    {"CDFILIAPFATU", K::String, 4},  {"NRAPFATUTNF", K::String, 10}, {"CDFILIRECE", K::String, 4},
    {"NRLANCTONF", K::String, 10},   {"DTENTRSAID", K::DateTime, 0}, {"DTEMISSAO", K::DateTime, 0},
    {"CDSERIEENTR", K::String, 5},   {"NRNOTAFISC", K::String, 10},  {"VRNOTAFISC", K::Float, 0},
    {"CDFILIAL", K::String, 4},      {"IDTPIJURFORN", K::String, 1}, {"NRINSJURFORN", K::String, 20},
    {"NMRAZSOCFORN", K::String, 40}, {"NRMRDPAPUR", K::String, 7},
};

// ---- the methods ------------------------------------------------------------

constexpr std::span<const std::uint32_t> kNoRefs{};
constexpr std::span<const ColumnSpec> kNoColumns{};

constexpr MethodSpec kMethods[] = {
    {Method::GetClienFilial, "GetClienFilial", kText2, kNoRefs, ReplyKind::Packet, kClienFilialColumns, false, false},
    {Method::GetFiliFatur, "GetFiliFatur", kText1, kNoRefs, ReplyKind::Packet, kFiliFaturColumns, false, false},
    {Method::GetDtApuracao, "GetDtApuracao", kText2, kNoRefs, ReplyKind::Packet, kDtApuracaoColumns, false, false},
    {Method::GetApurCliente, "GetApurCliente", kText2, kNoRefs, ReplyKind::Packet, kApurClienteColumns, false, false},
    {Method::GetDtApurBloq, "GetDtApurBloq", kText2, kNoRefs, ReplyKind::Packet, kDtApurBloqColumns, false, false},
    {Method::GetParamFilial, "GetParamFilial", kText1, kNoRefs, ReplyKind::Packet, kParamFilialColumns, false, false},
    {Method::GetNotaFiscal, "GetNotaFiscal", kNotaFiscalArgs, kNoRefs, ReplyKind::Packet, kNotaFiscalColumns, false,
     false},
    {Method::ProPrxApurFat, "ProPrxApurFat", kText1, kNoRefs, ReplyKind::Text, kNoColumns, true, false},
    {Method::ProInsertCtrlApurFat, "ProInsertCtrlApurFat", kInsertCtrlArgs, kRef1, ReplyKind::Status, kNoColumns, true,
     false},
    {Method::ProUpdateCtrlApurFat, "ProUpdateCtrlApurFat", kUpdateCtrlArgs, kRef01, ReplyKind::Status, kNoColumns,
     true, false},
    {Method::ProPrxLancNFAF, "ProPrxLancNFAF", kLancArgs, kNoRefs, ReplyKind::Text, kNoColumns, true, false},
    {Method::UpNotaFatur, "UpNotaFatur", kUpNotaFaturArgs, kRef1, ReplyKind::Status, kNoColumns, true, false},
    {Method::ProApurac_GesMinte, "ProApurac_GesMinte", kGesMinteArgs, kRef267, ReplyKind::Status, kNoColumns, true,
     true},
    {Method::ProApurac_GesDireta, "ProApurac_GesDireta", kGesDiretaArgs, kRef4, ReplyKind::Status, kNoColumns, true,
     true},
    {Method::UpdNotaFiscal, "UpdNotaFiscal", kChangesArgs, kNoRefs, ReplyKind::Status, kNoColumns, true, false},
};

static_assert(std::size(kMethods) == kMethodCount);

constexpr bool InOrder()
{
    for (std::size_t i = 0; i < std::size(kMethods); ++i)
        if (static_cast<std::size_t>(kMethods[i].id) != i) return false;
    return true;
}
static_assert(InOrder(), "the table lists the methods in the order of wire::Method");

constexpr bool RefsAreTexts()
{
    for (const auto& m : kMethods) {
        std::uint32_t last = 0;
        bool first = true;
        for (auto r : m.refs) {
            if (r >= m.args.size() || m.args[r] != ArgKind::Text || (!first && r <= last)) return false;
            last = r;
            first = false;
        }
        if ((m.reply == ReplyKind::Packet) == m.columns.empty()) return false;
    }
    return true;
}
static_assert(RefsAreTexts(), "by-reference arguments are texts, in ascending order; only packets have columns");

}  // namespace

bool MethodSpec::IsRef(std::size_t position) const
{
    for (auto r : refs)
        if (r == position) return true;
    return false;
}

std::span<const MethodSpec> Methods() { return kMethods; }

const MethodSpec& Spec(Method method) { return kMethods[static_cast<std::size_t>(method)]; }

const MethodSpec* FindMethod(std::string_view name)
{
    for (const auto& m : kMethods)
        if (m.name == name) return &m;
    return nullptr;
}

std::size_t MaxArgs()
{
    std::size_t most = 0;
    for (const auto& m : kMethods)
        if (m.args.size() > most) most = m.args.size();
    return most;
}

std::size_t MaxArgs(std::string_view method)
{
    if (const auto* m = FindMethod(method)) return m->args.size();
    return MaxArgs();
}

std::vector<PacketColumn> ReplyColumns(Method method)
{
    std::vector<PacketColumn> columns;
    const auto& spec = Spec(method);
    columns.reserve(spec.columns.size());
    for (const auto& c : spec.columns) columns.push_back(PacketColumn{std::string(c.name), c.kind, c.size});
    return columns;
}

DataPacket ReplyPacket(Method method)
{
    DataPacket packet;
    packet.columns = ReplyColumns(method);
    return packet;
}

const char* ArgKindName(ArgKind kind)
{
    switch (kind) {
    case ArgKind::Text: return "texto";
    case ArgKind::Date: return "data";
    case ArgKind::Integer: return "inteiro";
    case ArgKind::Changes: return "pacote de alterações";
    }
    return "?";
}

}  // namespace wire
