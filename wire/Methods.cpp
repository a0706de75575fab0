/*
 * Builds the method table at compile time by including wire/Methods.def repeatedly, each time with
 * another meaning for SERVER_METHOD: first the argument arrays, then the by-reference positions,
 * then the rows of kMethods. The rows hold spans into those static arrays, so looking a method up
 * copies nothing. Static assertions check the finished table, and the functions at the end rely on
 * them, above all Spec, which uses the enum value as an index.
 */
#include "wire/Methods.h"

namespace wire {

namespace {

using K = FieldKind;

// ---- arguments and by-reference positions, from wire/Methods.def ---------

#define SERVER_METHOD(Name, Reply, Effect, ...) \
    constexpr ArgSpec k##Name##Args[] = {WIRE_EACH(WIRE_ARG_SPEC, __VA_ARGS__)};
#include "wire/Methods.def"
#undef SERVER_METHOD

// The positions of a method's by-reference arguments, ascending.
template <std::size_t N>
struct RefPositions {
    // Sized for the case where every argument is by reference; only the first `count` slots mean
    // anything. Three arguments with the second by reference give at = {1, 0, 0} and count = 1.
    std::uint32_t at[N] = {};
    std::size_t count = 0;
};
template <std::size_t N>
constexpr RefPositions<N> RefsOf(const ArgSpec (&args)[N])
{
    RefPositions<N> refs;
    for (const auto& a : args)
        if (a.byRef) refs.at[refs.count++] = static_cast<std::uint32_t>(a.position);
    return refs;
}
// Each result is a named constant at namespace scope because kMethods keeps a span into its `at`
// array, which must outlive the table.
#define SERVER_METHOD(Name, Reply, Effect, ...) constexpr auto k##Name##Refs = RefsOf(k##Name##Args);
#include "wire/Methods.def"
#undef SERVER_METHOD

// ---- reply columns --------------------------------------------------------

constexpr ColumnSpec kGetClienFilialColumns[] = {
    {"CDCLIENTE", K::String, 21},      {"NRINSJURCLIE", K::String, 20},     {"NMRAZSOCCLIE", K::String, 50},
    {"DTINIAPUR", K::DateTime, 0},     {"DTFINAPUR", K::DateTime, 0},       {"IDCHECKCLIE", K::FixedString, 1},
    {"IDTPIJURCLIE", K::String, 1},    {"IDBLOQDATA", K::FixedString, 1},   {"NRAPURACFAT", K::FixedString, 10},
    {"IDCLIENPRIN", K::String, 1},     {"CDFILIAL", K::FixedString, 4},
};
constexpr ColumnSpec kGetFiliFaturColumns[] = {{"CDFILIAL", K::String, 4}};
constexpr ColumnSpec kGetDtApuracaoColumns[] = {
    {"DTINIAPURAC", K::DateTime, 0}, {"DTFIMAPURAC", K::DateTime, 0}, {"IDBLOQUEADO", K::String, 1},
    {"NRAPURACFAT", K::String, 10},  {"CDFILIAL", K::String, 4},
};
constexpr ColumnSpec kGetApurClienteColumns[] = {{"DTINIAPURAC", K::DateTime, 0}};
constexpr ColumnSpec kGetDtApurBloqColumns[] = {
    {"DTINIAPURAC", K::DateTime, 0}, {"DTFIMAPURAC", K::DateTime, 0}, {"IDBLOQUEADO", K::String, 1},
    {"CDFILIAL", K::String, 4},      {"NRAPURACFAT", K::String, 10},
};
constexpr ColumnSpec kGetParamFilialColumns[] = {{"CDEMPRATAC", K::String, 2}};
constexpr ColumnSpec kGetNotaFiscalColumns[] = {
    {"CDFILIAPFATU", K::String, 4},  {"NRAPFATUTNF", K::String, 10}, {"CDFILIRECE", K::String, 4},
    {"NRLANCTONF", K::String, 10},   {"DTENTRSAID", K::DateTime, 0}, {"DTEMISSAO", K::DateTime, 0},
    {"CDSERIEENTR", K::String, 5},   {"NRNOTAFISC", K::String, 10},  {"VRNOTAFISC", K::Float, 0},
    {"CDFILIAL", K::String, 4},      {"IDTPIJURFORN", K::String, 1}, {"NRINSJURFORN", K::String, 20},
    {"NMRAZSOCFORN", K::String, 40}, {"NRMRDPAPUR", K::String, 7},
};

// ---- the methods ------------------------------------------------------------

#define WIRE_COLUMNS_Packet(Name) k##Name##Columns
// Text and Status entries ignore the name and need no column array. A Packet entry pastes its name
// into k<Name>Columns, so a packet method without that array does not compile.
#define WIRE_COLUMNS_Text(Name) std::span<const ColumnSpec>{}
#define WIRE_COLUMNS_Status(Name) std::span<const ColumnSpec>{}
#define WIRE_WRITES_Reads false
#define WIRE_WRITES_Writes true
// A calculation counts as a write too: its row has both flags true, while a Writes entry has only
// the first.
#define WIRE_WRITES_Calculates true
#define WIRE_CALCULATES_Reads false
#define WIRE_CALCULATES_Writes false
#define WIRE_CALCULATES_Calculates true
// The span of positions is cut to the count, which keeps the unused zero slots of `at` from
// reading as references to argument 0.
#define SERVER_METHOD(Name, Reply, Effect, ...)                                                            \
    {Method::Name, #Name, k##Name##Args, std::span<const std::uint32_t>(k##Name##Refs.at, k##Name##Refs.count), \
     ReplyKind::Reply, WIRE_COLUMNS_##Reply(Name), WIRE_WRITES_##Effect, WIRE_CALCULATES_##Effect},
constexpr MethodSpec kMethods[] = {
#include "wire/Methods.def"
};
#undef SERVER_METHOD

static_assert(std::size(kMethods) == kMethodCount);

// Spec depends on this: row i must describe the method whose enum value is i.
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
        // `last` starts at 0, which is also a valid position, so the flag exempts the first
        // reference from the ascending test. Positions 0, 2 pass; 2, 2 fail.
        bool first = true;
        for (auto r : m.refs) {
            // The range test comes first so that args[r] is not evaluated for a position beyond
            // the arguments.
            if (r >= m.args.size() || m.args[r].kind != ArgKind::Text || (!first && r <= last)) return false;
            last = r;
            first = false;
        }
        // Comparing the two truth values catches both mistakes at once: a packet without columns,
        // and another kind of reply that has some.
        if ((m.reply == ReplyKind::Packet) == m.columns.empty()) return false;
        for (const auto& a : m.args)
            if ((a.kind == ArgKind::Text) != (a.width > 0)) return false;
    }
    return true;
}
static_assert(RefsAreTexts(), "by-reference arguments are texts, in ascending order; only packets have columns; "
              "texts have a width, other kinds none");

}  // namespace

bool MethodSpec::IsRef(std::size_t position) const
{
    for (auto r : refs)
        if (r == position) return true;
    return false;
}

std::span<const MethodSpec> Methods() { return kMethods; }

// Unchecked index: `method` must be one of the enumerators, so a name from the wire goes through
// FindMethod instead.
const MethodSpec& Spec(Method method) { return kMethods[static_cast<std::size_t>(method)]; }

// The pointer leads into the static table; it stays valid for the whole run and is not the
// caller's to free.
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

// Names are copied into strings, so the result does not depend on the table. A text or status
// method has no declared columns and gives an empty vector.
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
