// Writes the seed corpus of the frame decoder's fuzz target: one valid call
// payload (the frame without its length prefix) for every method of the
// server object, with its arguments in their kinds, and a few replies (text,
// packet, by-reference values, failure). Usage: fuzz-seeds DIRECTORY
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <string>
#include <vector>

#include "protocol/Protocol.h"
#include "wire/Methods.h"
#include "wire/Packet.h"
#include "wire/ServerObject.h"

namespace {

using protocol::Arg;

// Days since 30/12/1899: 01/11/2026 and 30/11/2026.
constexpr double kStart = 46327.0, kEnd = 46356.0;

// Builds a change packet with one modified and one deleted row, so that the seed holds both row
// layouts.
wire::Delta InvoiceDelta()
{
    wire::Delta d;
    // The position in this list is the column's index in everything below: each row's values must
    // follow this order.
    d.columns = {{"CDFILIAPFATU", wire::FieldKind::String, 4}, {"NRAPFATUTNF", wire::FieldKind::String, 10},
                 {"CDFILIRECE", wire::FieldKind::String, 4},   {"NRLANCTONF", wire::FieldKind::String, 10},
                 {"DTENTRSAID", wire::FieldKind::DateTime, 0}, {"VRNOTAFISC", wire::FieldKind::Float, 0},
                 {"NRMRDPAPUR", wire::FieldKind::String, 7}};
    // Positions 2 and 3, CDFILIRECE and NRLANCTONF, together identify an invoice.
    d.keyColumns = {2, 3};
    // The first list of values is null except for the key, 0001 and 0000000001. The second holds
    // the row with columns 0 and 1 filled in.
    wire::DeltaRow marked{wire::DeltaKind::Modified, {0, 1},
                        {wire::Value{}, wire::Value{}, std::string("0001"), std::string("0000000001"), wire::Value{},
                         wire::Value{}, wire::Value{}},
                        {std::string("0001"), std::string("0000000101"), std::string("0001"),
                         std::string("0000000001"), kStart, 250.5, wire::Value{}}};
    // A deleted row carries its values in the first list and leaves the second empty. Its date,
    // kStart + 3, is 46330, or 04/11/2026.
    wire::DeltaRow deleted{wire::DeltaKind::Deleted, {},
                         {std::string("0001"), std::string("0000000101"), std::string("0001"),
                          std::string("0000000002"), kStart + 3, 10.0, std::string("0000007")},
                         {}};
    d.rows = {marked, deleted};
    return d;
}

// Pairs each method name with its arguments in call order. The C++ type decides the encoded kind:
// text, double for dates, 64-bit integer or change packet. A new method gets a seed only once it
// has an entry here.
std::vector<std::pair<std::string, std::vector<Arg>>> Calls()
{
    const std::string b = "0001", c = "000100003", n = "0000000101";
    return {
        {"GetClienFilial", {b, b}},
        {"GetFiliFatur", {b}},
        {"GetDtApuracao", {c, b}},
        {"GetApurCliente", {c, b}},
        {"GetDtApurBloq", {c, b}},
        {"GetParamFilial", {b}},
        {"GetNotaFiscal", {b, std::string("01"), kStart, kEnd, b, n}},
        {"ProPrxApurFat", {b}},
        {"ProInsertCtrlApurFat", {b, n, c, kStart, kEnd, b}},
        {"ProUpdateCtrlApurFat", {b, n, c, kStart, kEnd, b}},
        {"ProPrxLancNFAF", {b, std::int64_t{3}}},
        {"UpNotaFatur", {b, n, b, std::string("01"), kEnd, kStart}},
        {"ProApurac_GesMinte", {b, b, std::string("0000000042"), c, kStart, kEnd, n, std::string("S")}},
        {"ProApurac_GesDireta", {b, c, kStart, kEnd, n}},
        {"UpdNotaFiscal", {InvoiceDelta()}},
    };
}

// Gives one reply for each kind of outcome, with ids 7 to 10 to tell them apart.
std::vector<protocol::Reply> Replies()
{
    wire::DataPacket packet;
    packet.AddColumn("CDCLIENTE", wire::FieldKind::String, 21)
        .AddColumn("DTINIAPUR", wire::FieldKind::DateTime)
        .AddColumn("VRTOTAL", wire::FieldKind::Float)
        .AddColumn("QTNOTAS", wire::FieldKind::Integer);
    // This row fills every column and the next one only the first, so the packet shows date, float
    // and integer columns both set and null.
    packet.AddRow({std::string("000100003"), kStart, 155.01, std::int64_t{2}});
    packet.AddRow({std::string("000100004"), wire::Value{}, wire::Value{}, wire::Value{}});
    protocol::Reply text{7, true, "", std::string("0000000101"), {}};
    protocol::Reply rows{8, true, "", packet, {}};
    // No result of its own, only by-reference values, each a pair of position and text.
    protocol::Reply refs{9, true, "", std::monostate{}, {{1, "0000000102"}, {6, "0000000103"}}};
    // The accented letters put multi-byte UTF-8 into the seed.
    protocol::Reply failure{10, false, "Cliente C99 não cadastrado.", std::monostate{}, {}};
    return {text, rows, refs, failure};
}

// Each seed must be what it claims: a payload that decodes to the value it
// was made of. A seed the decoder refuses would start the fuzzer off the
// accepted layout.
template <class T, class Decode>
void Write(const std::filesystem::path& file, const std::string& frame, const T& value, Decode decode)
{
    // The fuzz target hands its input straight to the payload decoders, so a seed that kept the
    // length prefix would be refused at its first bytes.
    const std::string payload = frame.substr(protocol::kFrameHeaderSize);
    // Checked before the file is opened, so a seed that fails here is not written.
    if (!(decode(payload) == value)) throw std::runtime_error(file.filename().string() + " does not decode to itself");
    std::ofstream out(file, std::ios::binary);
    out << payload;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

// Exceptions from Write are not caught here, so a bad seed or an unwritable file ends the program
// abnormally instead of leaving a short corpus unnoticed.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    // An existing directory is accepted; seeds of the same name are overwritten and other files
    // stay.
    std::filesystem::create_directories(dir);
    // Ids follow the order of Calls(): GetClienFilial gets 1 and UpdNotaFiscal, the fifteenth,
    // gets 15.
    std::uint64_t id = 1;
    for (const auto& [method, args] : Calls()) {
        protocol::Call call{id++, wire::kServerObjectName, wire::kServerObjectClassId, method, args};
        Write(dir / ("call-" + method), protocol::EncodeCallFrame(call), call,
              [](std::string_view p) { return protocol::DecodeCall(p); });
    }
    // Replies have no method to be named after, so they are numbered, reply-1 to reply-4.
    int i = 0;
    for (const auto& reply : Replies())
        Write(dir / ("reply-" + std::to_string(++i)), protocol::EncodeReplyFrame(reply), reply,
              [](std::string_view p) { return protocol::DecodeReply(p); });
    return 0;
}
