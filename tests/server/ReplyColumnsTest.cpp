// Every reply the server builds against its row of the method table: one
// successful call of each of the 15 methods, through the dispatcher and the
// codec as a client receives it, on both of the server's paths (the store's
// own object, whose lists are encoded while they are read, and the same
// object behind the plain interface). A packet has exactly the declared
// columns (name, kind, size, in order) and every cell fits its column; a text
// method returns a text; a status method returns nothing but the final values
// of its by-reference arguments, at their declared positions.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "TestSupport.h"
#include "server/ApurFat.h"
#include "server/Dispatcher.h"
#include "wire/ForwardingServer.h"
#include "wire/Methods.h"

using namespace servertest;

namespace {

std::size_t CharCount(const std::string& s)
{
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Why the cell does not fit its column, or "" when it does.
std::string Misfit(const wire::Value& v, const wire::ColumnSpec& c)
{
    if (wire::IsNull(v)) return {};
    switch (c.kind) {
    case wire::FieldKind::String:
    case wire::FieldKind::FixedString:
        if (!std::holds_alternative<std::string>(v)) return "not a text";
        if (CharCount(std::get<std::string>(v)) > static_cast<std::size_t>(c.size))
            return "\"" + std::get<std::string>(v) + "\" longer than " + std::to_string(c.size);
        return {};
    case wire::FieldKind::DateTime:
    case wire::FieldKind::Float:
        return std::holds_alternative<double>(v) ? "" : "not a float";
    case wire::FieldKind::Integer:
        return std::holds_alternative<std::int64_t>(v) ? "" : "not an integer";
    case wire::FieldKind::Boolean:
        return std::holds_alternative<bool>(v) ? "" : "not a flag";
    }
    return "unknown kind";
}

// The state the calls share: what one call draws, a later one passes on.
struct Drawn {
    std::string number, other, lanc;
};

struct Case {
    wire::Method method;
    std::function<std::vector<protocol::Arg>(const Drawn&)> args;
    std::function<void(Drawn&, const protocol::Reply&)> keep = nullptr;
    std::size_t minRows = 0;  ///< packets: rows the fixture data gives at least
};

const double kStart = Day(2026, 11, 1), kEnd = Day(2026, 11, 30);

std::string Text(const protocol::Reply& r) { return std::get<std::string>(r.result); }

// In an order in which each succeeds on the fixture data: a record is opened
// before it is read, changed, attached and calculated.
std::vector<Case> Cases()
{
    using M = wire::Method;
    using A = std::vector<protocol::Arg>;
    using S = std::string;
    return {
        {M::GetClienFilial, [](const Drawn&) { return A{S("0001"), S("0001")}; }, nullptr, 3},
        {M::GetFiliFatur, [](const Drawn&) { return A{S("0001")}; }, nullptr, 1},
        {M::GetParamFilial, [](const Drawn&) { return A{S("0001")}; }, nullptr, 1},
        {M::GetNotaFiscal, [](const Drawn&) { return A{S("0001"), S("01"), 0.0, 0.0, S(""), S("")}; }, nullptr, 3},
        {M::ProPrxApurFat, [](const Drawn&) { return A{S("0001")}; }, [](Drawn& d, auto& r) { d.number = Text(r); }},
        {M::ProInsertCtrlApurFat,
         [](const Drawn& d) { return A{S("0001"), d.number, S("C1"), kStart, kEnd, S("0001")}; }},
        {M::GetDtApuracao, [](const Drawn&) { return A{S("C1"), S("0001")}; }, nullptr, 1},
        {M::ProUpdateCtrlApurFat,
         [](const Drawn& d) { return A{S("0001"), d.number, S("C1"), kStart, kEnd, S("0001")}; }},
        {M::UpNotaFatur, [](const Drawn& d) { return A{S("0001"), d.number, S("0001"), S("01"), kEnd, kStart}; }},
        {M::UpdNotaFiscal, [](const Drawn&) { return A{wire::Delta{}}; }},
        {M::ProPrxLancNFAF, [](const Drawn&) { return A{S("0001"), std::int64_t{3}}; },
         [](Drawn& d, auto& r) { d.lanc = Text(r); }},
        {M::ProApurac_GesMinte,
         [](const Drawn& d) { return A{S("0001"), S("0001"), d.lanc, S("C1"), kStart, kEnd, d.number, S("N")}; }},
        {M::GetApurCliente, [](const Drawn&) { return A{S("C1"), S("0001")}; }, nullptr, 1},
        {M::GetDtApurBloq, [](const Drawn&) { return A{S("C1"), S("0001")}; }, nullptr, 1},
        {M::ProPrxApurFat, [](const Drawn&) { return A{S("0001")}; }, [](Drawn& d, auto& r) { d.other = Text(r); }},
        {M::ProInsertCtrlApurFat,
         [](const Drawn& d) { return A{S("0001"), d.other, S("C2"), kStart, kEnd, S("0001")}; }},
        {M::ProApurac_GesDireta, [](const Drawn& d) { return A{S("0001"), S("C2"), kStart, kEnd, d.other}; }},
    };
}

// The reply as the client decodes it off the wire.
protocol::Reply OverTheWire(const protocol::Reply& reply)
{
    const std::string frame = protocol::EncodeReplyFrame(reply);
    return protocol::DecodeReply(std::string_view(frame).substr(protocol::kFrameHeaderSize));
}

void CheckReply(const wire::MethodSpec& spec, const protocol::Reply& reply, std::size_t minRows)
{
    ASSERT_TRUE(reply.ok) << reply.error;
    switch (spec.reply) {
    case wire::ReplyKind::Packet: {
        const auto* packet = std::get_if<wire::DataPacket>(&reply.result);
        ASSERT_NE(packet, nullptr) << "no packet";
        EXPECT_EQ(packet->columns, wire::ReplyColumns(spec.id));
        EXPECT_GE(packet->rows.size(), minRows) << "the check needs rows to read";
        for (std::size_t r = 0; r < packet->rows.size(); ++r) {
            ASSERT_EQ(packet->rows[r].size(), spec.columns.size()) << "row " << r;
            for (std::size_t c = 0; c < spec.columns.size(); ++c) {
                const std::string why = Misfit(packet->rows[r][c], spec.columns[c]);
                EXPECT_EQ(why, "") << "row " << r << ", column " << spec.columns[c].name;
            }
        }
        EXPECT_TRUE(reply.refs.empty());
        break;
    }
    case wire::ReplyKind::Text:
        EXPECT_TRUE(std::holds_alternative<std::string>(reply.result)) << "no text";
        EXPECT_TRUE(reply.refs.empty());
        break;
    case wire::ReplyKind::Status: {
        EXPECT_TRUE(std::holds_alternative<std::monostate>(reply.result)) << "a status carries no result";
        std::vector<std::uint32_t> positions;
        for (const auto& [index, value] : reply.refs) positions.push_back(index);
        EXPECT_EQ(positions, std::vector<std::uint32_t>(spec.refs.begin(), spec.refs.end()));
        break;
    }
    }
}

// Both of the server's paths, on a fresh store each: the store's own object
// (its lists encoded while they are read) and the same object behind the
// plain interface (packets built, then encoded).
void CallEveryMethod(Backend backend, bool streamed)
{
    SCOPED_TRACE(streamed ? "streamed" : "built");
    TempDir dir;
    server::Store store(FreshStoreAddress(backend, dir, streamed ? "streamed.db" : "built.db"), server::StoreOpen::Create);
    SeedFixture(store);
    server::RdmApurFatGM object(store);
    wire::Forwarding<server::ServedObject> plain(object);
    server::DispatchContext context;
    server::Dispatcher dispatcher(streamed ? static_cast<server::ServedObject&>(object) : plain, context, "test");

    std::set<wire::Method> seen;
    Drawn drawn;
    std::uint64_t id = 1;
    for (const Case& c : Cases()) {
        const auto& spec = wire::Spec(c.method);
        SCOPED_TRACE(std::string(spec.name));
        protocol::Call call{id++, wire::kServerObjectName, wire::kServerObjectClassId, std::string(spec.name),
                            c.args(drawn)};
        ASSERT_EQ(call.args.size(), spec.args.size());
        const protocol::Reply reply = OverTheWire(dispatcher.Handle(call));
        CheckReply(spec, reply, c.minRows);
        if (::testing::Test::HasFatalFailure() || !reply.ok) return;
        if (c.keep) c.keep(drawn, reply);
        seen.insert(c.method);
    }
    EXPECT_EQ(seen.size(), wire::kMethodCount) << "every method is called";
}

class ReplyColumnsTest : public ::testing::TestWithParam<Backend> {};

TEST_P(ReplyColumnsTest, EveryMethodRepliesAsItsRowOfTheTableDeclares)
{
    CallEveryMethod(GetParam(), true);
    if (HasFatalFailure()) return;
    CallEveryMethod(GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(Stores, ReplyColumnsTest, ::testing::ValuesIn(Backends()),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
