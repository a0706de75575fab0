// The frame codec: round trips, and hostile payloads refused with a clear error.
#define MSGPACK_NO_BOOST
#include <msgpack.hpp>

#include <gtest/gtest.h>

#include <optional>

#include "protocol/CodecDetail.h"
#include "protocol/Protocol.h"

using namespace protocol;
using wire::FieldKind;

namespace {

// Shared sample of a change packet: four columns with the key at indexes 1 and 2 (CDFILIRECE,
// NRLANCTONF), one modified row and one deleted row. The tests below depend on this layout. One of
// them renames column 3, and another repeats the deleted row to make a large packet.
wire::Delta SampleDelta()
{
    wire::Delta d;
    d.columns = {{"NRAPFATUTNF", FieldKind::String, 10}, {"CDFILIRECE", FieldKind::String, 4},
                 {"NRLANCTONF", FieldKind::String, 10}, {"VRNOTAFISC", FieldKind::Float, 0}};
    d.keyColumns = {1, 2};
    // A row lists its kind, the indexes of its changed columns, its original values and its
    // current values. Here index 0 goes from an empty text to "0000000001", while the key values
    // stay the same on both sides.
    wire::DeltaRow m{wire::DeltaKind::Modified, {0}, {std::string(), std::string("0001"), std::string("L1"), wire::Value{}},
                   {std::string("0000000001"), std::string("0001"), std::string("L1"), 12.5}};
    // A deleted row carries its original values alone; its changed list and current values are
    // empty.
    wire::DeltaRow del{wire::DeltaKind::Deleted, {}, {std::string("X"), std::string("0001"), std::string("L2"), 1.0}, {}};
    d.rows = {m, del};
    return d;
}

// Strips the frame header, because the decoders take the payload alone. The result is a view into
// the frame, so the frame must outlive it. A temporary frame is fine inside one full expression,
// but a payload that is kept needs a named frame or a copy into a std::string.
std::string_view Payload(const std::string& frame) { return std::string_view(frame).substr(kFrameHeaderSize); }

// Builds a payload map by hand, for inputs our encoder would never write.
class Raw {
public:
    // Writes the map header alone. The caller must follow it with n keys and n values, and nothing
    // here checks the count, which is what lets the tests build messages that are short or
    // inconsistent. As in the methods below, the comma runs the pack call first and then yields
    // the object for chaining.
    Raw& Map(std::uint32_t n) { return pk_.pack_map(n), *this; }
    Raw& Arr(std::uint32_t n) { return pk_.pack_array(n), *this; }
    // A msgpack text is packed in two steps, a header with the byte length and then the bytes
    // themselves, so both calls must receive the same size.
    Raw& Str(std::string_view s) { return pk_.pack_str(static_cast<std::uint32_t>(s.size())), pk_.pack_str_body(s.data(), static_cast<std::uint32_t>(s.size())), *this; }
    // The packer picks the shortest encoding that holds the value, so a small number such as 5
    // takes a single byte despite the 64-bit parameter.
    Raw& Int(std::int64_t v) { return pk_.pack_int64(v), *this; }
    Raw& Nil() { return pk_.pack_nil(), *this; }
    Raw& Bytes(std::string_view b) { return buf_.write(b.data(), b.size()), *this; }
    // The head of a call: v, type, id, object, class, method, then "args" and what follows.
    Raw& CallHead(std::uint32_t entries = 7, std::int64_t id = 5)
    {
        // The default of 7 entries counts v, type, id, object, class, method and args. The last
        // key is written without its value, so the caller must add exactly one value to complete
        // the map. The default id of 5 is the one that the error tables below expect.
        Map(entries).Str("v").Int(1).Str("type").Str("call").Str("id").Int(id);
        Str("object").Str("KVB17400.rdmApurFatGM").Str("class").Str("{X}").Str("method").Str("GetFiliFatur");
        return Str("args");
    }
    // Returns a copy, so the bytes stay valid after the temporary Raw of a chained expression is
    // gone. Pieces can also be joined with +, which is how the tests insert bytes this class has
    // no method for.
    std::string Bytes() const { return std::string(buf_.data(), buf_.size()); }

private:
    // The buffer must stay declared before the packer: members are initialised in declaration
    // order, and the packer keeps a reference to it.
    msgpack::sbuffer buf_;
    msgpack::packer<msgpack::sbuffer> pk_{buf_};
};

}  // namespace

TEST(ProtocolTest, CallRoundTripKeepsEveryArgumentKind)
{
    // The arguments put a whole-numbered double next to an integer, a boolean, an empty Arg, a
    // delta and a text with multi-byte characters. Comparing the whole call therefore fails if
    // 46357.0 comes back as an integer or if the text length is counted in characters instead of
    // bytes.
    Call call{42, "KVB17400.rdmApurFatGM", "{EDBE1DE7-6FF8-47C7-BFB8-06D9EDE1EA22}", "GetNotaFiscal",
              {std::string("0001"), 46357.0, std::int64_t{3}, true, Arg{}, SampleDelta(), std::string("Ação çé")}};
    const auto frame = EncodeCallFrame(call);
    // The length in the header counts the payload alone, without the header itself.
    EXPECT_EQ(GetFrameLength(frame.data()), frame.size() - kFrameHeaderSize);
    EXPECT_EQ(DecodeCall(Payload(frame)), call);
}

TEST(ProtocolTest, ReplyRoundTripKeepsPacketsTextsAndReferences)
{
    wire::DataPacket p;
    p.columns = {{"CDCLIENTE", FieldKind::String, 21}, {"DTINIAPUR", FieldKind::DateTime, 0},
                 {"IDCHECKCLIE", FieldKind::FixedString, 1}, {"N", FieldKind::Integer, 0},
                 {"B", FieldKind::Boolean, 0}, {"V", FieldKind::Float, 0}};
    // The values are chosen for their edges: an empty text beside a null, which must stay
    // distinct, a negative integer, 1 << 40, which does not fit in 32 bits, and 0.1, which has no
    // exact binary form and so shows any loss of precision.
    p.rows = {{std::string("C1"), 46357.5, std::string("G"), std::int64_t{-7}, false, 0.1},
              {std::string(""), wire::Value{}, std::string("N"), std::int64_t{1} << 40, true, -3.25}};
    // The four replies cover the shapes a result can take: a packet, a text, no result but
    // numbered references, and a failure with its message and an empty result.
    Reply withPacket{7, true, "", p, {}};
    Reply withText{8, true, "", std::string("0000000001"), {}};
    Reply withRefs{9, true, "", Result{}, {{1, "0000000003"}, {6, "N"}}};
    Reply failure{10, false, "O período do controle de apuração 0000000001 já foi apurado.", Result{}, {}};
    for (const auto& r : {withPacket, withText, withRefs, failure})
        EXPECT_EQ(DecodeReply(Payload(EncodeReplyFrame(r))), r);
    // A packet can also be encoded by itself, outside any reply.
    EXPECT_EQ(DecodePacket(EncodePacket(p)), p);
}

TEST(ProtocolTest, HostilePayloadsAreRefused)
{
    // A valid call with id 5, from which the truncated and trailing-byte cases are derived.
    const auto good = EncodeCallFrame({5, "KVB17400.rdmApurFatGM", "{X}", "GetFiliFatur", {std::string("0001")}});
    const std::string goodPayload(Payload(good));
    std::string deep;
    for (int i = 0; i < 100; ++i) deep += '\x91';  // fixarray of 1, nested
    // A nil fills the innermost of the 100 arrays, so the nesting is complete and its depth alone
    // is the reason for the refusal.
    deep += '\xc0';
    // Claimed sizes are tested without sending the data: five bytes can announce an array or a
    // text of 4294967295 elements or bytes. The array is refused by the limits, while the text is
    // reported as incomplete. A text that is really present is refused at 1048577 bytes, one over
    // 1 MiB. Byte strings built from literals pass their length explicitly.
    struct Case {
        const char* name;
        std::string payload;
        const char* message;
        // The id that the error must carry. Damage to the message as a whole (cut, trailing bytes,
        // over a limit) gives 0 even when the bytes contain an id, as the truncated call with id 5
        // shows. A wrong field in a well-formed message gives the id that was read.
        std::uint64_t id;
    } cases[] = {
        {"empty", "", "mensagem incompleta", 0},
        {"truncated", goodPayload.substr(0, goodPayload.size() / 2), "mensagem incompleta", 0},
        {"trailing bytes", goodPayload + "\xc0", "bytes a mais após a mensagem", 0},
        {"not a map", Raw().Arr(1).Int(1).Bytes(), "mensagem deve ser um mapa", 0},
        {"no id", Raw().Map(1).Str("v").Int(1).Bytes(), "campo \"id\" ausente", 0},
        {"negative id", Raw().Map(1).Str("id").Int(-1).Bytes(), "id deve ser um inteiro não negativo", 0},
        {"reply as call", Raw().Map(3).Str("id").Int(4).Str("type").Str("reply").Str("v").Int(1).Bytes(),
         "mensagem deve ser do tipo \"call\"", 4},
        {"version 2", Raw().Map(3).Str("id").Int(4).Str("type").Str("call").Str("v").Int(2).Bytes(),
         "versão de protocolo não suportada", 4},
        {"object not text",
         Raw().Map(4).Str("id").Int(4).Str("type").Str("call").Str("v").Int(1).Str("object").Int(3).Bytes(),
         "object deve ser texto", 4},
        {"args not a list", Raw().CallHead().Str("0001").Bytes(), "args deve ser uma lista", 5},
        {"nested list argument", Raw().CallHead().Arr(1).Arr(0).Bytes(), "argumento de tipo não suportado", 5},
        {"map that is no delta", Raw().CallHead().Arr(1).Map(1).Str("a").Nil().Bytes(), "argumento mapa deve ser um delta", 5},
        {"delta key out of range",
         Raw().CallHead().Arr(1).Map(4).Str("type").Str("delta").Str("columns").Arr(0).Str("key").Arr(1).Int(0).Str("rows").Arr(0).Bytes(),
         "key: índice de coluna fora do intervalo", 5},
        {"unknown column kind",
         Raw().CallHead().Arr(1).Map(4).Str("type").Str("delta").Str("columns").Arr(1).Arr(3).Str("A").Str("money").Int(0)
             .Str("key").Arr(0).Str("rows").Arr(0).Bytes(),
         "tipo de coluna desconhecido: money", 5},
        {"row of wrong width",
         Raw().CallHead().Arr(1).Map(4).Str("type").Str("delta").Str("columns").Arr(1).Arr(3).Str("A").Str("string").Int(1)
             .Str("key").Arr(0).Str("rows").Arr(1).Map(4).Str("kind").Str("modified").Str("changed").Arr(0)
             .Str("original").Arr(2).Nil().Nil().Str("current").Arr(0).Bytes(),
         "original: número de valores difere do número de colunas", 5},
        {"too deep", Raw().CallHead().Bytes() + deep, "mensagem excede os limites de tamanho", 0},
        {"array claims 4 G elements", Raw().CallHead().Bytes() + std::string("\xdd\xff\xff\xff\xff", 5),
         "mensagem excede os limites de tamanho", 0},
        {"text claims 4 GB", Raw().CallHead().Arr(1).Bytes() + std::string("\xdb\xff\xff\xff\xff", 5),
         "mensagem incompleta", 0},
        {"text over the limit", Raw().CallHead().Arr(1).Str(std::string((1u << 20) + 1, 'x')).Bytes(),
         "mensagem excede os limites de tamanho", 0},
        {"binary argument", Raw().CallHead().Arr(1).Bytes() + std::string("\xc4\x01x", 3), "mensagem excede os limites de tamanho", 0},
    };
    // A payload that decodes is recorded as a failure without leaving the loop, so the remaining
    // cases still run. The trace adds the name of the case to each message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            DecodeCall(c.payload);
            ADD_FAILURE() << "decoded";
        } catch (const DecodeError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.Id(), c.id);
        }
    }
}

TEST(ProtocolTest, ReplyWithBothTextAndPacketIsRefused)
{
    // Built by hand because a Reply holds one result, either text or packet, so the encoder cannot
    // produce both. The map counts six entries, and the byte \xc3 is the msgpack value true,
    // spliced in between two Raw pieces because Raw writes no booleans.
    const auto bytes = Raw().Map(6).Str("v").Int(1).Str("type").Str("reply").Str("id").Int(3).Str("ok").Bytes() +
                       std::string("\xc3", 1) +
                       Raw().Str("text").Str("x").Str("packet").Map(2).Str("columns").Arr(0).Str("rows").Arr(0).Bytes();
    try {
        DecodeReply(bytes);
        FAIL();
    } catch (const DecodeError& e) {
        EXPECT_STREQ(e.what(), "resposta com texto e pacote ao mesmo tempo");
        EXPECT_EQ(e.Id(), 3u);
    }
}

namespace {

// Whatever the fast reader accepts, the msgpack-c tree decoder reads the same.
template <class Decode, class Reference>
void ExpectSameAsReference(std::string_view payload, Decode decode, Reference reference, const char* name)
{
    SCOPED_TRACE(name);
    std::string fastError, referenceError;
    // Each optional stays empty when its decoder throws. Two refusals then compare equal here, and
    // it is the comparison of the error texts that tells whether they were refused for the same
    // reason. If one decoder accepts and the other refuses, both comparisons fail.
    std::optional<decltype(decode(payload))> fast, slow;
    try {
        fast = decode(payload);
    } catch (const DecodeError& e) {
        fastError = e.what();
    }
    try {
        slow = reference(payload);
    } catch (const DecodeError& e) {
        referenceError = e.what();
    }
    EXPECT_EQ(fastError, referenceError);
    EXPECT_EQ(fast, slow);
}

}  // namespace

TEST(ProtocolTest, FastReaderAndTreeDecoderAgree)
{
    wire::DataPacket p;
    p.columns = {{"A", FieldKind::String, 3}, {"D", FieldKind::DateTime, 0}, {"F", FieldKind::Float, 0},
                 {"N", FieldKind::Integer, 0}, {"B", FieldKind::Boolean, 0}};
    p.rows = {{std::string("x"), 46357.0, 1.5, std::int64_t{-200000}, true},
              {std::string(300, 'y'), wire::Value{}, wire::Value{}, std::int64_t{1} << 40, false}};
    // Integral dates and amounts sent as integers by another writer.
    const auto intDates = Raw().Map(2).Str("columns").Arr(2).Arr(3).Str("D").Str("date").Int(0).Arr(3).Str("F").Str("float")
                              .Int(0).Str("rows").Arr(1).Arr(2).Int(46357).Int(-3).Bytes();
    // Keys in another order, an unknown key, a repeated key (the first counts).
    const auto reordered = Raw().Map(6).Str("refs").Map(0).Str("ok").Bytes() + std::string("\xc3", 1) +
                           Raw().Str("x").Nil().Str("id").Int(4).Str("type").Str("reply").Str("v").Int(1).Bytes();
    // The map header counts five entries because both id keys are included. A reader that let the
    // later key win would give id 5 instead of 4 and differ from the other.
    const auto repeated = Raw().Map(5).Str("v").Int(1).Str("type").Str("reply").Str("id").Int(4).Str("id").Int(5)
                              .Str("ok").Bytes() + std::string("\xc3", 1);
    const std::string packetReply = EncodeReplyFrame({3, true, "", p, {{1, "0000000002"}}});
    const std::string replies[] = {std::string(Payload(packetReply)), reordered, repeated,
                                   std::string(Payload(EncodeReplyFrame({4, false, "Erro.", Result{}, {}})))};
    for (const auto& r : replies)
        ExpectSameAsReference(r, [](std::string_view b) { return DecodeReply(b); },
                              [](std::string_view b) { return reference::DecodeReply(b); }, "reply");
    // Cuts the packet reply at every seventh byte, starting from an empty payload. Both decoders
    // must give the same error wherever the cut falls, whether between two values or inside one.
    for (std::size_t cut = 0; cut < replies[0].size(); cut += 7)
        ExpectSameAsReference(std::string_view(replies[0]).substr(0, cut), [](std::string_view b) { return DecodeReply(b); },
                              [](std::string_view b) { return reference::DecodeReply(b); }, "truncated reply");
    // The second packet has the integers 46357 and -3 in a date and a float column, so both
    // decoders must treat integers in such columns alike.
    for (const auto& b : {EncodePacket(p), intDates})
        ExpectSameAsReference(b, [](std::string_view x) { return DecodePacket(x); },
                              [](std::string_view x) { return reference::DecodePacket(x); }, "packet");
    const auto call = EncodeCallFrame({9, "O", "{C}", "M", {std::string("a"), 2.0, std::int64_t{-1}, false, Arg{}, SampleDelta()}});
    ExpectSameAsReference(Payload(call), [](std::string_view b) { return DecodeCall(b); },
                          [](std::string_view b) { return reference::DecodeCall(b); }, "call");
}

TEST(ProtocolTest, PacketEncoderWritesWhatDecodePacketReads)
{
    const std::vector<wire::PacketColumn> cols = {{"A", FieldKind::String, 40}, {"D", FieldKind::DateTime, 0},
                                                {"N", FieldKind::Integer, 0}, {"B", FieldKind::Boolean, 0}};
    // The encoder is fed row by row: BeginRow, then one call per column in column order, and
    // Finish at the end for the bytes and the row count.
    PacketEncoder enc(cols);
    for (int i = 0; i < 3; ++i) {
        enc.BeginRow();
        // The texts are 0, 20 and 40 bytes long. A msgpack text of up to 31 bytes has a one-byte
        // header, so the third row needs the longer form.
        enc.Text(std::string(static_cast<std::size_t>(i) * 20, 'a'));
        // Row 1 has a null date, between 46357 in row 0 and 46359 in row 2.
        i == 1 ? enc.Null() : enc.Float(46357.0 + i);
        enc.Integer(-70000 * i);
        enc.Boolean(i == 2);
    }
    const auto e = enc.Finish();
    EXPECT_EQ(e.rows, 3u);
    wire::DataPacket expected;
    expected.columns = cols;
    expected.rows = {{std::string(), 46357.0, std::int64_t{0}, false},
                     {std::string(20, 'a'), wire::Value{}, std::int64_t{-70000}, false},
                     {std::string(40, 'a'), 46359.0, std::int64_t{-140000}, true}};
    EXPECT_EQ(DecodePacket(e.bytes), expected);
    EXPECT_EQ(reference::DecodePacket(e.bytes), expected);
    // An empty packet, and a row short of values.
    EXPECT_EQ(DecodePacket(PacketEncoder(cols).Finish().bytes).rows.size(), 0u);
    // One value is written for four columns. Finish throws std::logic_error, not DecodeError,
    // since the mistake lies with the code that fills the encoder and not with received bytes.
    PacketEncoder shortRow(cols);
    shortRow.BeginRow();
    shortRow.Text("x");
    EXPECT_THROW(shortRow.Finish(), std::logic_error);
}

TEST(ProtocolTest, ACallWithMoreArgumentsThanItsMethodTakesIsRefusedOnBothPaths)
{
    DecodeLimits limits;
    // The limit depends on the method name: one argument for GetFiliFatur and eight for any other
    // name.
    limits.maxArgs = [](std::string_view method) -> std::size_t { return method == "GetFiliFatur" ? 1 : 8; };
    // Here the nine arguments come before the method name, so the refusal cannot name the method.
    // Nine is above the largest count the limit function gives, eight, and that is enough to
    // refuse the call.
    const auto argsFirst = Raw().Map(7).Str("args").Arr(9).Nil().Nil().Nil().Nil().Nil().Nil().Nil().Nil().Nil()
                               .Str("v").Int(1).Str("type").Str("call").Str("id").Int(5).Str("object").Str("O")
                               .Str("class").Str("{C}").Str("method").Str("GetFiliFatur").Bytes();
    // The last two cases differ in what follows the nested array. With its 1000 nils present, it
    // is refused by the limits; with a claim of 1000000 elements and no bytes after it, the
    // message counts as incomplete.
    const struct Case {
        const char* name;
        std::string payload;
        const char* error;
    } cases[] = {
        {"method first", Raw().CallHead().Arr(2).Str("0001").Str("0002").Bytes(),
         "o método GetFiliFatur espera no máximo 1 argumentos, recebeu 2"},
        {"arguments first, more than any method takes", argsFirst, "a chamada tem 9 argumentos, mais que qualquer método"},
        {"a nested array of nils", Raw().CallHead().Arr(1).Bytes() + Raw().Arr(1000).Bytes() + std::string(1000, '\xc0'),
         "mensagem excede os limites de tamanho"},
        {"a claim past the frame", Raw().CallHead().Arr(1).Arr(1'000'000).Bytes(), "mensagem incompleta"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The unary plus turns each lambda into a plain function pointer. Without it the two
        // lambdas would have different types and could not share one list.
        for (auto decode : {+[](std::string_view b, const DecodeLimits& l) { return DecodeCall(b, l); },
                            +[](std::string_view b, const DecodeLimits& l) { return reference::DecodeCall(b, l); }}) {
            try {
                decode(c.payload, limits);
                ADD_FAILURE() << "decoded";
            } catch (const DecodeError& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
        }
    }
    // Within its count the call decodes as before.
    EXPECT_EQ(DecodeCall(Raw().CallHead().Arr(1).Str("0001").Bytes(), limits).args.size(), 1u);
}

TEST(ProtocolTest, AChangePacketTakesTheFastPathAndBothPathsAgreeOnEveryCut)
{
    const auto call = EncodeCallFrame({9, "O", "{C}", "UpdNotaFiscal", {SampleDelta()}});
    // A view into call, which therefore has to stay in scope for all the cuts below.
    const auto payload = Payload(call);
    // Read in one pass, without the tree decoder.
    EXPECT_EQ(std::get<wire::Delta>(detail::FastCall(payload, {}).args[0]), SampleDelta());
    DecodeLimits columns;
    // No column of the sample is named X; that text is a value in its deleted row. The check is
    // thus in force without refusing the sample, and both decoders are compared with it set.
    columns.changeColumn = [](std::string_view, std::string_view column) { return column != "X"; };
    for (std::size_t cut = 0; cut <= payload.size(); cut += 5)
        ExpectSameAsReference(payload.substr(0, cut), [&](std::string_view b) { return DecodeCall(b, columns); },
                              [&](std::string_view b) { return reference::DecodeCall(b, columns); }, "cut delta call");
}

TEST(ProtocolTest, AChangePacketWithAColumnItsMethodDoesNotDeclareIsRefusedBeforeItsRows)
{
    DecodeLimits limits;
    // Returns true for a column the method accepts. UpdNotaFiscal accepts the four columns of the
    // sample, and other methods are not restricted.
    limits.changeColumn = [](std::string_view method, std::string_view column) {
        return method != "UpdNotaFiscal" || column == "CDFILIRECE" || column == "NRLANCTONF" || column == "NRAPFATUTNF" ||
               column == "VRNOTAFISC";
    };
    // Column 3 takes the name already held by column 1. Each name on its own passes the column
    // check, so the repetition has to be detected separately.
    wire::Delta twice = SampleDelta();
    twice.columns[3].name = "CDFILIRECE";
    wire::Delta unknown = SampleDelta();
    unknown.columns[3].name = "C2";
    const struct Case {
        const char* name;
        std::string payload;
        const char* error;
    } cases[] = {
        {"a column the method does not declare", std::string(Payload(EncodeCallFrame({7, "O", "{C}", "UpdNotaFiscal", {unknown}}))),
         "a coluna C2 não pertence ao pacote de alterações de UpdNotaFiscal"},
        {"a column twice", std::string(Payload(EncodeCallFrame({7, "O", "{C}", "UpdNotaFiscal", {twice}}))),
         "a coluna CDFILIRECE aparece mais de uma vez no pacote de alterações de UpdNotaFiscal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The third entry gives DecodeCost the same signature as the decoders. Both branches
        // return an empty Call because its value is irrelevant: what matters is that the cost
        // calculation refuses these columns with the same error and id.
        for (auto decode : {+[](std::string_view b, const DecodeLimits& l) { return DecodeCall(b, l); },
                            +[](std::string_view b, const DecodeLimits& l) { return reference::DecodeCall(b, l); },
                            +[](std::string_view b, const DecodeLimits& l) { return DecodeCost(b, l) ? Call{} : Call{}; }}) {
            try {
                decode(c.payload, limits);
                ADD_FAILURE() << "decoded";
            } catch (const DecodeError& e) {
                EXPECT_STREQ(e.what(), c.error);
                EXPECT_EQ(e.Id(), 7u);
            }
        }
    }
    // Under the same limits the unmodified sample still decodes, so the refusals above come from
    // the renamed column.
    EXPECT_EQ(std::get<wire::Delta>(DecodeCall(Payload(EncodeCallFrame({7, "O", "{C}", "UpdNotaFiscal", {SampleDelta()}})), limits).args[0]),
              SampleDelta());
}

TEST(ProtocolTest, TheDecodeCostCountsEveryValueBeforeAnythingIsBuilt)
{
    wire::Delta d = SampleDelta();
    d.rows.assign(1000, d.rows[1]);  // deleted rows: every original value
    const auto call = EncodeCallFrame({1, "O", "{C}", "UpdNotaFiscal", {d}});
    const auto payload = Payload(call);
    // The cost is computed from the payload alone. The lower bound expects at least the payload
    // plus one wire::Value for each of the 4000 cells, and the upper bound keeps the estimate
    // within 40 times the payload.
    const std::size_t cost = DecodeCost(payload);
    // The payload, and at least a value per cell.
    EXPECT_GE(cost, payload.size() + 1000 * d.columns.size() * sizeof(wire::Value));
    EXPECT_LE(cost, payload.size() * 40);
    // A call its decoders refuse before they build anything costs its bytes.
    DecodeLimits limits;
    // With at most one argument allowed, the 1000 nils below make a call that is refused.
    // DecodeCost does not throw for it, unlike for a refused column, but returns the payload size.
    limits.maxArgs = [](std::string_view) -> std::size_t { return 1; };
    const auto many = Raw().CallHead().Arr(1000).Bytes() + std::string(1000, '\xc0');
    EXPECT_EQ(DecodeCost(many, limits), many.size());
}

// A reply decoded for a data set holds its packet by column: the same
// values as the rows the default decoding gives, of every kind, also a
// value of another kind than its column's and more distinct texts than a
// column codes.
TEST(ProtocolTest, APacketDecodedIntoColumnsHoldsTheSameValues)
{
    wire::DataPacket p;
    p.columns = {{"CDCLIENTE", FieldKind::String, 21}, {"DTINIAPUR", FieldKind::DateTime, 0},
                 {"N", FieldKind::Integer, 0}, {"B", FieldKind::Boolean, 0}, {"V", FieldKind::Float, 0}};
    // Row 0 shows the special cases together: the text C0, a null date because 0 is divisible by
    // 7, the integer -300, true, and the text "x" in the float column because 0 is divisible by 5.
    // The names run from C0 to C299 and then repeat, which gives 300 distinct texts over 600 rows.
    for (int i = 0; i < 600; ++i)
        p.rows.push_back({std::string("C") + std::to_string(i % 300), i % 7 ? wire::Value{46357.0 + i} : wire::Value{},
                          std::int64_t{i} - 300, i % 2 == 0, i % 5 ? wire::Value{0.5 * i} : wire::Value{std::string("x")}});
    DecodeLimits columns;
    // Switches the decoder from rows to columns. It is off by default, so callers that read rows
    // directly are unaffected.
    columns.columnarPackets = true;
    const Reply reply{7, true, "", p, {}};
    const Reply decoded = DecodeReply(Payload(EncodeReplyFrame(reply)), columns);
    const auto* packet = std::get_if<wire::DataPacket>(&decoded.result);
    // Stops the test here if the result is not a packet, since the pointer is dereferenced below.
    ASSERT_NE(packet, nullptr);
    EXPECT_TRUE(packet->columnar);
    // In this form rows is empty, so code that may receive such a packet must use RowCount and At
    // instead of reading rows.
    EXPECT_TRUE(packet->rows.empty());
    EXPECT_EQ(packet->RowCount(), p.rows.size());
    for (std::size_t r = 0; r < p.rows.size(); ++r)
        for (std::size_t c = 0; c < p.columns.size(); ++c) ASSERT_EQ(packet->At(r, c), p.rows[r][c]) << r << "," << c;
    // Equality compares the values whichever way each side stores them, so a packet held by column
    // equals the same packet held by row.
    EXPECT_EQ(*packet, p);
    // Encoded again from its columns, the same bytes.
    EXPECT_EQ(EncodePacket(*packet), EncodePacket(p));
    // A packet alone decodes the same way.
    EXPECT_TRUE(DecodePacket(EncodePacket(p), columns).columnar);
    EXPECT_EQ(DecodePacket(EncodePacket(p), columns), p);
}
